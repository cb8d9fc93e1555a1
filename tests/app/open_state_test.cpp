// Opening the application state: which crash reporter the state keeps, and what killed work left
// that the start clears.
#include "app/src/wiring/open_state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/analytics/crash_reporting.hpp"
#include "core/instance/store.hpp"
#include "core/jre/installations.hpp"
#include "core/log/censor.hpp"
#include "core/os/owner.hpp"
#include "core/profile/store.hpp"
#include "core/sync/local.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

using namespace torv;

namespace {
// A key the reporter accepts (plain http, as it is loopback); nothing is sent in these tests.
constexpr const char* kLoopbackDsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1:9/1";
}  // namespace

// Start-up starts its reporter before anything else and hands it in: the state keeps that one and
// starts none of its own (the configuration's key would give a second, with a sender thread of
// its own). A tool that hands in none gets the reporter of its configuration's key.
TEST(OpenAppState, KeepsTheCrashReporterItIsGivenAndStartsOneOnlyWithoutIt) {
  struct Case {
    const char* name;
    bool hand_in;
    const char* dsn;
    bool active;
  };
  const Case cases[] = {
      {"handed in, the configuration has a key", true, kLoopbackDsn, false},
      {"none handed in, a key", false, kLoopbackDsn, true},
      {"none handed in, no key", false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    torv::testing::TempDir tmp;
    runtime::Runtime rt{2, 1};
    runtime::RecordingEventSink events;
    app::AppConfig config;
    config.hosts.crash_dsn = c.dsn;
    std::shared_ptr<analytics::CrashReporter> given;
    if (c.hand_in) given = analytics::start_crash_reporting("", analytics::kReleaseName, log::censor_log_line);
    auto state = app::open_app_state(tmp.path(), config, rt, events, nullptr, given);
    ASSERT_TRUE(state) << state.error().display();
    const auto& kept = (*state)->telemetry.crash_reporter;
    ASSERT_TRUE(kept);
    if (given) {
      EXPECT_EQ(kept, given);
    }
    EXPECT_EQ(kept->active(), c.active);
    EXPECT_EQ(kept->release(), analytics::kReleaseName);
    kept->close(std::chrono::milliseconds(0));
  }
}

namespace {

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void write_runtime(const std::filesystem::path& runtime, bool with_bin_java) {
  torv::testing::write_file(runtime / "release", "JAVA_VERSION=\"v\"\n");
  if (!with_bin_java) return;
  torv::testing::write_file(runtime / "bin/java", "#!/bin/sh\nexit 0\n");
  ::chmod((runtime / "bin/java").c_str(), 0755);
}

}  // namespace

// What kills left in a data folder, with nothing run after them, is cleared by the next start:
// a killed import's copies in a profile's mods folder, a killed apply's bundle in the cache
// folder, a runtime a killed install put in place without its row (recorded with its bin/java,
// removed when that is gone), and the half-written records of killed pulls and installs. What a
// live process has under way, and names chosen outside, stay.
TEST(OpenAppState, AStartClearsWhatKilledImportsAppliesAndJavaInstallsLeft) {
  namespace fs = std::filesystem;
  using torv::testing::write_file;
  torv::testing::TempDir tmp;
  runtime::Runtime rt{2, 1};
  runtime::RecordingEventSink events;
  const app::AppConfig config;
  const std::string gone = torv::testing::instance_tag(torv::testing::ended_process_id(), 1) + "-5e6f7a8b-00000000";
  const std::string live = os::own_owner_tag();
  fs::path mods;
  instance::InstanceRecord inst;
  inst.id = "i1";
  inst.name = inst.mod_name = "Run";
  inst.generation_id = "gen-1";
  inst.mc_version = "1.21.1";
  inst.instance_dir = (tmp / "instances/i1").string();
  {
    auto first = app::open_app_state(tmp.path(), config, rt, events);
    ASSERT_TRUE(first) << first.error().display();
    auto made = (*first)->db->with([&](state::Connection& c) {
      return profile::insert_profile(c, tmp / "profiles", "Mods", "1.21.1", profile::LoaderKind::Fabric, std::nullopt);
    });
    ASSERT_TRUE(made) << made.error().display();
    mods = fs::path(made->game_dir) / "mods";
    ASSERT_TRUE((*first)->db->with([&](state::Connection& c) { return instance::upsert_instance(c, inst); }));
    (*first)->telemetry.crash_reporter->close(std::chrono::milliseconds(0));
  }
  const std::string killed_copy = ".torv-import-" + gone + "-5-0.part";
  const std::string live_copy = ".torv-import-" + live + "-5-0.part";
  const std::string lookalike = ".torv-import-999999-1-00000000-fabric-api.jar." + live + ".part";
  for (const auto& name : {killed_copy, live_copy, lookalike}) write_file(mods / name, "a jar's bytes");
  write_file(mods / "a.jar", "a mod");
  const std::string killed_bundle = "party-p-1-d-1." + gone + ".zip";
  const std::string live_bundle = "party-p-1-d-2." + live + ".zip";
  for (const auto& name : {killed_bundle, live_bundle}) write_file(tmp / "cache" / name, "a bundle");
  const fs::path java = tmp / "java";
  const auto record = [&](const std::string& major, const std::string& folder) {
    write_file(java / (".java-record-" + gone + "." + major),
               R"({"id":"killed-)" + major + R"(","major_version":)" + major +
                   R"(,"full_version":"v","vendor":"adoptium","arch":"x64","os":"linux","install_path":")" +
                   (java / folder).string() + R"(","java_executable":")" + (java / folder / "bin/java").string() +
                   R"("})");
  };
  record("17", "jdk-17");
  write_runtime(java / "jdk-17", true);
  record("21", "jdk-21");
  write_runtime(java / "jdk-21", false);
  // Records whose writer was killed before it renamed them into place, beside one being written.
  const fs::path saves = sync::saves_dir(inst);
  const std::string live_pull_temp = "..pull-record-" + live + ".w-1." + live + ".0.tmp";
  const std::string live_java_temp = "..java-record-" + live + ".21." + live + ".0.tmp";
  for (const auto& name : {"..pull-record-" + gone + ".w-1." + gone + ".3.tmp", live_pull_temp})
    write_file(saves / name, "{\"world_id\":");
  for (const auto& name : {"..java-record-" + gone + ".17." + gone + ".3.tmp", live_java_temp})
    write_file(java / name, "{\"id\":");

  auto again = app::open_app_state(tmp.path(), config, rt, events);
  ASSERT_TRUE(again) << again.error().display();
  std::vector<std::string> kept_mods{live_copy, lookalike, "a.jar"};
  std::sort(kept_mods.begin(), kept_mods.end());
  EXPECT_EQ(names_in(mods), kept_mods);
  std::vector<std::string> bundles;
  for (const auto& name : names_in(tmp / "cache"))
    if (name.starts_with("party-")) bundles.push_back(name);
  EXPECT_EQ(bundles, std::vector<std::string>{live_bundle});
  EXPECT_EQ(names_in(java), (std::vector<std::string>{live_java_temp, "jdk-17"}));
  EXPECT_EQ(names_in(saves), std::vector<std::string>{live_pull_temp});
  auto rows = (*again)->db->with([](state::Connection& c) { return jre::select_java_installations(c); });
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].id, "killed-17");
  EXPECT_EQ((*rows)[0].install_path, (java / "jdk-17").string());
  (*again)->telemetry.crash_reporter->close(std::chrono::milliseconds(0));
}
