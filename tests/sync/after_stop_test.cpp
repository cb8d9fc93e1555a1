// The world sync at the end of a mod test run: which worlds are pushed and released, and the log
// lines that explain what was not done.
#include "core/sync/after_stop.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "core/state/settings.hpp"
#include "core/sync/device.hpp"
#include "core/sync/lease.hpp"
#include "core/sync/scan.hpp"
#include "tests/state/state_test_support.hpp"
#include "tests/sync/sync_support.hpp"

using namespace torv;
using namespace torv::sync_testing;

namespace {

struct AfterStop : ::testing::Test {
  SyncFixture f;
  sync::SyncServices s = f.services();
  instance::InstanceRecord inst = f.add_instance("i1");
  torv::state::testing::CapturedLog log;
  int token_calls = 0;
  bool signed_in = true;

  void run() {
    sync::sync_worlds_after_stop(
        s,
        [&]() -> Result<std::string> {
          ++token_calls;
          if (!signed_in)
            return fail(CoreError::auth("Not signed in to Quillory. Please sign in again.").without_prefix());
          return f.token;
        },
        inst);
  }
  // The "[sync] " lines logged since the last forget_lines().
  std::vector<std::string> sync_lines() {
    std::vector<std::string> out;
    auto all = log.messages();
    for (std::size_t i = seen; i < all.size(); ++i)
      if (all[i].rfind("[sync] ", 0) == 0) out.push_back(all[i]);
    return out;
  }
  void forget_lines() { seen = log.messages().size(); }
  std::size_t seen = 0;
  // The world ids by folder, as the scan gives them; each leased by this device.
  std::map<std::string, std::string> leased_worlds() {
    auto rows = sync::scan_local_worlds(*f.db, inst);
    auto device = f.sql([](state::Connection& c) { return state::device_id(c); });
    std::map<std::string, std::string> ids;
    for (const auto& w : *rows) {
      ids[w.folder_name] = w.id;
      EXPECT_TRUE(sync::acquire_and_store_lease(s, w.id, *device, "Desk", f.token));
    }
    return ids;
  }
};

TEST_F(AfterStop, PushesAndReleasesEverySyncedWorldWhateverThePushGives) {
  make_world(inst, "Alpha");
  make_world(inst, "Beta");
  make_world(inst, "Gamma");
  auto ids = leased_worlds();
  ASSERT_TRUE(f.sql([&](state::Connection& c) {
    return c.execute("UPDATE world SET sync_enabled = 0 WHERE id = ?1", ids["Gamma"]);
  }));

  // The platform refuses the uploads: each failure is a line, the leases still go.
  f.worlds.script("request_world_upload", fakes::ScriptedReply{500, R"({"error":"down"})", "application/json"});
  run();
  auto lines = sync_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("[sync] push world " + ids["Alpha"] + " failed: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("[sync] push world " + ids["Beta"] + " failed: ", 0), 0u) << lines[1];
  EXPECT_FALSE(f.worlds.world(ids["Alpha"])->lease);
  EXPECT_FALSE(f.worlds.world(ids["Beta"])->lease);
  // A world that does not sync is neither pushed nor released.
  EXPECT_TRUE(f.worlds.world(ids["Gamma"])->lease);

  f.worlds.script("request_world_upload", std::nullopt);
  forget_lines();
  run();
  EXPECT_EQ(sync_lines(), (std::vector<std::string>{
                              "[sync] pushed world Alpha (" + ids["Alpha"] + ") version=Some(1)",
                              "[sync] pushed world Beta (" + ids["Beta"] + ") version=Some(1)",
                          }));
  EXPECT_EQ(f.worlds.world(ids["Alpha"])->versions.size(), 1u);
  EXPECT_TRUE(f.worlds.world(ids["Gamma"])->versions.empty());

  // Nothing changed since: no new version, logged with the current one.
  forget_lines();
  run();
  EXPECT_EQ(sync_lines().front(), "[sync] pushed world Alpha (" + ids["Alpha"] + ") version=Some(1)");
  EXPECT_EQ(f.worlds.world(ids["Alpha"])->versions.size(), 1u);
}

// A push that fails after a run ends its progress with the `error` phase and the failure's text,
// the same text the log line gives, whichever request failed; the next world still goes on.
TEST_F(AfterStop, AFailedPushEndsItsProgressWithTheFailuresText) {
  make_world(inst, "Alpha");
  make_world(inst, "Beta");
  auto ids = leased_worlds();
  for (const char* op : {"request_world_upload", "commit_world_upload"}) {
    SCOPED_TRACE(op);
    f.worlds.script(op, fakes::ScriptedReply{500, R"({"error":"down"})", "application/json"});
    f.events.clear();
    forget_lines();
    run();
    f.worlds.script(op, std::nullopt);
    std::map<std::string, nlohmann::json> last;  // the last report of each world
    for (const auto& e : f.events.named("world-sync-progress")) {
      auto p = nlohmann::json::parse(e.payload);
      last[p["world_id"].get<std::string>()] = p;
    }
    auto lines = sync_lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& [folder, line] : {std::pair{"Alpha", lines[0]}, std::pair{"Beta", lines[1]}}) {
      const std::string prefix = "[sync] push world " + ids[folder] + " failed: ";
      ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
      const auto& report = last[ids[folder]];
      EXPECT_EQ(report.value("phase", ""), "error") << report.dump();
      EXPECT_EQ(report.value("message", nlohmann::json()), nlohmann::json(line.substr(prefix.size()))) << report.dump();
    }
  }
}

TEST_F(AfterStop, SwitchedOffOrSignedOutDoesNothing) {
  make_world(inst, "Alpha");
  auto ids = leased_worlds();
  f.platform.server().clear_log();

  // Any value but "0" lets it run; "0" asks for no token at all.
  ASSERT_TRUE(f.sql([](state::Connection& c) { return state::write_setting(c, "cloud_sync_enabled", "0"); }));
  run();
  EXPECT_EQ(token_calls, 0);
  EXPECT_TRUE(f.platform.server().requests().empty());

  ASSERT_TRUE(f.sql([](state::Connection& c) { return state::write_setting(c, "cloud_sync_enabled", "false"); }));
  signed_in = false;
  run();
  EXPECT_EQ(token_calls, 1);
  EXPECT_EQ(sync_lines(), std::vector<std::string>{"[sync] post-stop skipped: not signed in"});
  EXPECT_TRUE(f.platform.server().requests().empty());
  EXPECT_TRUE(f.worlds.world(ids["Alpha"])->lease);
}

}  // namespace
