/*
 * Reads and writes text preferences in the `setting` table and turns one of them into a bounded
 * number. The Connection functions do the SQL, and get_setting and set_setting wrap them in
 * Database::with; code already inside such a call should use the Connection forms.
 */
#include "core/state/settings.hpp"

#include <charconv>
#include <cstdint>

#include "core/util/hex.hpp"
#include "core/util/text.hpp"

namespace torv::state {

Result<std::optional<std::string>> read_setting(Connection& conn, std::string_view key) {
  return conn.query_optional<std::string>("SELECT value FROM setting WHERE key = ?1", key);
}

// The upsert needs `key` to be the table's primary key, which gives ON CONFLICT its target.
Result<void> write_setting(Connection& conn, std::string_view key, std::string_view value) {
  TORV_TRY_VOID(
      conn.execute("INSERT INTO setting (key, value) VALUES (?1, ?2)\n"
                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                   key, value));
  return {};
}

// Malformed text gives the default, while a valid number is clamped: "0" gives 1, "+8" gives 8,
// "200" gives 64 and "8 " gives 16.
std::size_t parse_max_concurrent_downloads(std::optional<std::string_view> stored) {
  if (!stored) return kDefaultMaxConcurrentDownloads;
  std::string_view text = *stored;
  // An optional single "+", then one or more ASCII digits and nothing else.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (!util::all_digits(text)) return kDefaultMaxConcurrentDownloads;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for 64 bits is an error here, so it gives 16 and not the maximum of 64.
  if (ec != std::errc() || end != text.data() + text.size()) return kDefaultMaxConcurrentDownloads;
  if (value < kMinConcurrentDownloads) return kMinConcurrentDownloads;
  if (value >= kMaxConcurrentDownloads) return kMaxConcurrentDownloads;
  return static_cast<std::size_t>(value);
}

std::size_t read_max_concurrent_downloads(Connection& conn) {
  auto stored = read_setting(conn, kMaxConcurrentDownloadsKey);
  if (!stored) return kDefaultMaxConcurrentDownloads;  // a failed read falls back silently
  if (!*stored) return kDefaultMaxConcurrentDownloads;
  return parse_max_concurrent_downloads(std::string_view(**stored));
}

// The new id is returned only after it has been stored; if the write fails, the caller gets the
// error, not an id that the next call would not find.
Result<std::string> device_id(Connection& conn) {
  TORV_TRY(auto stored, read_setting(conn, kDeviceIdKey));
  if (stored && !stored->empty()) return *stored;
  std::string id = util::uuid_v4();
  TORV_TRY_VOID(write_setting(conn, kDeviceIdKey, id));
  return id;
}

Result<std::optional<std::string>> get_setting(Database& db, const std::string& key) {
  return db.with([&](Connection& c) { return read_setting(c, key); });
}

Result<void> set_setting(Database& db, const std::string& key, const std::string& value) {
  return db.with([&](Connection& c) { return write_setting(c, key, value); });
}

Result<AppConfig> get_app_config(std::string_view api_base_url, bool dev_mode, std::string_view version,
                                 std::string_view data_dir) {
  return AppConfig{std::string(api_base_url), dev_mode, std::string(version), std::string(data_dir)};
}

}  // namespace torv::state
