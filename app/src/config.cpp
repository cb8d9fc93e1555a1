#include "app/src/config.hpp"

#include <fmt/format.h>

#include "core/platform/paths.hpp"
#include "core/util/text.hpp"

namespace torv::app {

EnvLookup process_env() {
  return [](const char* name) { return platform::env_var(name); };
}

std::string derive_party_ws_url(const std::string& base) {
  if (base.starts_with("https://")) return "wss://" + base.substr(8);
  if (base.starts_with("http://")) return "ws://" + base.substr(7);
  return base;
}

namespace {
std::string trim(const std::string& s) { return std::string(util::trim_ascii(s)); }
}  // namespace

AppConfig read_config(const EnvLookup& env, std::vector<ConfigLogLine>* log) {
  AppConfig c;
  if (auto api = env("TORV_API_URL")) {
    c.api_base_url = *api;
  } else if (auto bl = env("TORV_BUILDLOFT_URL")) {
    c.api_base_url = *bl;
  } else {
    c.api_base_url = kBuiltinApiBaseUrl;
  }
  std::string derived = derive_party_ws_url(c.api_base_url);
  if (auto ws = env("TORV_PARTY_WS_URL")) {
    c.party_ws_url = *ws;
  } else {
    c.party_ws_url = derived;
  }
  c.client_id = env("TORV_CLIENT_ID").value_or(kBuiltinClientId);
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
  auto disabled = env("TORV_API_DISABLED");
  c.api_enabled = !disabled || disabled->empty() || *disabled == "0";

  c.hosts = net::Hosts::defaults();
  for (const auto& v : net::host_variables()) {
    if (auto value = env(v.env)) c.hosts.*(v.field) = *value;
  }
  return c;
}

}  // namespace torv::app
