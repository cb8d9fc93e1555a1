#include "core/sync/local.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/archive/folder_zip.hpp"
#include "core/cleanup/disk_usage.hpp"
#include "core/download/checksum.hpp"
#include "core/instance/directory.hpp"
#include "core/os/folder_swap.hpp"
#include "core/util/hex.hpp"
#include "core/util/os_error.hpp"
#include "core/util/utf8.hpp"

namespace torv::sync {

namespace fs = std::filesystem;

Result<instance::InstanceRecord> find_instance_or_not_found(state::Connection& c, std::string_view id) {
  TORV_TRY(auto rows, instance::list_instance_rows(c));
  for (auto& row : rows)
    if (row.id == id) return std::move(row);
  return fail(CoreError::instance(fmt::format(instance::kInstanceNotFoundMessage, id)));
}

fs::path saves_dir(const instance::InstanceRecord& inst) {
  return instance::instance_game_dir(inst.instance_dir) / "saves";
}

std::uint64_t folder_size_bytes(const fs::path& dir) {
  std::uint64_t sum = 0;
  for (auto s : cleanup::folder_size_walk(dir)) sum += s;
  return sum;
}

std::int64_t modified_unix_secs(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

Result<std::string> world_files_digest(const fs::path& world_dir) {
  TORV_TRY(auto files, archive::list_folder_files(world_dir));
  download::ChecksumHasher hasher(download::HashAlgorithm::sha256);
  // NUL never occurs in a name, so the fields cannot run into each other.
  for (const auto& f : files)
    hasher.update(fmt::format("{}{}{}{}{}{}", f.name, '\0', f.size_bytes, '\0', f.modified_ns, '\0'));
  return std::move(hasher).finish();
}

LastSync last_sync_of(const WorldRow& row) { return LastSync{row.synced_files_digest}; }

bool changed_since(const fs::path& world_dir, const LastSync& last) {
  // Without a record nothing tells a copy played since from one that lags behind: times do not,
  // a copy restored from a backup keeps its older ones. Both copies are kept rather than one
  // replaced on a guess.
  if (!last.files_digest) return true;
  auto now = world_files_digest(world_dir);
  return !now || *now != *last.files_digest;
}

Result<std::vector<FoundWorld>> find_world_folders(const fs::path& saves) {
  std::vector<FoundWorld> found;
  struct stat st {};
  if (::stat(saves.c_str(), &st) != 0) return found;
  DIR* d = ::opendir(saves.c_str());
  if (!d) return fail(CoreError::instance(fmt::format("Read saves dir: {}", util::os_error_text(errno))));
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // A pull's staging and stash folders are never a world of their own (a world named
    // ".hidden" is).
    if (name != "." && name != ".." && !os::is_swap_name(name, kPullSwapNames)) names.push_back(std::move(name));
  }
  ::closedir(d);
  // No stable order comes from the file system; the name order is.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const fs::path dir = saves / name;
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    if (::stat((dir / "level.dat").c_str(), &info) != 0) continue;
    if (!util::is_valid_utf8(name)) continue;
    found.push_back(
        FoundWorld{name, modified_unix_secs(dir / "level.dat"), static_cast<std::int64_t>(folder_size_bytes(dir))});
  }
  return found;
}

Result<std::vector<WorldRow>> record_world_folders(state::Connection& c, const std::string& instance_id,
                                                   const std::vector<FoundWorld>& found, const RowRead& read) {
  std::vector<WorldRow> rows;
  for (const auto& f : found) {
    TORV_TRY(auto existing, find_world_by_folder(c, instance_id, f.folder_name));
    if (!existing) {
      WorldRow row;
      row.id = util::uuid_v4();
      row.instance_id = instance_id;
      row.folder_name = f.folder_name;
      row.display_name = f.folder_name;
      row.local_modified_at = f.modified_at;
      row.local_size_bytes = f.size_bytes;
      TORV_TRY_VOID(upsert_world(c, row));
      rows.push_back(std::move(row));
      continue;
    }
    if (read) read(*existing);
    // A row stored under a name with a trailing separator takes the folder's own name.
    if (existing->folder_name != f.folder_name || existing->local_modified_at != f.modified_at ||
        existing->local_size_bytes != f.size_bytes) {
      existing->folder_name = f.folder_name;
      existing->local_modified_at = f.modified_at;
      existing->local_size_bytes = f.size_bytes;
      // Only what was read from the folder: the rest of the row may have moved on since the
      // read (another process on this data folder committing a pull or a push).
      TORV_TRY_VOID(record_world_folder(c, existing->id, f.folder_name, f.modified_at, f.size_bytes));
    }
    rows.push_back(std::move(*existing));
  }
  return rows;
}

std::vector<WorldRow>::const_iterator newest_world(const std::vector<WorldRow>& rows) {
  // max_element gives the first of equal largest elements.
  return std::max_element(rows.begin(), rows.end(), [](const WorldRow& a, const WorldRow& b) {
    return a.local_modified_at < b.local_modified_at;
  });
}

}  // namespace torv::sync
