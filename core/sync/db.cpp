/*
 * Keeps the `world` and `world_lease` rows, one SQL statement per write, with no transaction
 * opened here. Every read of a world pairs the same column list with the same row reader, so the
 * two change together. Writes to `world` come in two kinds: upsert_world replaces the whole row,
 * while the updates by id touch just the columns their event changed and leave the rest to whoever
 * wrote them. Around an upload, remember_world_upload goes before the commit request and
 * record_world_push after its answer.
 */
#include "core/sync/db.hpp"

#include <tuple>

namespace torv::sync {

namespace {

// read_world takes these columns by position, so a new one goes at the end here and gets the next
// index there. The closing space lets a WHERE clause be appended directly.
constexpr std::string_view kWorldColumns =
    "SELECT id, instance_id, folder_name, display_name, local_modified_at, local_size_bytes, cloud_version, "
    "last_pulled_at, last_pushed_at, last_pushed_zip_sha256, sync_enabled, synced_files_digest, last_upload_zip_sha256 "
    "FROM world ";

// Indexes 0 to 12 follow kWorldColumns. Neighbours of one type, such as the pull and push times at
// 7 and 8, would swap without any conversion error if the orders drifted apart.
Result<WorldRow> read_world(const state::Row& r) {
  WorldRow w;
  TORV_TRY(w.id, r.get<std::string>(0));
  TORV_TRY(w.instance_id, r.get<std::string>(1));
  TORV_TRY(w.folder_name, r.get<std::string>(2));
  TORV_TRY(w.display_name, r.get<std::string>(3));
  TORV_TRY(w.local_modified_at, r.get<std::int64_t>(4));
  TORV_TRY(w.local_size_bytes, r.get<std::int64_t>(5));
  TORV_TRY(w.cloud_version, r.get<std::optional<std::int32_t>>(6));
  TORV_TRY(w.last_pulled_at, r.get<std::optional<std::int64_t>>(7));
  TORV_TRY(w.last_pushed_at, r.get<std::optional<std::int64_t>>(8));
  TORV_TRY(w.last_pushed_zip_sha256, r.get<std::optional<std::string>>(9));
  TORV_TRY(w.sync_enabled, r.get<bool>(10));
  TORV_TRY(w.synced_files_digest, r.get<std::optional<std::string>>(11));
  TORV_TRY(w.last_upload_zip_sha256, r.get<std::optional<std::string>>(12));
  return w;
}

// `where` is pasted into the SQL text, so it must be a fixed clause; values belong in `params`,
// which are bound to ?1, ?2 and so on. No order is asked for: if several rows matched, the first
// one returned is taken.
template <class... P>
Result<std::optional<WorldRow>> one_world(state::Connection& c, std::string_view where, const P&... params) {
  TORV_TRY(auto rows, c.query_map(std::string(kWorldColumns) + std::string(where), read_world, params...));
  if (rows.empty()) return std::optional<WorldRow>{};
  return std::optional<WorldRow>(std::move(rows.front()));
}

}  // namespace

// On a known id each column but the id is overwritten, and an empty optional clears what was
// stored. A WorldRow read earlier and written back would therefore undo a push recorded in
// between.
Result<void> upsert_world(state::Connection& c, const WorldRow& w) {
  TORV_TRY_VOID(c.execute(
      "INSERT INTO world (id, instance_id, folder_name, display_name, local_modified_at, local_size_bytes, "
      "cloud_version, last_pulled_at, last_pushed_at, last_pushed_zip_sha256, sync_enabled, synced_files_digest, "
      "last_upload_zip_sha256, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
      "unixepoch()) "
      "ON CONFLICT(id) DO UPDATE SET instance_id = excluded.instance_id, folder_name = excluded.folder_name, "
      "display_name = excluded.display_name, local_modified_at = excluded.local_modified_at, "
      "local_size_bytes = excluded.local_size_bytes, cloud_version = excluded.cloud_version, "
      "last_pulled_at = excluded.last_pulled_at, last_pushed_at = excluded.last_pushed_at, "
      "last_pushed_zip_sha256 = excluded.last_pushed_zip_sha256, sync_enabled = excluded.sync_enabled, "
      "synced_files_digest = excluded.synced_files_digest, last_upload_zip_sha256 = excluded.last_upload_zip_sha256, "
      "updated_at = unixepoch()",
      w.id, w.instance_id, w.folder_name, w.display_name, w.local_modified_at, w.local_size_bytes, w.cloud_version,
      w.last_pulled_at, w.last_pushed_at, w.last_pushed_zip_sha256, static_cast<std::int64_t>(w.sync_enabled ? 1 : 0),
      w.synced_files_digest, w.last_upload_zip_sha256));
  return {};
}

Result<std::optional<WorldRow>> get_world_row(state::Connection& c, std::string_view world_id) {
  return one_world(c, "WHERE id = ?1", world_id);
}

// Trims one piece per turn until neither case applies: "Trail/./" becomes "Trail/.", then "Trail".
// Separators inside the name stay, and a name made of separators alone ends up empty.
std::string normal_world_folder_name(std::string_view name) {
  auto separator = [](char ch) { return ch == '/' || ch == '\\'; };
  for (;;) {
    if (!name.empty() && separator(name.back())) {
      name.remove_suffix(1);
    } else if (name.size() >= 2 && name.back() == '.' && separator(name[name.size() - 2])) {
      // The dot goes only together with the separator before it: in "World." it belongs to the
      // folder's name and is kept.
      name.remove_suffix(2);
    } else {
      return std::string(name);
    }
  }
}

// Expects `folder_name` already normalised: the second search compares it with trimmed names,
// which a trailing separator could never equal.
Result<std::optional<WorldRow>> find_world_by_folder(state::Connection& c, std::string_view instance_id,
                                                     std::string_view folder_name) {
  TORV_TRY(auto exact, one_world(c, "WHERE instance_id = ?1 AND folder_name = ?2", instance_id, folder_name));
  if (exact) return exact;
  // Rows stored before names were normalised may still carry the trailing part.
  TORV_TRY(auto rows,
           c.query_map(std::string(kWorldColumns) + "WHERE instance_id = ?1 AND length(folder_name) > length(?2) "
                                                    "AND substr(folder_name, 1, length(?2)) = ?2 ORDER BY folder_name",
                       read_world, instance_id, folder_name));
  // The prefix condition is only a first sieve: for "Trail" it returns both "Trail 2" and
  // "Trail/", and the trimmed comparison keeps just the latter. It uses substr because LIKE would
  // read "%" and "_" in a folder name as wildcards and ignore ASCII case. The ordering makes the
  // choice repeatable when several old spellings exist.
  for (auto& row : rows)
    if (normal_world_folder_name(row.folder_name) == folder_name) return std::optional<WorldRow>(std::move(row));
  return std::optional<WorldRow>{};
}

Result<void> upsert_world_lease(state::Connection& c, std::string_view world_id, const LeaseStatus& lease) {
  // Left empty for this device's own lease, these are stored as NULL and so also wipe the name of
  // an earlier holder from the row.
  std::optional<std::string> other_id, other_label;
  if (!lease.held_by_self) {
    other_id = lease.device_id;
    other_label = lease.device_label;
  }
  TORV_TRY_VOID(c.execute(
      "INSERT INTO world_lease (world_id, held_until, held_by_self, other_device_id, other_device_label, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, unixepoch()) "
      "ON CONFLICT(world_id) DO UPDATE SET held_until = excluded.held_until, held_by_self = excluded.held_by_self, "
      "other_device_id = excluded.other_device_id, other_device_label = excluded.other_device_label, "
      "updated_at = unixepoch()",
      world_id, lease.expires_at, static_cast<std::int64_t>(lease.held_by_self ? 1 : 0), other_id, other_label));
  return {};
}

// NULL device fields come back as empty strings, so an own lease saved with its device id does not
// compare equal to the one read back. The expiry is not checked against the clock: a lapsed lease
// is still returned.
Result<std::optional<LeaseStatus>> get_world_lease(state::Connection& c, std::string_view world_id) {
  using Row = std::tuple<std::int64_t, bool, std::optional<std::string>, std::optional<std::string>>;
  TORV_TRY(auto row, c.query_optional<Row>("SELECT held_until, held_by_self, other_device_id, other_device_label "
                                           "FROM world_lease WHERE world_id = ?1",
                                           world_id));
  if (!row) return std::optional<LeaseStatus>{};
  auto& [held_until, by_self, other_id, other_label] = *row;
  return std::optional<LeaseStatus>(LeaseStatus{other_id.value_or(""), other_label.value_or(""), held_until, by_self});
}

Result<void> delete_world_lease(state::Connection& c, std::string_view world_id) {
  TORV_TRY_VOID(c.execute("DELETE FROM world_lease WHERE world_id = ?1", world_id));
  return {};
}

// The cloud version and the pushed digest stay as they were, since the commit is not confirmed
// yet. is_own_upload compares this value with the cloud's digest in lowercase, so it must be
// stored in lowercase.
Result<void> remember_world_upload(state::Connection& c, std::string_view world_id, std::string_view zip_sha256) {
  TORV_TRY_VOID(c.execute("UPDATE world SET last_upload_zip_sha256 = ?1, updated_at = unixepoch() WHERE id = ?2",
                          zip_sha256, world_id));
  return {};
}

// The name is stored as passed, without normalising it here.
Result<void> record_world_folder(state::Connection& c, std::string_view world_id, std::string_view folder_name,
                                 std::int64_t modified_at, std::int64_t size_bytes) {
  TORV_TRY_VOID(
      c.execute("UPDATE world SET folder_name = ?1, local_modified_at = ?2, local_size_bytes = ?3, "
                "updated_at = unixepoch() WHERE id = ?4",
                folder_name, modified_at, size_bytes, world_id));
  return {};
}

// One statement moves version, digest and file record together, so no reader sees them disagree.
// An empty `files_digest` clears the old record, which would describe files from before this push.
// The arguments follow the placeholder numbers, not their place in the text: ?4 appears before ?3.
Result<void> record_world_push(state::Connection& c, std::string_view world_id, std::int32_t version,
                               std::string_view zip_sha256, const std::optional<std::string>& files_digest) {
  TORV_TRY_VOID(
      c.execute("UPDATE world SET cloud_version = ?1, last_pushed_at = unixepoch(), "
                "last_pushed_zip_sha256 = ?2, synced_files_digest = ?4, updated_at = unixepoch() WHERE id = ?3",
                static_cast<std::int64_t>(version), zip_sha256, world_id, files_digest));
  return {};
}

}  // namespace torv::sync
