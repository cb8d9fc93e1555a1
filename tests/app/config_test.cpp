/*
 * Checks how settings are built from environment variables, and the formats of related values: the
 * API token, the crash-reporting DSN, the program version and the table of outside hosts.
 * Variables come from a map that env_of wraps as a lookup function, which is handed to read_config
 * or Hosts::from_lookup, so a case states its whole environment without touching that of the
 * process. The version and README tests instead read files below TORV_SOURCE_DIR, so the source
 * tree must be present when they run.
 */
#include "app/src/config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/src/api/token.hpp"
#include "core/analytics/crash_reporting.hpp"
#include "core/log/censor.hpp"
#include "tests/support/temp_dir.hpp"

using namespace torv::app;

namespace {
// The lambda captures the map by value, so the returned lookup stays valid after the caller's
// temporary map is gone. An absent name gives nullopt and a variable set to "" gives an empty
// string; the cases depend on that difference, as an unset TORV_API_URL yields the built-in
// address and an empty one yields "".
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}
}  // namespace

TEST(Config, EnvironmentTable) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string api, ws;
    // The two switches read their variables differently. TORV_DEV_MODE counts as on when it is set
    // at all, even to "0" or "". TORV_API_DISABLED goes by its text: unset, "" and exactly "0"
    // leave the API on, while "false" and " 0" turn it off.
    bool dev, api_on;
    // The name is trimmed, so "  alice  " gives alice and blanks alone give nullopt. Without dev
    // mode the field still holds the name, as with bob; the log line is what tells that it is
    // ignored.
    std::optional<std::string> auto_login;
    std::vector<std::string> log;
  };
  const std::string builtin = kBuiltinApiBaseUrl;
  const std::string builtin_ws = "wss://" + builtin.substr(8);
  const Case cases[] = {
      {{}, builtin, builtin_ws, false, true, std::nullopt, {}},
      {{{"TORV_API_URL", ""}}, "", "", false, true, std::nullopt, {}},
      {{{"TORV_BUILDLOFT_URL", "https://bl.example/x/"}},
       "https://bl.example/x/",
       "wss://bl.example/x/",
       false,
       true,
       std::nullopt,
       {}},
      {{{"TORV_API_URL", "http://127.0.0.1:9/api"}, {"TORV_BUILDLOFT_URL", "https://ignored"}},
       "http://127.0.0.1:9/api",
       "ws://127.0.0.1:9/api",
       false,
       true,
       std::nullopt,
       {}},
      {{{"TORV_API_URL", "HTTPS://Caps"}}, "HTTPS://Caps", "HTTPS://Caps", false, true, std::nullopt, {}},
      {{{"TORV_API_URL", "https://a"}, {"TORV_PARTY_WS_URL", "ws://other"}},
       "https://a",
       "ws://other",
       false,
       true,
       std::nullopt,
       {}},
      {{{"TORV_DEV_MODE", "0"}},
       builtin,
       builtin_ws,
       true,
       true,
       std::nullopt,
       {"Dev mode enabled — offline testing available"}},
      {{{"TORV_DEV_MODE", ""}, {"TORV_AUTO_DEV_LOGIN", "  alice  "}},
       builtin,
       builtin_ws,
       true,
       true,
       "alice",
       {"Dev mode enabled — offline testing available",
        "Auto dev login enabled — frontend will sign in as alice on first paint"}},
      {{{"TORV_AUTO_DEV_LOGIN", "bob"}},
       builtin,
       builtin_ws,
       false,
       true,
       "bob",
       {"TORV_AUTO_DEV_LOGIN=bob set but TORV_DEV_MODE is not — ignoring"}},
      {{{"TORV_DEV_MODE", "1"}, {"TORV_AUTO_DEV_LOGIN", "   "}},
       builtin,
       builtin_ws,
       true,
       true,
       std::nullopt,
       {"Dev mode enabled — offline testing available"}},
      {{{"TORV_API_DISABLED", ""}}, builtin, builtin_ws, false, true, std::nullopt, {}},
      {{{"TORV_API_DISABLED", "0"}}, builtin, builtin_ws, false, true, std::nullopt, {}},
      {{{"TORV_API_DISABLED", "1"}}, builtin, builtin_ws, false, false, std::nullopt, {}},
      {{{"TORV_API_DISABLED", "false"}}, builtin, builtin_ws, false, false, std::nullopt, {}},
      {{{"TORV_API_DISABLED", " 0"}}, builtin, builtin_ws, false, false, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    std::vector<ConfigLogLine> lines;
    AppConfig cfg = read_config(env_of(c.env), &lines);
    SCOPED_TRACE(testing::PrintToString(c.env));
    EXPECT_EQ(cfg.api_base_url, c.api);
    EXPECT_EQ(cfg.party_ws_url, c.ws);
    EXPECT_EQ(cfg.dev_mode, c.dev);
    EXPECT_EQ(cfg.api_enabled, c.api_on);
    EXPECT_EQ(cfg.auto_dev_login, c.auto_login);
    std::vector<std::string> got;
    for (auto& l : lines) got.push_back(l.text);
    // Compares the whole list, so an extra, missing or reordered line fails the case as much as a
    // wrong text.
    EXPECT_EQ(got, c.log);
  }
}

TEST(Config, ClientIdAndHostOverrides) {
  // The log pointer may be null when the caller doesn't want the lines.
  AppConfig d = read_config(env_of({}), nullptr);
  EXPECT_EQ(d.client_id, kBuiltinClientId);
  EXPECT_EQ(d.client_id.size(), 36u);
  AppConfig o = read_config(env_of({{"TORV_CLIENT_ID", "cid"}, {"TORV_ADOPTIUM_URL", "http://127.0.0.1:1"}}), nullptr);
  EXPECT_EQ(o.client_id, "cid");
  EXPECT_EQ(o.hosts.adoptium_url, "http://127.0.0.1:1");
  // Overriding one host leaves the others at their defaults.
  EXPECT_EQ(o.hosts.fabric_meta_url, torv::net::Hosts::defaults().fabric_meta_url);
}

TEST(Config, ApiTokenIsFreshLowercaseHex) {
  std::string a = torv::app::api::generate_api_token();
  std::string b = torv::app::api::generate_api_token();
  EXPECT_NE(a, b);
  // 64 hex digits carry 32 bytes. The length is asserted first because the loop below would accept
  // an empty string.
  ASSERT_EQ(a.size(), 64u);
  for (char c : a) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << a;
}

TEST(CrashReporting, DsnRules) {
  using torv::analytics::parse_dsn;
  EXPECT_TRUE(parse_dsn(torv::net::Hosts::defaults().crash_dsn));
  // The key may mix upper and lower case hex digits.
  auto d = parse_dsn("https://0123456789abcdef0123456789ABCDEF@ingest.example/77");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->host, "ingest.example");
  EXPECT_EQ(d->project_id, "77");
  // After the empty string and the one that is no URL, each entry breaks one rule: a key that is
  // too short, a project id that is not a number, a scheme other than https, and a key with the
  // non-hex digit g.
  for (const char* bad : {"", "nonsense", "https://short@h/1", "https://0123456789abcdef0123456789abcdef@h/x",
                          "ftp://0123456789abcdef0123456789abcdef@h/1", "https://0123456789abcdef0123456789abcdeg@h/1"})
    EXPECT_FALSE(parse_dsn(bad)) << bad;
  // An empty DSN still yields a usable object rather than null: it is inactive, knows its release
  // and accepts captures.
  auto inactive = torv::analytics::start_crash_reporting("", torv::analytics::kReleaseName, torv::log::censor_log_line);
  EXPECT_FALSE(inactive->active());
  EXPECT_EQ(inactive->release(), torv::analytics::kReleaseName);
  inactive->capture_launch_error({"minecraft_exited", "t", "e", "r", "raw"});  // sends nothing, never fails
}

// The CMake project version is the program's; the front end's package.json and its lock file
// repeat it for npm, and a bump of one without the others is caught here.
TEST(ProgramVersion, TheFrontEndPackageFilesCarryTheProjectVersion) {
  const std::string frontend = std::string(TORV_SOURCE_DIR) + "/app/frontend/";
  const auto package = nlohmann::json::parse(torv::testing::read_file(frontend + "package.json"));
  const auto lock = nlohmann::json::parse(torv::testing::read_file(frontend + "package-lock.json"));
  const std::string version = kProgramVersion;
  EXPECT_EQ(package.at("version"), version);
  EXPECT_EQ(lock.at("version"), version);
  // npm's lock file holds the version twice, at the top and in the root package's entry, whose key
  // is the empty string. at() throws on a missing key, which also fails the test.
  EXPECT_EQ(lock.at("packages").at("").at("version"), version);
}

// Hosts holds every outside address and id: each variable of its table sets its field, the
// README's variable list names each of them, and the game sign-in has no client id built in.
TEST(Hosts, OneTableOfVariablesListedInTheReadme) {
  std::ifstream in(std::string(TORV_SOURCE_DIR) + "/README.md");
  std::stringstream readme;
  readme << in.rdbuf();
  // A README that can't be opened leaves the stream empty; stopping here gives one clear failure
  // instead of one for each variable.
  ASSERT_FALSE(readme.str().empty());
  for (const auto& v : torv::net::host_variables()) {
    SCOPED_TRACE(v.env);
    // The marker contains the variable's own name, so a field filled from a different variable
    // would not match.
    const std::string marker = std::string("http://127.0.0.1:9/") + v.env;
    auto h = torv::net::Hosts::from_lookup(env_of({{v.env, marker}}));
    EXPECT_EQ(h.*(v.field), marker);
    // The backticks make the match exact: a longer name that merely contains this one does not
    // count.
    EXPECT_NE(readme.str().find(std::string("`") + v.env + "`"), std::string::npos);
  }
  // The loop above checks whatever the table holds and would not notice a dropped entry, so these
  // names are required explicitly.
  for (const char* platform :
       {"TORV_API_URL", "TORV_BUILDLOFT_URL", "TORV_PARTY_WS_URL", "TORV_CLIENT_ID", "TORV_CRASH_DSN"}) {
    bool found = false;
    for (const auto& v : torv::net::host_variables()) found = found || std::string(v.env) == platform;
    EXPECT_TRUE(found) << platform;
  }
  EXPECT_EQ(torv::net::Hosts::defaults().ms_client_id, "");
  EXPECT_EQ(read_config(env_of({}), nullptr).hosts.ms_client_id, "");
  // A variable set to "" overrides the built-in DSN with nothing instead of falling back to it.
  EXPECT_EQ(torv::net::Hosts::from_lookup(env_of({{"TORV_CRASH_DSN", ""}})).crash_dsn, "");
}
