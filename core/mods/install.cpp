// Catalogue installs: one version's runtime JAR into a profile, and a project with the projects
// it requires.

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <future>
#include <limits>
#include <memory>
#include <set>

#include "core/download/checksum.hpp"
#include "core/json/write.hpp"
#include "core/mods/mods.hpp"
#include "core/mods/versions.hpp"
#include "core/util/utf8.hpp"

namespace fs = std::filesystem;

namespace torv::mods {

namespace {

void emit_progress(runtime::EventSink& events, const ModInstallProgress& p) {
  events.emit(kModInstallProgressEvent, json::to_json(p));
}

bool exists_at_all(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

std::int64_t clamp_size(std::uint64_t size) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(size, kMax));
}

}  // namespace

ModDownloadProgress::ModDownloadProgress(runtime::EventSink& events, const runtime::Clock& clock,
                                         std::string profile_id, std::string project_id, std::string name,
                                         std::uint64_t default_total, std::chrono::milliseconds interval)
    : events_(&events),
      clock_(&clock),
      profile_id_(std::move(profile_id)),
      project_id_(std::move(project_id)),
      name_(std::move(name)),
      made_(clock.now()),
      last_sent_ms_(std::make_shared<std::atomic<std::int64_t>>(0)),
      last_complete_(std::make_shared<std::atomic<std::int64_t>>(-1)),
      default_total_(default_total),
      interval_ms_(interval.count()) {}

void ModDownloadProgress::operator()(std::uint64_t bytes_done, std::optional<std::uint64_t> total) const {
  std::uint64_t whole = total.value_or(default_total_);
  auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - made_).count();
  std::int64_t gap = std::max<std::int64_t>(0, now_ms - last_sent_ms_->load());
  const bool complete = bytes_done >= whole;
  if (!complete && gap < interval_ms_) return;
  const auto count = static_cast<std::int64_t>(bytes_done);
  if (complete && last_complete_->exchange(count) == count) return;
  if (!complete) last_complete_->store(-1);
  last_sent_ms_->store(now_ms);
  emit_progress(*events_, {profile_id_, project_id_, name_, "downloading", bytes_done, whole});
}

Result<ProfileModrinthMod> install_modrinth_version(ModServices& s, const profile::Profile& profile,
                                                    const ModrinthVersion& version, const ModrinthProject* known) {
  Result<ModrinthProject> project = known && known->id == version.project_id
                                        ? Result<ModrinthProject>(*known)
                                        : get_modrinth_project(s.api(), version.project_id);
  if (!project) return fail(std::move(project).error());
  const ModrinthFile* file = pick_runtime_jar(version);
  if (!file) return fail(CoreError::mods(kNoRuntimeJar));
  auto file_name = validate_modrinth_file_name(file->filename);
  if (!file_name) return fail(std::move(file_name).error());

  auto existing = s.db.with([&](state::Connection& c) { return get_profile_modrinth_mod(c, profile.id, project->id); });
  if (!existing) return fail(std::move(existing).error());
  const bool enabled = *existing ? (*existing)->enabled : true;

  const fs::path dir = detail::mods_dir(profile);
  if (auto made = detail::create_mods_dir(s, dir); !made) return fail(std::move(made).error());

  const fs::path target = dir / *file_name;
  if (!*existing && exists_at_all(target)) return fail(CoreError::mods(fmt::format(kLocalModCollision, *file_name)));

  std::optional<download::Checksum> checksum;
  if (auto it = file->hashes.find("sha512"); it != file->hashes.end())
    checksum = download::Checksum{download::HashAlgorithm::sha512, it->second};
  ModDownloadProgress progress(s.events, *s.clock, profile.id, project->id, project->title, file->size);
  // A file already at the target is kept only when its digest matches: an update whose JAR keeps
  // its name and size must not keep the old bytes under the new version's row.
  auto fetched = download::download_with_retry(s.http, file->url, target, file->size, checksum, progress,
                                               download::ExistingFile::VerifyDigest, s.download_timings);
  if (!fetched) return fail(std::move(fetched).error());

  fs::path final_path = target;
  std::string final_name = *file_name;
  if (!enabled) {
    final_name = mod_file_name_for_state(*file_name, false);
    final_path = dir / final_name;
    auto renamed = detail::on_blocking(s, [&]() -> Result<void> {
      std::error_code ec;
      fs::rename(target, final_path, ec);
      if (ec) return fail(CoreError::mods(ec.message()));
      return {};
    });
    if (!renamed) return fail(CoreError::mods(fmt::format(kRenameModFile, renamed.error().display())));
  }

  if (*existing) {
    fs::path old_path((*existing)->file_path);
    if (old_path != final_path && exists_at_all(old_path)) {
      std::error_code ec;
      fs::remove(old_path, ec);
    }
  }

  ProfileModrinthMod row;
  row.id = *existing ? (*existing)->id : profile_mod_row_id(profile.id, project->id);
  row.profile_id = profile.id;
  row.project_id = project->id;
  row.version_id = version.id;
  row.name = project->title;
  row.slug = project->slug;
  row.version_number = version.version_number;
  row.file_name = final_name;
  row.file_path = detail::path_text(final_path);
  row.file_size = clamp_size(file->size);
  if (checksum) row.sha512 = checksum->expected_hash;
  row.icon_url = project->icon_url;
  row.enabled = enabled;

  auto stored = s.db.with([&](state::Connection& c) -> Result<std::optional<ProfileModrinthMod>> {
    TORV_TRY_VOID(upsert_profile_modrinth_mod(c, row));
    return get_profile_modrinth_mod(c, profile.id, project->id);
  });
  if (!stored) return fail(std::move(stored).error());
  if (!*stored) return fail(CoreError::mods(kInstalledModNotLoaded));
  return std::move(**stored);
}

namespace {

// What a dependency entry comes to: the version to install (with its project's details when the
// choice looked them up), or nothing; `failure` is the text of a lookup that failed, logged when
// the walk reaches the entry.
struct DependencyChoice {
  std::optional<ModrinthVersion> version;
  std::optional<ModrinthProject> project;
  std::optional<std::string> failure;
};

// The version a dependency names and the profile can load: its pinned version when that one
// fits the loader and game version, else the project's own choice.
DependencyChoice choose_dependency(const ModrinthApi& api, const profile::Profile& profile, const std::string& loader,
                                   const ModrinthDependency& dep) {
  if (dep.version_id) {
    auto pinned = get_modrinth_version(api, *dep.version_id);
    if (!pinned) return {std::nullopt, std::nullopt, pinned.error().display()};
    auto has = [](const std::vector<std::string>& list, const std::string& v) {
      return std::find(list.begin(), list.end(), v) != list.end();
    };
    if (has(pinned->loaders, loader) && has(pinned->game_versions, profile.mc_version)) {
      // The install needs the project's details; a failed lookup here is repeated there, where
      // its failure is reported.
      auto project = get_modrinth_project(api, pinned->project_id);
      return {std::move(*pinned), project ? std::optional(std::move(*project)) : std::nullopt, std::nullopt};
    }
  }
  if (dep.project_id && !util::trim_unicode(*dep.project_id).empty()) {
    auto chosen = choose_modrinth_version(api, profile, loader, *dep.project_id);
    if (!chosen) return {std::nullopt, std::nullopt, chosen.error().display()};
    return {std::move(chosen->version), std::move(chosen->project), std::nullopt};
  }
  return {};
}

// The dependency walk's entries. Choosing an entry's version costs catalogue round trips that do
// not depend on the installs before it, so the next few entries are chosen on the blocking pool
// while earlier JARs download; the walk still takes and installs them one at a time, in its own
// order, and logs each entry's failure when it reaches it.
class DependencyStack {
 public:
  // How many choices run ahead of the walk at most.
  static constexpr std::size_t kAhead = 4;

  DependencyStack(ModServices& s, const profile::Profile& profile, const std::string& loader)
      : rt_(s.rt), api_(s.api()), profile_(profile), loader_(loader) {}
  DependencyStack(const DependencyStack&) = delete;
  DependencyStack& operator=(const DependencyStack&) = delete;
  // Choices still running are waited for, so none outlives the install.
  ~DependencyStack() {
    for (auto* list : {&entries_, &waiting_})
      for (auto& e : *list)
        if (e.choice.valid()) e.choice.wait();
    for (auto& f : abandoned_) f.wait();
  }

  // The required dependencies of a version about to be installed; they join the walk only when
  // `admit` follows (the install succeeded), but their choices may start now.
  void prepare(const ModrinthVersion& version) {
    std::vector<ModrinthDependency> deps;
    required_dependencies(version, deps);
    waiting_.clear();
    for (auto& d : deps) waiting_.push_back(Entry{std::move(d), {}});
    // They are the next the walk takes, last-listed first.
    std::size_t n = 0;
    for (auto it = waiting_.rbegin(); it != waiting_.rend() && n < kAhead; ++it, ++n) start(*it);
  }
  // Puts the prepared entries on top, in the order the version lists them.
  void admit() {
    for (auto& e : waiting_) entries_.push_back(std::move(e));
    waiting_.clear();
  }
  // Forgets the prepared entries (the install failed); a choice already running finishes.
  void discard() {
    for (auto& e : waiting_)
      if (e.choice.valid()) abandoned_.push_back(std::move(e.choice));
    waiting_.clear();
  }

  bool empty() const { return entries_.empty(); }

  // Takes the top entry and its choice.
  DependencyChoice pop() {
    Entry top = std::move(entries_.back());
    entries_.pop_back();
    DependencyChoice choice =
        top.choice.valid() ? top.choice.get() : choose_dependency(api_, profile_, loader_, top.dependency);
    for (auto it = entries_.rbegin(); it != entries_.rend() && started() < kAhead; ++it)
      if (!it->choice.valid()) start(*it);
    return choice;
  }

 private:
  struct Entry {
    ModrinthDependency dependency;
    std::future<DependencyChoice> choice;  // not valid: not started
  };

  std::size_t started() {
    std::size_t n = 0;
    for (auto* list : {&entries_, &waiting_})
      for (auto& e : *list)
        if (e.choice.valid()) ++n;
    return n;
  }
  void start(Entry& e) {
    if (!rt_ || e.choice.valid()) return;
    // Values only: the choice must not reach into the walk's frame.
    auto task = std::make_shared<std::packaged_task<DependencyChoice()>>(
        [api = api_, profile = profile_, loader = loader_, dep = e.dependency] {
          return choose_dependency(api, profile, loader, dep);
        });
    e.choice = task->get_future();
    rt_->spawn_blocking([task] { (*task)(); });
  }
  runtime::Runtime* rt_;
  ModrinthApi api_;
  const profile::Profile& profile_;
  const std::string& loader_;
  std::vector<Entry> entries_;
  std::vector<Entry> waiting_;
  std::vector<std::future<DependencyChoice>> abandoned_;
};

}  // namespace

Result<ModInstallResult> install_modrinth_mod_with_dependencies(ModServices& s, std::string_view profile_id,
                                                                std::string_view project_id) {
  auto target = load_mod_target_profile(s, profile_id);
  if (!target) return fail(std::move(target).error());
  const auto& [profile, loader] = *target;
  emit_progress(s.events, {profile.id, std::string(project_id), "", "resolving", 0, std::nullopt});
  auto chosen = choose_modrinth_version(s.api(), profile, loader, project_id);
  if (!chosen) return fail(std::move(chosen).error());
  DependencyStack stack(s, profile, loader);
  stack.prepare(chosen->version);
  auto installed = install_modrinth_version(s, profile, chosen->version, &chosen->project);
  if (!installed) return fail(std::move(installed).error());
  stack.admit();

  ModInstallResult result{std::move(*installed), {}};
  std::set<std::string> handled{result.installed.project_id};
  while (!stack.empty()) {
    if (result.dependency_names.size() >= MAX_DEPENDENCY_INSTALLS) {
      spdlog::warn(fmt::runtime(kDependencyChainExceeded), MAX_DEPENDENCY_INSTALLS);
      break;
    }
    DependencyChoice dep = stack.pop();
    if (dep.failure) spdlog::warn(fmt::runtime(kDependencyResolveFailed), *dep.failure);
    if (!dep.version) continue;
    const ModrinthVersion& version = *dep.version;
    if (!handled.insert(version.project_id).second) continue;
    auto row =
        s.db.with([&](state::Connection& c) { return get_profile_modrinth_mod(c, profile_id, version.project_id); });
    if (!row) return fail(std::move(row).error());
    if (*row) continue;
    stack.prepare(version);
    auto dep_installed = install_modrinth_version(s, profile, version, dep.project ? &*dep.project : nullptr);
    if (!dep_installed) {
      stack.discard();
      spdlog::warn(fmt::runtime(kDependencyInstallFailed), version.project_id, dep_installed.error().display());
      continue;
    }
    result.dependency_names.push_back(dep_installed->name);
    stack.admit();
  }
  emit_progress(s.events, {profile.id, std::string(project_id), result.installed.name, "done", 0, std::nullopt});
  return result;
}

Result<ModInstallResult> install_modrinth_mod(ModServices& s, const std::string& profile_id,
                                              const std::string& project_id) {
  TORV_TRY(const platform::KeyLock held, s.profile_mods.lock(profile_id));
  if (auto guard = ensure_profile_stopped(s, profile_id); !guard) return fail(std::move(guard).error());
  auto result = install_modrinth_mod_with_dependencies(s, profile_id, project_id);
  if (result) emit_profile_mods_changed(s, profile_id);
  return result;
}

}  // namespace torv::mods
