/*
 * Builds the run's configuration from a lookup function passed in, so the real environment from
 * process_env can be replaced by another source. Hosts are resolved first because the URLs and
 * client id are copied from them.
 */
#include "app/src/config.hpp"

#include <fmt/format.h>

#include "core/os/paths.hpp"
#include "core/util/text.hpp"

namespace torv::app {

EnvLookup process_env() {
  return [](const char* name) { return os::env_var(name); };
}

namespace {
std::string trim(const std::string& s) { return std::string(util::trim_ascii(s)); }
}  // namespace

AppConfig read_config(const EnvLookup& env, std::vector<ConfigLogLine>* log) {
  AppConfig c;
  c.hosts = net::Hosts::from_lookup(env);
  c.api_base_url = c.hosts.platform_api_url;
  c.party_ws_url = c.hosts.party_ws_url;
  c.client_id = c.hosts.platform_client_id;
  // Presence alone decides: TORV_DEV_MODE=0 still turns dev mode on.
  c.dev_mode = env("TORV_DEV_MODE").has_value();
  if (c.dev_mode && log) log->push_back({ConfigLogLine::Level::Info, "Dev mode enabled — offline testing available"});
  if (auto adl = env("TORV_AUTO_DEV_LOGIN")) {
    std::string name = trim(*adl);
    if (!name.empty()) {
      c.auto_dev_login = name;
      if (log) {
        if (c.dev_mode) {
          log->push_back({ConfigLogLine::Level::Info,
                          fmt::format("Auto dev login enabled — frontend will sign in as {} on first paint", name)});
        } else {
          log->push_back({ConfigLogLine::Level::Warn,
                          fmt::format("TORV_AUTO_DEV_LOGIN={} set but TORV_DEV_MODE is not — ignoring", name)});
        }
      }
    }
  }
  // Unset, empty or exactly "0" keeps the API enabled; any other value disables it, even "false"
  // or " 0", since this value is not trimmed.
  auto disabled = env("TORV_API_DISABLED");
  c.api_enabled = !disabled || disabled->empty() || *disabled == "0";
  return c;
}

}  // namespace torv::app
