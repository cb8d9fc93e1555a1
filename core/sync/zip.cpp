/*
 * Packs and unpacks world folders through the shared archive code and manages the temporary zips
 * of transfers. The two path functions put the world id and the owning process into the file name;
 * sync_zip_owner reads both back, and remove_dead_sync_zips relies on it to pick files.
 * ensure_temp_dir has to run before a zip is written to either path.
 */
#include "core/sync/zip.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "core/os/confine.hpp"
#include "core/os/leftovers.hpp"
#include "core/util/os_error.hpp"
#include "core/util/text.hpp"

namespace torv::sync {

namespace fs = std::filesystem;

namespace {

constexpr archive::FolderPackTexts kWorldPackTexts{"Create world zip: {}", "Non-UTF8 path in world folder",
                                                   "Read world entry: {}", "Finish world zip: {}",
                                                   "Stat world zip: {}"};

constexpr archive::FolderUnzipTexts kWorldUnzipTexts{"Clear world folder: {}", "Create world folder: {}",
                                                     "Open world zip: {}", "Read world zip: {}"};

}  // namespace

Result<archive::PackedZip> zip_world_folder(const fs::path& world_dir, const fs::path& zip_path) {
  archive::FolderPackRules rules;
  rules.stored = [](const std::string& name) {
    // Region files already hold compressed chunks, so deflating them again costs time for little
    // gain. The slash check ignores a dot in a folder name: "region/r.0.0.mca" is stored,
    // "old.mca/notes" is not.
    auto dot = name.rfind('.');
    return dot != std::string::npos && name.find('/', dot) == std::string::npos &&
           util::ascii_lower(name.substr(dot)) == ".mca";
  };
  return archive::zip_folder(world_dir, zip_path, rules, kWorldPackTexts);
}

Result<void> unzip_to_folder(const fs::path& zip_path, const fs::path& target, std::uint64_t max_bytes) {
  return archive::unzip_to_folder(zip_path, target, kWorldUnzipTexts, max_bytes);
}

bool is_safe_world_id(std::string_view id) { return os::is_plain_id(id); }

Result<void> ensure_temp_dir(const SyncServices& s) {
  std::error_code ec;
  // A folder that already exists is no error here but keeps its old mode, so the chmod below runs
  // on every call.
  fs::create_directories(s.temp_dir, ec);
  // The temporary zips hold whole worlds: the folder is the user's alone.
  if (ec || ::chmod(s.temp_dir.c_str(), 0700) != 0)
    return fail(CoreError::instance(
        fmt::format("Create temp dir {}: {}", s.temp_dir.string(), ec ? ec.message() : util::os_message(errno))));
  return {};
}

fs::path push_zip_path(const SyncServices& s, const std::string& world_id) {
  return s.temp_dir / os::owned_file_name("torv-sync-" + world_id, ".zip");
}

fs::path pull_zip_path(const SyncServices& s, const std::string& world_id) {
  return s.temp_dir / os::owned_file_name("torv-sync-pull-" + world_id, ".zip");
}

std::optional<os::Owner> sync_zip_owner(std::string_view name, std::string_view world_id) {
  // A pull zip's name also starts with the push prefix: "torv-sync-pull-w1" gives the id "w1"
  // under the first prefix and "pull-w1" under the second. A mismatch therefore moves on to the
  // next prefix instead of ending the search.
  for (std::string_view prefix : {"torv-sync-pull-", "torv-sync-"}) {
    // Ids hold no dot, so "<id>.zip" from before the names carried their owner reads back too.
    auto read = os::read_owned_file_name(name, prefix, ".zip", true);
    if (!read || !is_safe_world_id(read->stem) || (!world_id.empty() && read->stem != world_id)) continue;
    return read->owner;
  }
  return std::nullopt;
}

std::size_t remove_dead_sync_zips(const SyncServices& s, std::string_view world_id) {
  return os::remove_files_of_dead_owners(s.temp_dir,
                                         [&](std::string_view name) { return sync_zip_owner(name, world_id); });
}

}  // namespace torv::sync
