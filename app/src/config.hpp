#pragma once
// Run-time configuration read once from the environment at start-up.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/net/hosts.hpp"
#include "core/util/version.hpp"

namespace torv::app {

inline constexpr const char* kBuiltinApiBaseUrl = net::kPlatformApiUrl;
inline constexpr const char* kBuiltinClientId = net::kPlatformClientId;
inline constexpr const char* kProgramVersion = util::kProgramVersion;

// Returns the variable's value when set and valid UTF-8.
using net::EnvLookup;
EnvLookup process_env();

struct ConfigLogLine {
  enum class Level { Info, Warn } level;
  std::string text;
};

struct AppConfig {
  // The platform values of `hosts`, under the names the rest of the program uses.
  std::string api_base_url;
  std::string party_ws_url;
  std::string client_id;
  bool dev_mode = false;
  std::optional<std::string> auto_dev_login;
  bool api_enabled = true;
  net::Hosts hosts;
};

using net::derive_party_ws_url;

// Reads the configuration; the log lines it would write are returned in order.
AppConfig read_config(const EnvLookup& env, std::vector<ConfigLogLine>* log_lines);

}  // namespace torv::app
