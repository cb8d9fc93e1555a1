#pragma once
// The key/value `setting` table: run-time preferences as text values. The store never
// interprets a value; only read_max_concurrent_downloads parses one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/state/db.hpp"

namespace torv::state {

inline constexpr const char* kMaxConcurrentDownloadsKey = "max_concurrent_downloads";
inline constexpr std::size_t kDefaultMaxConcurrentDownloads = 16;
inline constexpr std::size_t kMinConcurrentDownloads = 1;
inline constexpr std::size_t kMaxConcurrentDownloads = 64;
// This installation's id, shared by cloud sync (the device the platform knows) and analytics.
inline constexpr const char* kDeviceIdKey = "device_id";

// ---- the store (the caller holds the database lock) -------------------------------------------

// The value stored under `key` (case-sensitive), or none when the key was never written.
Result<std::optional<std::string>> read_setting(Connection& conn, std::string_view key);
// Inserts the key or replaces its value. Neither key nor value is checked.
Result<void> write_setting(Connection& conn, std::string_view key, std::string_view value);
// The parallel-download limit, 1 to 64. An absent, unreadable or unparsable value reads 16.
std::size_t read_max_concurrent_downloads(Connection& conn);
// The parsing and clamping of read_max_concurrent_downloads on a stored value (none = absent).
std::size_t parse_max_concurrent_downloads(std::optional<std::string_view> stored);
// The stored device id; a new version-4 UUID is drawn and stored when there is none or it is empty.
Result<std::string> device_id(Connection& conn);

// ---- operations of the settings commands and routes (each takes the lock itself) --------------

// get_setting: the stored value, or none (JSON null) when the key is absent.
Result<std::optional<std::string>> get_setting(Database& db, const std::string& key);
// set_setting: stores the value (JSON null on success).
Result<void> set_setting(Database& db, const std::string& key, const std::string& value);

// get_app_config's answer, written with exactly these keys in this order.
struct AppConfig {
  std::string buildloft_url;
  bool dev_mode = false;
  std::string version;
  // The folder this run keeps its data in, after any override from the environment: Settings shows it.
  std::string data_dir;
};
TORV_JSON_RECORD(AppConfig, buildloft_url, dev_mode, version, data_dir)

// get_app_config: the fixed configuration of this run. Touches no database; never fails.
Result<AppConfig> get_app_config(std::string_view api_base_url, bool dev_mode, std::string_view version,
                                 std::string_view data_dir);

// The body of PUT /v1/settings/{key}: `value` is required and must be text; other keys are ignored.
struct PutSettingBody {
  std::string value;
};
TORV_JSON_RECORD(PutSettingBody, value)

// The answer of GET /v1/settings/{key}.
struct SettingEntry {
  std::string key;
  std::string value;
};
TORV_JSON_RECORD(SettingEntry, key, value)

}  // namespace torv::state
