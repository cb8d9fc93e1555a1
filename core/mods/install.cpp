// Catalogue installs: one version's runtime JAR into a profile, and a project with the projects
// it requires.

#include "core/mods/install.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <future>
#include <limits>
#include <memory>
#include <set>

#include "core/download/checksum.hpp"
#include "core/json/write.hpp"
#include "core/mods/guards.hpp"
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

namespace {

// What an install settles before its download: the project, the JAR, the row already recorded
// and the mods folder. The requested project is prepared before its dependencies are installed,
// so a project that cannot be installed at all is refused before any of them is written.
struct PreparedInstall {
  ModrinthProject project;
  ModrinthVersion version;
  ModrinthFile file;
  std::string file_name;
  std::optional<ProfileModrinthMod> existing;
  fs::path dir;
};

Result<PreparedInstall> prepare_install(ModServices& s, const profile::Profile& profile, const ModrinthVersion& version,
                                        const ModrinthProject* known) {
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

  PreparedInstall out{std::move(*project),      version, *file, std::move(*file_name), std::move(*existing),
                      detail::mods_dir(profile)};
  if (auto made = detail::create_mods_dir(s, out.dir); !made) return fail(std::move(made).error());
  if (!out.existing && exists_at_all(out.dir / out.file_name))
    return fail(CoreError::mods(fmt::format(kLocalModCollision, out.file_name)));
  return out;
}

Result<ProfileModrinthMod> finish_install(ModServices& s, const profile::Profile& profile, const PreparedInstall& p) {
  const bool enabled = p.existing ? p.existing->enabled : true;
  const fs::path target = p.dir / p.file_name;
  // Asked again: a dependency installed since the preparation may have taken the name.
  if (!p.existing && exists_at_all(target)) return fail(CoreError::mods(fmt::format(kLocalModCollision, p.file_name)));

  std::optional<download::Checksum> checksum;
  if (auto it = p.file.hashes.find("sha512"); it != p.file.hashes.end())
    checksum = download::Checksum{download::HashAlgorithm::sha512, it->second};
  ModDownloadProgress progress(s.events, *s.clock, profile.id, p.project.id, p.project.title, p.file.size);
  // A file already at the target is kept only when its digest matches: an update whose JAR keeps
  // its name and size must not keep the old bytes under the new version's row.
  auto fetched = download::download_with_retry(s.http, p.file.url, target, p.file.size, checksum, progress,
                                               download::ExistingFile::VerifyDigest, s.download_timings);
  if (!fetched) return fail(std::move(fetched).error());

  fs::path final_path = target;
  std::string final_name = p.file_name;
  if (!enabled) {
    final_name = mod_file_name_for_state(p.file_name, false);
    final_path = p.dir / final_name;
    auto renamed = detail::on_blocking(s, [&]() -> Result<void> {
      std::error_code ec;
      fs::rename(target, final_path, ec);
      if (ec) return fail(CoreError::mods(ec.message()));
      return {};
    });
    if (!renamed) return fail(CoreError::mods(fmt::format(kRenameModFile, renamed.error().display())));
  }

  if (p.existing) {
    fs::path old_path(p.existing->file_path);
    if (old_path != final_path && exists_at_all(old_path)) {
      std::error_code ec;
      fs::remove(old_path, ec);
    }
  }

  ProfileModrinthMod row;
  row.id = p.existing ? p.existing->id : profile_mod_row_id(profile.id, p.project.id);
  row.profile_id = profile.id;
  row.project_id = p.project.id;
  row.version_id = p.version.id;
  row.name = p.project.title;
  row.slug = p.project.slug;
  row.version_number = p.version.version_number;
  row.file_name = final_name;
  row.file_path = detail::path_text(final_path);
  row.file_size = clamp_size(p.file.size);
  if (checksum) row.sha512 = checksum->expected_hash;
  row.icon_url = p.project.icon_url;
  row.enabled = enabled;

  auto stored = s.db.with([&](state::Connection& c) -> Result<std::optional<ProfileModrinthMod>> {
    TORV_TRY_VOID(upsert_profile_modrinth_mod(c, row));
    return get_profile_modrinth_mod(c, profile.id, p.project.id);
  });
  if (!stored) return fail(std::move(stored).error());
  if (!*stored) return fail(CoreError::mods(kInstalledModNotLoaded));
  return std::move(**stored);
}

}  // namespace

Result<ProfileModrinthMod> install_modrinth_version(ModServices& s, const profile::Profile& profile,
                                                    const ModrinthVersion& version, const ModrinthProject* known) {
  auto prepared = prepare_install(s, profile, version, known);
  if (!prepared) return fail(std::move(prepared).error());
  return finish_install(s, profile, *prepared);
}

namespace {

bool blank(const std::optional<std::string>& id) { return !id || util::trim_unicode(*id).empty(); }

// What a dependency entry comes to: the version to install (with its project's details when the
// choice looked them up), or nothing. `failure` names an entry that cannot be installed: a
// lookup that failed (logged when the walk reaches the entry), or a pinned version that does
// not fit and names no project to choose from instead (not logged).
struct DependencyChoice {
  std::optional<ModrinthVersion> version;
  std::optional<ModrinthProject> project;
  std::optional<FailedDependency> failure;
  bool logged = true;
};

DependencyChoice unresolved(std::optional<std::string> project_id, std::string name, std::string text,
                            bool logged = true) {
  return {std::nullopt, std::nullopt, FailedDependency{std::move(project_id), std::move(name), std::move(text)},
          logged};
}

// The version a dependency names and the profile can load: its pinned version when that one
// fits the loader and game version, else the project's own choice.
DependencyChoice choose_dependency(const ModrinthApi& api, const profile::Profile& profile, const std::string& loader,
                                   const ModrinthDependency& dep) {
  const std::optional<std::string> named = blank(dep.project_id) ? std::nullopt : dep.project_id;
  std::optional<std::string> pinned_project;
  if (dep.version_id) {
    auto pinned = get_modrinth_version(api, *dep.version_id);
    if (!pinned) return unresolved(named, named.value_or(*dep.version_id), pinned.error().display());
    auto has = [](const std::vector<std::string>& list, const std::string& v) {
      return std::find(list.begin(), list.end(), v) != list.end();
    };
    if (has(pinned->loaders, loader) && has(pinned->game_versions, profile.mc_version)) {
      // The install needs the project's details; a failed lookup here is repeated there, where
      // its failure is reported.
      auto project = get_modrinth_project(api, pinned->project_id);
      return {std::move(*pinned), project ? std::optional(std::move(*project)) : std::nullopt};
    }
    pinned_project = pinned->project_id;
  }
  if (named) {
    auto chosen = choose_modrinth_version(api, profile, loader, *named);
    if (!chosen) return unresolved(named, *named, chosen.error().display());
    return {std::move(chosen->version), std::move(chosen->project)};
  }
  if (pinned_project) {
    auto text = fmt::format(kNoCompatibleVersion, *pinned_project, profile.mc_version, modrinth_loader_display(loader));
    return unresolved(pinned_project, *pinned_project, std::move(text), false);
  }
  return {};
}

// The dependency walk's pending entries. Choosing an entry's version costs catalogue round trips
// that do not depend on the installs before it, so the next few entries are chosen on the
// blocking pool while the walk waits for other choices or earlier dependencies' JARs download;
// the walk still takes them one at a time, in its own order, and logs each entry's failure when
// it reaches it.
class DependencyStack {
 public:
  // How many choices run ahead of the walk at most.
  static constexpr std::size_t kAhead = 4;

  DependencyStack(ModServices& s, const profile::Profile& profile, const std::string& loader)
      : rt_(s.rt), api_(s.api()), profile_(profile), loader_(loader) {}
  DependencyStack(const DependencyStack&) = delete;
  DependencyStack& operator=(const DependencyStack&) = delete;
  // Choices still running are waited for, so none outlives the install.
  ~DependencyStack() { clear(); }

  // Puts the required dependencies of `version` on top, in the order the version lists them;
  // the last-listed is taken first, and the choices of the top few start now.
  void push(const ModrinthVersion& version) {
    std::vector<ModrinthDependency> deps;
    required_dependencies(version, deps);
    for (auto& d : deps) entries_.push_back(Entry{std::move(d), {}});
    start_ahead();
  }

  std::size_t size() const { return entries_.size(); }
  const ModrinthDependency& at(std::size_t i) const { return entries_[i].dependency; }

  // Takes the top entry and its choice.
  DependencyChoice pop() {
    Entry top = std::move(entries_.back());
    entries_.pop_back();
    DependencyChoice choice =
        top.choice.valid() ? top.choice.get() : choose_dependency(api_, profile_, loader_, top.dependency);
    start_ahead();
    return choice;
  }

  // Drops every entry, waiting for the choices already running.
  void clear() {
    for (auto& e : entries_)
      if (e.choice.valid()) e.choice.wait();
    entries_.clear();
  }

 private:
  struct Entry {
    ModrinthDependency dependency;
    std::future<DependencyChoice> choice;  // not valid: not started
  };

  void start_ahead() {
    std::size_t started = 0;
    for (auto& e : entries_)
      if (e.choice.valid()) ++started;
    for (auto it = entries_.rbegin(); it != entries_.rend() && started < kAhead; ++it)
      if (!it->choice.valid() && start(*it)) ++started;
  }
  bool start(Entry& e) {
    if (!rt_) return false;
    // Values only: the choice must not reach into the walk's frame.
    auto task = std::make_shared<std::packaged_task<DependencyChoice()>>(
        [api = api_, profile = profile_, loader = loader_, dep = e.dependency] {
          return choose_dependency(api, profile, loader, dep);
        });
    e.choice = task->get_future();
    rt_->spawn_blocking([task] { (*task)(); });
    return true;
  }
  runtime::Runtime* rt_;
  ModrinthApi api_;
  const profile::Profile& profile_;
  const std::string& loader_;
  std::vector<Entry> entries_;
};

// The required dependencies of one requested project, walked depth first (last-listed first)
// and installed in post order: a dependency is installed once everything it newly requires has
// been handled, so each lands after what it requires. At most MAX_DEPENDENCY_INSTALLS are taken
// in; what could not be resolved or installed is named in `failed`.
class DependencyWalk {
 public:
  DependencyWalk(ModServices& s, const profile::Profile& profile, std::string_view profile_id,
                 const std::string& root_project, DependencyStack& stack)
      : s_(s),
        profile_(profile),
        profile_id_(profile_id),
        stack_(stack),
        handled_{root_project},
        present_{root_project} {}

  // Runs until every entry is handled; fails only when the store cannot be read.
  Result<void> run() {
    for (;;) {
      if (stack_.size() > pending_base()) {
        if (names_.size() + open_.size() >= MAX_DEPENDENCY_INSTALLS) {
          spdlog::warn(kDependencyChainExceeded, MAX_DEPENDENCY_INSTALLS);
          TORV_TRY_VOID(name_dropped());
          stack_.clear();
          continue;
        }
        TORV_TRY_VOID(take(stack_.pop()));
        continue;
      }
      if (open_.empty()) return {};
      install_top();
    }
  }

  std::vector<std::string> names() && { return std::move(names_); }
  // The failures of projects that are in the profile after all (another entry led to them, or
  // they were recorded already) are left out; one entry per project.
  std::vector<FailedDependency> failed() && {
    std::vector<FailedDependency> out;
    std::set<std::string> named;
    for (auto& f : failed_) {
      if (f.project_id && (present_.contains(*f.project_id) || !named.insert(*f.project_id).second)) continue;
      out.push_back(std::move(f));
    }
    return out;
  }

 private:
  // A dependency taken in: installed once the entries above `base` (what it requires) are done.
  struct Open {
    ModrinthVersion version;
    std::optional<ModrinthProject> project;
    std::size_t base;
  };

  std::size_t pending_base() const { return open_.empty() ? 0 : open_.back().base; }

  Result<void> take(DependencyChoice dep) {
    if (dep.failure) {
      if (dep.logged) spdlog::warn(kDependencyResolveFailed, dep.failure->error);
      failed_.push_back(std::move(*dep.failure));
    }
    if (!dep.version) return {};
    const std::string project_id = dep.version->project_id;
    if (!handled_.insert(project_id).second) return {};
    auto row = s_.db.with([&](state::Connection& c) { return get_profile_modrinth_mod(c, profile_id_, project_id); });
    if (!row) return fail(std::move(row).error());
    if (*row) {
      present_.insert(project_id);
      return {};
    }
    open_.push_back(Open{std::move(*dep.version), std::move(dep.project), stack_.size()});
    stack_.push(open_.back().version);
    return {};
  }

  void install_top() {
    Open top = std::move(open_.back());
    open_.pop_back();
    const std::string& project_id = top.version.project_id;
    auto installed = install_modrinth_version(s_, profile_, top.version, top.project ? &*top.project : nullptr);
    if (!installed) {
      const std::string text = installed.error().display();
      spdlog::warn(kDependencyInstallFailed, project_id, text);
      failed_.push_back({project_id, top.project ? top.project->title : project_id, text});
      return;
    }
    names_.push_back(installed->name);
    present_.insert(project_id);
  }

  // The entries left pending at the limit that name a project the profile does not hold.
  Result<void> name_dropped() {
    const std::string text = fmt::format(kDependencyBeyondLimit, MAX_DEPENDENCY_INSTALLS);
    for (std::size_t i = 0; i < stack_.size(); ++i) {
      const auto& id = stack_.at(i).project_id;
      if (blank(id) || handled_.contains(*id)) continue;
      auto row = s_.db.with([&](state::Connection& c) { return get_profile_modrinth_mod(c, profile_id_, *id); });
      if (!row) return fail(std::move(row).error());
      if (!*row) failed_.push_back({*id, *id, text});
    }
    return {};
  }

  ModServices& s_;
  const profile::Profile& profile_;
  std::string_view profile_id_;
  DependencyStack& stack_;
  std::vector<Open> open_;
  std::set<std::string> handled_;
  std::set<std::string> present_;
  std::vector<std::string> names_;
  std::vector<FailedDependency> failed_;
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
  stack.push(chosen->version);
  auto root = prepare_install(s, profile, chosen->version, &chosen->project);
  if (!root) return fail(std::move(root).error());

  DependencyWalk walk(s, profile, profile_id, root->project.id, stack);
  if (auto walked = walk.run(); !walked) return fail(std::move(walked).error());
  auto installed = finish_install(s, profile, *root);
  if (!installed) return fail(std::move(installed).error());

  ModInstallResult result{std::move(*installed), std::move(walk).names(), std::move(walk).failed()};
  emit_progress(s.events, {profile.id, std::string(project_id), result.installed.name, "done", 0, std::nullopt});
  return result;
}

Result<ModInstallResult> install_modrinth_mod(ModServices& s, const std::string& profile_id,
                                              const std::string& project_id) {
  TORV_TRY(const os::KeyLock held, s.profile_mods.lock(profile_id));
  if (auto guard = ensure_profile_stopped(s, profile_id); !guard) return fail(std::move(guard).error());
  auto result = install_modrinth_mod_with_dependencies(s, profile_id, project_id);
  if (result) emit_profile_mods_changed(s, profile_id);
  return result;
}

}  // namespace torv::mods
