#include "tests/fakes/world.hpp"

#include <algorithm>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/fakes/adoptium/fake_adoptium.hpp"
#include "tests/fakes/crash/fake_crash.hpp"
#include "tests/fakes/kit/fake_server.hpp"
#include "tests/fakes/kit/test_tls.hpp"
#include "tests/fakes/loaders/fake_loaders.hpp"
#include "tests/fakes/microsoft/fake_microsoft.hpp"
#include "tests/fakes/modrinth/fake_modrinth.hpp"
#include "tests/fakes/mojang/fake_mojang.hpp"
#include "tests/fakes/party/fake_party.hpp"
#include "tests/fakes/platform/chat.hpp"
#include "tests/fakes/platform/experiences.hpp"
#include "tests/fakes/platform/fake_platform.hpp"
#include "tests/fakes/platform/parties.hpp"
#include "tests/fakes/platform/worlds.hpp"
#include "tests/fakes/releases/fake_releases.hpp"
#include "tests/fakes/web_experience/fake_web_experience.hpp"

namespace torv::fakes {

namespace {
struct FakeRow {
  const char* name;
  std::function<RunningFake(const FakeWorldOptions&)> start;
};

template <class Fake>
RunningFake running(const char* name, std::shared_ptr<Fake> fake) {
  auto env = fake->env();
  FakeServer* server = &fake->server();
  return RunningFake{name, std::move(env), std::move(fake), server, {}};
}

// The last value of a setting, or none.
std::optional<std::string> last_value(const ControlSettings& settings, std::string_view name) {
  auto [first, last] = settings.equal_range(name);
  if (first == last) return std::nullopt;
  return std::prev(last)->second;
}

// "<name>" or "<name>:<number>" with the number in [low, high]: the number, or `plain` for the
// name alone; none for other texts.
std::optional<int> named_number(std::string_view value, std::string_view name, int plain, int low, int high) {
  if (value == name) return plain;
  if (!value.starts_with(name) || value.substr(name.size(), 1) != ":") return std::nullopt;
  const std::string_view digits = value.substr(name.size() + 1);
  if (digits.empty() || digits.size() > 6 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int number = std::stoi(std::string(digits));
  return number >= low && number <= high ? std::optional<int>(number) : std::nullopt;
}

// "old" or "old:<major>": the major (0 for one below the requested one).
std::optional<int> old_major(std::string_view value) { return named_number(value, "old", 0, 1, 10000); }

std::vector<std::string> control_java(FakeAdoptium& fake, const ControlSettings& settings) {
  using Java = FakeAdoptium::Java;
  const auto value = last_value(settings, "TORV_FAKE_JAVA").value_or("works");
  if (value == "works") {
    fake.set_java(Java::Works);
  } else if (value == "fails") {
    fake.set_java(Java::Fails);
  } else if (value == "hangs") {
    fake.set_java(Java::Hangs);
  } else if (auto major = old_major(value)) {
    fake.set_java(Java::Old, *major);
  } else {
    return {"TORV_FAKE_JAVA: expected works, fails, hangs, old or old:<major>, got " + value};
  }
  fake.set_release_name(last_value(settings, "TORV_FAKE_JAVA_RELEASE").value_or(""));
  return {};
}

// The small version serves the fake game of tests/fixtures/java when it was built, so a game
// launched against the fake world records how it was started.
// One line per received upload or report on standard output, so a person (or a script) can
// watch what Torv sends; written as a shell comment, so the output can still be sourced.
void print_line(const char* what, const std::string& body) {
  std::printf("# %s: %s\n", what, body.c_str());
  std::fflush(stdout);
}

FakeVersionOptions small_version() {
  FakeVersionOptions o;
#ifdef TORV_FAKE_GAME_DIR
  const std::filesystem::path dir = TORV_FAKE_GAME_DIR;
  std::error_code ec;
  if (!dir.empty() && std::filesystem::is_regular_file(dir / "fake-client.jar", ec)) {
    o.game_client_jar = (dir / "fake-client.jar").string();
    o.game_library_jar = (dir / "fake-library.jar").string();
  }
#endif
  return o;
}

constexpr const char* kInviteCodes[] = {"TORV-INVITE-1", "TORV-INVITE-2"};

std::vector<std::string> control_party(FakePartyService& party, const ControlSettings& settings) {
  const auto value = last_value(settings, "TORV_FAKE_PARTY").value_or("normal");
  int upgrade = 101;
  std::optional<std::uint16_t> close_code;
  if (auto status = named_number(value, "refuse-upgrade", 403, 200, 999)) {
    upgrade = *status;
  } else if (auto code = named_number(value, "close-keep-open", 1000, 1000, 4999)) {
    close_code = static_cast<std::uint16_t>(*code);
  } else if (value != "normal") {
    return {"TORV_FAKE_PARTY: expected normal, refuse-upgrade[:<status>] or close-keep-open[:<code>], got " + value};
  }
  party.set_upgrade_status(upgrade);
  party.set_close_keep_open(close_code, "Fault asked for by the control file");
  return {};
}

FakeRelease stable_release(const std::string& package) {
  return FakeRelease{"99.0.0", "A newer build from the fake feed.", package};
}

std::vector<std::string> control_release(FakeReleases& releases, const std::string& package,
                                         const ControlSettings& settings) {
  const auto value = last_value(settings, "TORV_FAKE_RELEASE").value_or("signed");
  FakeRelease stable = stable_release(package);
  if (value == "bad-signature") {
    // A genuine signature, but of other bytes: it reads, and does not verify the package.
    stable.signature = releases.signer().sign(package + "tampered");
  } else if (value != "signed") {
    return {"TORV_FAKE_RELEASE: expected signed or bad-signature, got " + value};
  }
  releases.publish("stable", std::move(stable));
  return {};
}

const std::vector<FakeRow>& fake_table() {
  static const std::vector<FakeRow> rows = {
      {"mojang",
       [](const FakeWorldOptions& o) {
         return running("mojang",
                        std::make_shared<FakeMojang>(o.large_version ? FakeVersionOptions::large() : small_version()));
       }},
      {"adoptium",
       [](const FakeWorldOptions&) {
         auto fake = std::make_shared<FakeAdoptium>();
         fake->start();
         return RunningFake{"adoptium",
                            {{"TORV_ADOPTIUM_URL", fake->base_url()}},
                            fake,
                            &fake->server(),
                            [fake = fake.get()](const ControlSettings& s) { return control_java(*fake, s); }};
       }},
      {"microsoft",
       [](const FakeWorldOptions&) {
         auto fake = std::make_shared<FakeMicrosoft>();
         fake->start();
         const std::string url = fake->base_url();
         return RunningFake{"microsoft",
                            {{"TORV_MS_LOGIN_URL", url},
                             {"TORV_XBL_AUTH_URL", url},
                             {"TORV_XSTS_AUTH_URL", url},
                             {"TORV_MC_SERVICES_URL", url},
                             // Any id serves the fake; the real service needs one registered for Torv.
                             {"TORV_MS_CLIENT_ID", "torv-fake-client"}},
                            fake,
                            &fake->server(),
                            {}};
       }},
      {"loaders", [](const FakeWorldOptions&) { return running("loaders", std::make_shared<FakeLoaders>()); }},
      {"platform",
       [](const FakeWorldOptions&) {
         // Over HTTPS like the real platform: Torv reaches it only by trusting the test CA.
         struct Platform {
           FakePlatform platform{FakeServer::Scheme::Https};
           FakeWorlds worlds{platform};
           FakeParties parties{platform};
           FakeChat chat{platform};
           // The party realtime service knows the platform's users by their tokens.
           FakePartyService party_service{FakePartyService::Scheme::Wss, [this](const std::string& authorization) {
                                            return platform_caller(platform, authorization);
                                          }};
         };
         auto fake = std::make_shared<Platform>();
         fake->party_service.start();
         fake->worlds.seed_examples();
         fake->worlds.on_commit([](const std::string& body) { print_line("world pushed", body); });
         fake->platform.serve_mod_library();
         fake->platform.add_run_kind_mods("torv-fake-1.0");
         fake->platform.on_analytics_batch([](const std::string& body) { print_line("analytics batch", body); });
         // A Fabric experience on the small version, for installing and playing by hand.
         FakeRevision demo{"rev-1", "Fabric Demo", "torv-fake-1.0", "fabric", FakeExperiences::demo_jars(), {}};
         fake->platform.experiences().add("exp-fabric-demo", {demo});
         // Invite codes to redeem by hand (each grants the demo; a second claim says so).
         for (const char* code : kInviteCodes)
           fake->platform.experiences().add_invite(code, "exp-fabric-demo", "rev-1");
         fake->platform.start();
         // Developer sign-in is how a person signs in to the fake platform.
         return RunningFake{
             "platform",
             {{"TORV_API_URL", fake->platform.base_url()},
              {"TORV_CLIENT_ID", FakePlatform::kClientId},
              {"TORV_EXTRA_CA_FILE", test_tls().ca_file},
              {"TORV_PARTY_WS_URL", fake->party_service.base_url()},
              {"TORV_DEV_MODE", "1"}},
             fake,
             &fake->platform.server(),
             [fake = fake.get()](const ControlSettings& s) { return control_party(fake->party_service, s); }};
       }},
      {"web_experience",
       [](const FakeWorldOptions&) {
         // A web site with a Fabric manifest for the small version (Torv itself reads no variable
         // for it: the URL is for people and tests to pass to the web experience commands).
         auto fake = std::make_shared<FakeWebExperience>();
         fake->publish("/experiences/fabric-demo.json", {"fabric-demo", "web-1", FakeExperiences::demo_jars()});
         fake->start();
         return RunningFake{"web_experience",
                            {{"TORV_FAKE_WEB_MANIFEST_URL", fake->url("/experiences/fabric-demo.json")}},
                            fake,
                            &fake->server(),
                            {}};
       }},
      {"modrinth",
       [](const FakeWorldOptions&) {
         auto fake = std::make_shared<FakeModrinth>();
         fake->seed_examples();
         return running("modrinth", fake);
       }},
      {"releases",
       [](const FakeWorldOptions&) {
         // A newer build on the stable channel, signed with a key made now: the small stand-in
         // program torv-fake-release, not the launcher, since an install replaces the file of
         // whatever asks for it (torv-command included). Without the `minisign` tool there is
         // no feed.
         if (!MinisignSigner::available())
           return RunningFake{"releases (minisign not installed)", {}, nullptr, nullptr, {}};
         auto fake = std::make_shared<FakeReleases>();
         std::ifstream in(TORV_FAKE_RELEASE_BUILD, std::ios::binary);
         std::ostringstream bytes;
         bytes << in.rdbuf();
         auto package = std::make_shared<const std::string>(bytes.str());
         fake->publish("stable", stable_release(*package));
         fake->publish("staging", FakeRelease{"99.1.0-staging", "A build on the staging channel.", *package});
         fake->start();
         RunningFake r = running("releases", fake);
         r.control = [fake = fake.get(), package](const ControlSettings& s) {
           return control_release(*fake, *package, s);
         };
         return r;
       }},
      {"crash",
       [](const FakeWorldOptions&) {
         auto fake = std::make_shared<FakeCrashService>();
         fake->on_report([](const std::string& body) { print_line("crash report", body); });
         fake->start();
         return RunningFake{"crash", {{"TORV_CRASH_DSN", fake->dsn()}}, fake, &fake->server(), {}};
       }},
  };
  return rows;
}
}  // namespace

std::vector<RunningFake> start_fake_world(const FakeWorldOptions& options) {
  std::vector<RunningFake> out;
  for (const auto& row : fake_table()) out.push_back(row.start(options));
  return out;
}

namespace {

// "<fake> <METHOD> <path> <fault>" as a reply script, or the reason it does not read.
struct RouteFault {
  std::string fake, method, path;
  ScriptedReply reply;
};

std::expected<RouteFault, std::string> read_route_fault(std::string_view text) {
  std::istringstream in{std::string(text)};
  RouteFault f;
  std::string fault, extra;
  if (!(in >> f.fake >> f.method >> f.path >> fault) || (in >> extra))
    return std::unexpected("TORV_FAKE_ROUTE: expected <fake> <METHOD> <path> <fault>, got " + std::string(text));
  auto digits = [](std::string_view v) {
    return !v.empty() && v.size() <= 7 && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (digits(fault) && fault.size() == 3) {
    f.reply.status = std::stoi(fault);
    f.reply.content_type = "application/json";
    f.reply.body = R"({"error":"fault","message":"Fault asked for by the control file"})";
  } else if (fault == "garbage") {
    f.reply.content_type = "application/json";
    f.reply.body = std::string("\x01<html>not what was asked for", 30);
  } else if (fault == "cut") {
    f.reply.route_answers = true;
    f.reply.cut_in_half = true;
  } else if (fault.starts_with("delay:") && digits(std::string_view(fault).substr(6))) {
    f.reply.route_answers = true;
    f.reply.delay = std::chrono::milliseconds(std::stoi(fault.substr(6)));
  } else {
    return std::unexpected("TORV_FAKE_ROUTE: unknown fault " + fault + " (a status, garbage, cut or delay:<ms>)");
  }
  return f;
}

}  // namespace

std::vector<std::string> FakeWorldControl::apply(std::string_view text) {
  std::vector<std::string> problems;
  ControlSettings settings;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) {
      problems.push_back("not NAME=VALUE: " + line);
      continue;
    }
    settings.emplace(line.substr(start, eq - start), line.substr(eq + 1));
  }

  for (const auto& [server, route] : scripted_) server->unscript(route.first, route.second);
  scripted_.clear();
  auto [first, last] = settings.equal_range("TORV_FAKE_ROUTE");
  for (auto it = first; it != last; ++it) {
    auto fault = read_route_fault(it->second);
    if (!fault) {
      problems.push_back(fault.error());
      continue;
    }
    auto fake = std::find_if(fakes_.begin(), fakes_.end(),
                             [&](const RunningFake& f) { return f.name == fault->fake && f.server; });
    if (fake == fakes_.end()) {
      problems.push_back("TORV_FAKE_ROUTE: no fake named " + fault->fake);
      continue;
    }
    fake->server->script(fault->method, fault->path, fault->reply);
    scripted_.push_back({fake->server, {fault->method, fault->path}});
  }
  for (auto& fake : fakes_)
    if (fake.control)
      for (auto& p : fake.control(settings)) problems.push_back(std::move(p));
  return problems;
}

}  // namespace torv::fakes
