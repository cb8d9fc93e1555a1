#pragma once
// Run-time configuration read once from the environment at start-up.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/net/hosts.hpp"

namespace torv::app {

inline constexpr const char* kBuiltinApiBaseUrl = "https://api.quillory.dev";
inline constexpr const char* kBuiltinClientId = "6f1c2b8e-4a3d-4e5f-9b7a-2c1d0e9f8a7b";
inline constexpr const char* kProgramVersion = "0.1.62";

// Returns the variable's value when set and valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
EnvLookup process_env();

struct ConfigLogLine {
  enum class Level { Info, Warn } level;
  std::string text;
};

struct AppConfig {
  std::string api_base_url;
  std::string party_ws_url;
  std::string client_id;
  bool dev_mode = false;
  std::optional<std::string> auto_dev_login;
  bool api_enabled = true;
  net::Hosts hosts;
};

// "https://x" -> "wss://x", "http://x" -> "ws://x", anything else unchanged.
std::string derive_party_ws_url(const std::string& api_base_url);

// Reads the configuration; the log lines it would write are returned in order.
AppConfig read_config(const EnvLookup& env, std::vector<ConfigLogLine>* log_lines);

}  // namespace torv::app
