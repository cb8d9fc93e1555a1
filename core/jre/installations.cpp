#include "core/jre/installations.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>

#include "core/archive/extract.hpp"
#include "core/download/manager.hpp"
#include "core/jre/version.hpp"
#include "core/json/write.hpp"
#include "core/net/url.hpp"
#include "core/os/confine.hpp"
#include "core/os/folder_swap.hpp"
#include "core/process/process.hpp"
#include "core/util/hex.hpp"
#include "core/util/os_error.hpp"
#include "core/util/text.hpp"

namespace torv::jre {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSelect =
    "SELECT id, major_version, full_version, vendor, arch, os, install_path, java_executable "
    "FROM java_installation ORDER BY major_version DESC";

Result<JavaInstallation> read_row(const state::Row& r) {
  JavaInstallation j;
  TORV_TRY(j.id, r.get<std::string>(0));
  TORV_TRY(j.major_version, r.get<std::uint32_t>(1));
  TORV_TRY(j.full_version, r.get<std::string>(2));
  TORV_TRY(j.vendor, r.get<std::string>(3));
  TORV_TRY(j.arch, r.get<std::string>(4));
  TORV_TRY(j.os, r.get<std::string>(5));
  TORV_TRY(j.install_path, r.get<std::string>(6));
  TORV_TRY(j.java_executable, r.get<std::string>(7));
  return j;
}

struct AdoptiumPackage {
  std::string name;
  std::string link;
  std::string checksum;
  std::uint64_t size = 0;
};
TORV_JSON_RECORD(AdoptiumPackage, name, link, checksum, size)
struct AdoptiumBinary {
  AdoptiumPackage package;
};
TORV_JSON_RECORD(AdoptiumBinary, package)
struct AdoptiumVersion {
  std::optional<std::string> semver;
  std::optional<std::string> openjdk_version;
};
TORV_JSON_RECORD(AdoptiumVersion, semver, openjdk_version)
struct AdoptiumAsset {
  AdoptiumBinary binary;
  std::string release_name;
  std::optional<AdoptiumVersion> version;
};
TORV_JSON_RECORD(AdoptiumAsset, binary, release_name, version)

}  // namespace

Result<std::vector<JavaInstallation>> select_java_installations(state::Connection& c) {
  return c.query_map(kSelect, read_row);
}

Result<std::optional<JavaInstallation>> find_java_installation(state::Connection& c, std::uint32_t major) {
  TORV_TRY(auto all, select_java_installations(c));
  std::optional<JavaInstallation> best;
  for (auto& j : all) {
    if (j.major_version < major) continue;
    // Rows come major-descending, so a strictly smaller major replaces and a tie keeps the first.
    if (!best || j.major_version < best->major_version) best = j;
  }
  return best;
}

std::optional<JavaInstallation> keep_java_install_if_present(std::optional<JavaInstallation> inst) {
  if (!inst) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(inst->java_executable, ec)) return std::nullopt;
  return inst;
}

namespace {

// The unpacked runtime in its staging folder beside the final one: the runtime goes in whole or
// not at all. The `.unpack-<uuid>` folders of older builds, which swapped by hand and swept
// nothing, read as staging folders of processes long gone, so the sweep clears them too. Beside
// the swap, before its commit, goes the row the install is about to write: a kill between the
// commit and the row, or a row write that fails, leaves a runtime the record still tells of.
constexpr os::SwapNames kJavaSwapNames{".unpack-", ".java-stash-", {}, ".java-record-"};

// The row of an installed runtime. A runtime re-installed into the same folder replaces its old
// row.
Result<void> record_installation(state::Database& db, const JavaInstallation& inst) {
  return db.with([&](state::Connection& c) {
    // One transaction: a kill between the two never leaves the folder without a row.
    return c.transaction([&](state::Connection& tx) -> Result<void> {
      TORV_TRY_VOID(tx.execute("DELETE FROM java_installation WHERE install_path = ?1", inst.install_path));
      TORV_TRY_VOID(
          tx.execute("INSERT INTO java_installation (id, major_version, full_version, vendor, arch, os, install_path, "
                     "java_executable) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                     inst.id, inst.major_version, inst.full_version, inst.vendor, inst.arch, inst.os, inst.install_path,
                     inst.java_executable));
      return {};
    });
  });
}

constexpr const char* kRuntimeDoesNotStart = "The downloaded Java {} runtime does not start: {}";

// A runtime that cannot run `java -version` within `timeout` is never installed: it would be
// found by every later launch of that major and fail each of them.
Result<void> check_runtime_starts(const fs::path& runtime, std::uint32_t major, std::chrono::milliseconds timeout) {
  const fs::path exe = runtime / "bin" / "java";
  if (::access(exe.c_str(), X_OK) != 0)
    return fail(CoreError::java(fmt::format("The Java {} runtime has no bin/java", major)));
  auto run = run_java(exe.string(), {"-version"}, timeout);
  if (!run) return fail(CoreError::java(fmt::format(kRuntimeDoesNotStart, major, run.error().message())));
  if (run->timed_out) {
    const auto secs = std::chrono::duration_cast<std::chrono::duration<double>>(timeout).count();
    return fail(
        CoreError::java(fmt::format(kRuntimeDoesNotStart, major, fmt::format("no answer to -version in {}s", secs))));
  }
  if (!run->status.success()) {
    std::string_view said = util::trim_ascii(run->stderr_text);
    said = said.substr(0, said.find('\n'));
    return fail(CoreError::java(
        fmt::format(kRuntimeDoesNotStart, major,
                    said.empty() ? run->status.text() : fmt::format("{} ({})", said, run->status.text()))));
  }
  return {};
}

// What an install says when a step of its swap fails.
std::string swap_step_text(std::uint32_t major, const os::SwapFailure& f) {
  const std::string err = util::os_error_text(f.err);
  switch (f.step) {
    case os::SwapStep::Stash:
      return fmt::format("Stash existing Java {}: {}", major, err);
    case os::SwapStep::Flush:
      return fmt::format("Flush new Java {}: {}", major, err);
    case os::SwapStep::Commit:
      return fmt::format("Move Java {} into place: {}", major, err);
    case os::SwapStep::FlushParent:
      return fmt::format("Flush Java folder: {}", err);
    case os::SwapStep::Record:
      break;
  }
  return fmt::format("Write Java {} record: {}", major, err);
}

// An install whose runtime stands but whose row could not be written. Its record stays beside it
// and is settled at a start that can lock the major across processes, not always the next one.
constexpr const char* kInstalledUnrecorded =
    "Installed Java {}, but its record could not be written ({}); it is recorded at a later start";

// Unpacks `archive` into the swap's staging folder, checks that the runtime starts, swaps it in
// for the install folder and writes its row. A failure before the commit leaves the install
// folder as it was; a row write that fails leaves the new runtime with its record beside it.
Result<void> unpack_and_swap(os::FolderSwap swap, const fs::path& archive, const JavaInstallation& inst,
                             state::Database& db, std::chrono::milliseconds version_timeout) {
  const std::uint32_t major = inst.major_version;
  swap.record_bytes = [&] { return json::dump(json::to_json(inst)); };
  return os::fill_and_swap(
      swap,
      [&](const fs::path& staging) -> Result<void> {
        archive::ExtractOptions opt;
        opt.strip_components = 1;
        opt.allow_internal_links = true;
        auto extracted = archive::extract_archive(archive, staging, opt);
        std::error_code ec;
        fs::remove(archive, ec);
        if (!extracted)
          return fail(CoreError::java(fmt::format("Unpack Java {}: {}", major, extracted.error().message())));
        return check_runtime_starts(staging, major, version_timeout);
      },
      [&](os::SwapFailure f) { return CoreError::java(swap_step_text(major, f)); },
      [&]() -> Result<void> {
        if (auto recorded = record_installation(db, inst); !recorded)
          return fail(CoreError::java(fmt::format(kInstalledUnrecorded, major, recorded.error().display())));
        return {};
      });
}

// Deletes a runtime under this process's staging name for its major: a kill in the middle of
// the deletion leaves a staging folder, which the sweep deletes, never a partial runtime under a
// runtime's name.
void remove_runtime(const fs::path& runtime, std::string_view key) {
  const auto swap = os::plan_folder_swap(runtime, kJavaSwapNames, key);
  std::error_code ec;
  const fs::path& doomed = ::rename(runtime.c_str(), swap.staging.c_str()) == 0 ? swap.staging : runtime;
  fs::remove_all(doomed, ec);
}

// Settles the runtimes of one major that an install put in place but never recorded (a kill
// between its commit and its row, a row write that failed). Such a runtime answered `-version` in
// the staging folder before its record was written and the swap committed, so it is not asked
// again here, where a busy machine's slow answer would cost the player a working runtime: one
// with its bin/java gets the row its record tells; one whose bin/java is gone is removed with
// any row naming its folder. The caller holds the major's lock across processes, so no install of
// the major is under way. A record whose row cannot be written now, or whose runtime cannot be
// looked at, stays for the next look. `major` picks the major's records. Answers how many were
// settled.
std::size_t settle_records_of(state::Database& db, const fs::path& java_dir, const os::StashTarget& major) {
  std::size_t settled = 0;
  // Under that lock the major's records are of installs that ended, whoever made them.
  for (const auto& found : os::swap_records(java_dir, kJavaSwapNames, major, major)) {
    auto inst = json::read_text<JavaInstallation>(found.bytes);
    // The folder is taken from the record's name only: a record tells of a runtime in this
    // folder, of the major its name carries, or of nothing.
    const std::string folder = inst ? fs::path(inst->install_path).filename().string() : std::string();
    if (!inst || std::to_string(inst->major_version) != found.key ||
        !(os::is_safe_version_name(folder) || folder == fmt::format("java-{}", inst->major_version))) {
      (void)os::confirm_swap_record(found);
      continue;
    }
    const fs::path runtime = java_dir / folder;
    inst->install_path = runtime.string();
    inst->java_executable = (runtime / "bin" / "java").string();
    std::error_code ec;
    if (fs::exists(runtime, ec)) {
      if (fs::exists(inst->java_executable, ec)) {
        if (!record_installation(db, *inst)) continue;  // asked again at the next look
        spdlog::info("Recorded Java {} at {}, installed by an install that ended before its record",
                     inst->major_version, inst->install_path);
      } else {
        if (ec) continue;  // not known to be gone: asked again at the next look
        auto forgotten = db.with([&](state::Connection& c) {
          return c.execute("DELETE FROM java_installation WHERE install_path = ?1", inst->install_path);
        });
        if (!forgotten) continue;
        remove_runtime(runtime, found.key);
        spdlog::info("Removed Java {} at {}, left unrecorded without its bin/java ({})", inst->major_version,
                     inst->install_path, *forgotten > 0 ? "its row removed" : "no row named it");
      }
    }
    if (os::confirm_swap_record(found)) ++settled;
  }
  return settled;
}

// settle_records_of for a caller holding `held`, the major's lock: where that lock keeps out only
// this process's threads, another process may be installing the major, and its runtimes are left
// for a look under a lock that keeps it out.
void settle_records_while_locked(const os::KeyLock& held, state::Database& db, const fs::path& java_dir,
                                 std::uint32_t major) {
  if (!held.across_processes()) return;
  // What killed installs left goes first: a record of a swap that never committed with it.
  sweep_java_leftovers(java_dir);
  settle_records_of(db, java_dir, os::StashTarget::by_keys({std::to_string(major)}));
}

}  // namespace

std::size_t sweep_java_leftovers(const fs::path& java_dir) {
  const auto done = os::recover_folder_swaps(java_dir, kJavaSwapNames, os::StashTarget::any_key());
  return done.staging_removed + done.stashes_restored + done.stashes_dropped;
}

std::size_t settle_unrecorded_java(state::Database& db, const fs::path& java_dir, const os::KeyLocks& locks) {
  std::vector<std::string> keys;
  for (const auto& found : os::swap_records(java_dir, kJavaSwapNames, os::StashTarget::any_key()))
    if (std::find(keys.begin(), keys.end(), found.key) == keys.end()) keys.push_back(found.key);
  std::size_t settled = 0;
  for (const auto& key : keys) {
    auto held = locks.lock(key);
    if (!held || !held->across_processes()) continue;
    // The key as the names carry it, read back once: shortened again it would find no record.
    settled += settle_records_of(db, java_dir, os::StashTarget::by_keys_as_named({key}));
  }
  return settled;
}

Result<JavaInstallation> install_java_while_locked(const download::DownloadManager& dl, state::Database& db,
                                                   const fs::path& java_dir, std::uint32_t major,
                                                   const AdoptiumConfig& cfg,
                                                   std::chrono::milliseconds version_timeout) {
  std::string url = fmt::format("{}/v3/assets/latest/{}/hotspot?architecture={}&image_type=jre&os={}&vendor=eclipse",
                                cfg.base_url, major, cfg.arch, cfg.os);
  auto resp = dl.client().get(url, {{"Accept", "application/json"}});
  if (!resp) return fail(CoreError::java(fmt::format("Adoptium request failed: {}", resp.error().message)));
  if (!resp->ok()) return fail(CoreError::java(fmt::format("Adoptium request failed: {}", resp->status_text())));
  auto assets = json::read_text<std::vector<AdoptiumAsset>>(resp->body);
  if (!assets)
    return fail(CoreError::java(fmt::format("Failed to parse Adoptium response: {}", assets.error().text())));
  if (assets->empty()) return fail(CoreError::java(fmt::format("No Adoptium runtime for Java {}", major)));
  const AdoptiumAsset& asset = assets->front();
  const AdoptiumPackage& pkg = asset.binary.package;
  auto link = net::read_url(pkg.link);
  if (!link || (link->scheme != "https" && link->scheme != "http"))
    return fail(CoreError::java("Adoptium package link is not an http(s) address"));

  // A release named like one of the install's own names would be cleared as a leftover.
  std::string folder =
      os::is_safe_version_name(asset.release_name) && !os::is_swap_name(asset.release_name, kJavaSwapNames)
          ? asset.release_name
          : fmt::format("java-{}", major);
  fs::path install_path = java_dir / folder;
  std::error_code ec;
  fs::create_directories(java_dir, ec);
  sweep_java_leftovers(java_dir);
  const auto swap = os::plan_folder_swap(install_path, kJavaSwapNames, std::to_string(major));
  // The archive is named after the staging folder, so the same sweep clears it.
  const fs::path archive = swap.staging.string() + (pkg.name.ends_with(".zip") ? ".zip" : ".tar.gz");

  download::Checksum sum{download::HashAlgorithm::sha256, pkg.checksum};
  TORV_TRY_VOID(dl.fetch({link->text, archive, pkg.size, sum, download::ExistingFile::Replace}));
  const fs::path exe = install_path / "bin" / "java";
  JavaInstallation inst;
  inst.id = util::uuid_v4();
  inst.major_version = major;
  inst.full_version = asset.version && asset.version->semver ? *asset.version->semver : asset.release_name;
  inst.vendor = "adoptium";
  inst.arch = cfg.arch;
  inst.os = cfg.os;
  inst.install_path = install_path.string();
  inst.java_executable = exe.string();
  auto swapped = unpack_and_swap(swap, archive, inst, db, version_timeout);
  fs::remove(archive, ec);
  if (!swapped) return fail(std::move(swapped).error());
  spdlog::info("Installed Java {} ({}) at {}", major, inst.full_version, inst.install_path);
  return inst;
}

Result<JavaInstallation> install_java(const download::DownloadManager& dl, state::Database& db,
                                      const fs::path& java_dir, std::uint32_t major, const AdoptiumConfig& cfg,
                                      const os::KeyLocks& locks, std::chrono::milliseconds version_timeout) {
  TORV_TRY(const os::KeyLock held, locks.lock(std::to_string(major)));
  settle_records_while_locked(held, db, java_dir, major);
  return install_java_while_locked(dl, db, java_dir, major, cfg, version_timeout);
}

Result<std::string> ensure_java_for_minecraft(const download::DownloadManager& dl, state::Database& db,
                                              const fs::path& java_dir, const std::string& minecraft_version,
                                              const AdoptiumConfig& cfg, const os::KeyLocks& locks,
                                              std::chrono::milliseconds version_timeout) {
  std::uint32_t major = required_java_major(minecraft_version);
  auto usable = [&]() -> Result<std::optional<JavaInstallation>> {
    TORV_TRY(auto found, db.with([&](state::Connection& c) { return find_java_installation(c, major); }));
    return keep_java_install_if_present(std::move(found));
  };
  TORV_TRY(auto present, usable());
  if (present) return present->java_executable;
  TORV_TRY(const os::KeyLock held, locks.lock(std::to_string(major)));
  // Again under the lock: a launch that held it (here or in another process) may have installed
  // the runtime meanwhile, or left one in place without its row.
  settle_records_while_locked(held, db, java_dir, major);
  TORV_TRY(present, usable());
  if (present) return present->java_executable;
  TORV_TRY(auto inst, install_java_while_locked(dl, db, java_dir, major, cfg, version_timeout));
  return inst.java_executable;
}

}  // namespace torv::jre
