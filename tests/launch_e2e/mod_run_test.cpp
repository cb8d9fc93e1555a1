// The first half of a mod test run against the fakes: guards, accounts, the mod library, the
// generation's instance, the mod JAR and the client's game files.

#include "core/testrun/mod_run.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/src/wiring/mod_run.hpp"
#include "core/library/iteration_store.hpp"
#include "core/sync/scan.hpp"
#include "tests/launch_e2e/mod_run_fixture.hpp"

namespace torv::testing {
namespace {

// Runs the preparation of a mod launch with the services the app itself wires up, and judges it by
// three things: the returned result, the events the fake window recorded, and what is left in the
// instance row and on disk. A successful result owns the reservation of its instance, so that
// instance stays taken until the result or its reservation is dropped. The event log keeps growing
// within a test, so it is cleared before a step whose events are counted.
class ModRunTest : public ModRunFixture {
 protected:
  // Builds the services anew from the current state on each call, so accounts, sign-in and rows
  // changed between two plays are seen by the next one.
  Result<testrun::PreparedModRun> play(const std::string& generation) {
    return testrun::prepare_mod_run(app::mod_run_services(state()), generation);
  }
  // Counts since the last `events().clear()`, not since the start of the test.
  std::size_t launch_errors() { return world->events().named("launch-error").size(); }

  // Takes services the test has already altered, such as a stubbed disk query, because the other
  // overload would build its own and lose the change.
  Result<testrun::PreparedModRun> play(const std::string& generation, const testrun::ModRunServices& svc) {
    return testrun::prepare_mod_run(svc, generation);
  }
};

// No Minecraft account is added here, so a case that passes the guards still fails, one stage
// later, at the account check. The error text therefore tells which of the two stages stopped the
// launch.
TEST_F(ModRunTest, GuardsRefuseBeforeAnyProgress) {
  add_instance("inst-a", "gen-fabric-server", 1, "SERVER");
  struct Case {
    const char* name;
    std::optional<bool> run_stopping;  // a live run of the instance, stopping or not
    // Empty means no pending_iteration row is written for the case.
    std::optional<library::IterationStatus> iteration;
    std::string text;
  } cases[] = {
      {"running", false, {}, "This mod is already running. Stop it first."},
      {"stopping", true, {}, "This mod is still shutting down. Wait a moment before launching it again."},
      {"ready fix",
       {},
       library::IterationStatus::Ready,
       "A fixed version v4 is ready. Install it before launching this mod."},
      {"pending fix",
       {},
       library::IterationStatus::Pending,
       "Quillory is already generating v4 for this mod. Wait for the fix to finish before launching again."},
      {"processing fix",
       {},
       library::IterationStatus::Processing,
       "Quillory is already generating v4 for this mod. Wait for the fix to finish before launching again."},
      // These let the launch on to the account check.
      {"failed fix", {}, library::IterationStatus::Failed, launch::kNoAccountMessage},
      {"applied fix", {}, library::IterationStatus::Applied, launch::kNoAccountMessage},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world->events().clear();
    // Declared outside the `if` so that the reservation and its handle stay alive while `play`
    // runs further down.
    std::optional<run::RunReservation> held;
    std::shared_ptr<run::RunHandle> handle;
    if (c.run_stopping) {
      held.emplace(std::move(*state().runs->reserve_launch("inst-a")));
      handle = held->attach(runtime::CancellationToken{}, 1);
      // The run stays registered after the stop request, so the instance is still refused, but
      // with the "still shutting down" text instead of "already running".
      if (*c.run_stopping) state().runs->request_run_stop("inst-a");
    }
    const std::string iteration_id = "it-" + std::to_string(++n);
    if (c.iteration) {
      ASSERT_TRUE(db([&](state::Connection& conn) -> Result<void> {
        // The row is inserted first and then moved to the status under test. The 4 passed here is
        // the version the refusal texts name as "v4".
        TORV_TRY_VOID(library::insert_pending_iteration(
            conn, {iteration_id, "inst-a", "gen-fabric-server", 1, 4, std::nullopt, std::nullopt}));
        return library::update_iteration_status(conn, iteration_id, *c.iteration, std::nullopt, 1);
      }));
    }
    auto r = play("gen-fabric-server");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.text);
    EXPECT_EQ(launch_errors(), 1u);
    // A guard refusal still raises its launch-error but shows no progress. The failed and applied
    // cases are left out because the account check has reported its step by then.
    if (c.text != launch::kNoAccountMessage) {
      EXPECT_TRUE(world->progress_steps().empty());
    }
    // The attached run belongs to the test, not to the refused launch, so the test takes it out
    // itself. Otherwise the check that the instance is free would fail and the next case would
    // meet a live run.
    if (handle) state().runs->remove_run("inst-a", handle);
    // All cases share inst-a, so a leftover row, say a Ready one, could refuse a later case with
    // the wrong text.
    if (c.iteration) {
      ASSERT_TRUE(db([&](state::Connection& conn) {
        return conn.execute("DELETE FROM pending_iteration WHERE id = ?1", iteration_id);
      }));
    }
    // A refused or failed launch leaves the instance free.
    EXPECT_FALSE(state().runs->contains("inst-a"));
  }
}

// Walks the checks in order: platform sign-in, then the Minecraft account, then the mod lookup.
// The exact progress lists show how far each attempt came.
TEST_F(ModRunTest, AccountsAndModLookupFailWithTheirTexts) {
  // Signed out of the platform: refused right after the first account line.
  world->add_offline_account();
  // The offline account is already there, so the missing platform sign-in is the one thing that
  // can refuse this launch.
  sign_out();
  // Reading the names also empties the list, which is why the exact comparison after the play can
  // expect a single "play_clicked".
  world->analytics_names();  // start-up's own events
  auto r = play("gen-fabric-client");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), auth::kNotSignedInToQuillory);
  EXPECT_EQ(world->progress_details(), std::vector<std::string>{"Checking accounts..."});
  EXPECT_EQ(world->analytics_names(), std::vector<std::string>{"play_clicked"});

  sign_in();
  struct Case {
    const char* generation;
    std::string text;
    // A mod for another game is refused without a launch-error event, while an unknown mod raises
    // one, although both fail at the same step.
    std::size_t errors;
  } cases[] = {
      {"gen-other-game", testrun::kOnlyMinecraftMods, 0},
      {"gen-nowhere", "Mod gen-nowhere not found", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.generation);
    world->events().clear();
    r = play(c.generation);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.text);
    EXPECT_EQ(launch_errors(), c.errors);
    // Both cases pass the account step and stop in the mod lookup, so no line about the JAR
    // follows.
    EXPECT_EQ(
        world->progress_details(),
        (std::vector<std::string>{"Checking accounts...", "Using offline profile Steve...", "Fetching mod info..."}));
  }
}

// One instance goes through three plays: the first creates it and downloads the JAR, the second is
// refused while the first result is alive, and the third reuses both the instance and the JAR.
TEST_F(ModRunTest, FirstPlayCreatesTheInstanceAndHoldsItUntilDropped) {
  world->add_offline_account();
  platform.set_artifact_digests(true);
  auto first = play("gen-fabric-client");
  ASSERT_TRUE(first) << first.error().display();
  const std::string id = first->instance.id;
  EXPECT_EQ(first->instance.mod_side, "CLIENT");
  EXPECT_FALSE(first->plugin);
  EXPECT_FALSE(first->server_side);
  EXPECT_EQ(first->memory_mb, launch::kDefaultMaxHeapMb);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(first->instance.instance_dir) / ".minecraft" / "mods" /
                                      "fabric-client-v1.jar"));
  auto details = world->progress_details();
  // Must be fatal, since the comparison below takes five elements from the front and would run
  // past the end of a shorter list.
  ASSERT_GE(details.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(details.begin(), details.begin() + 5),
            (std::vector<std::string>{"Checking accounts...", "Using offline profile Steve...", "Fetching mod info...",
                                      "Resolving latest mod JAR...", "Downloading mod JAR..."}));
  // Preparation ends with the libraries and starts no game, which is why the row still says
  // Launching here.
  EXPECT_EQ(world->progress_steps().back(), "libraries");
  EXPECT_EQ(instance_row(id)->status, run::InstanceStatus::Launching);

  // While the first launch holds the instance, a second one is refused.
  auto second = play("gen-fabric-client");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(), "This mod is already running. Stop it first.");

  // Dropping the reservation alone frees the instance; the rest of `first` stays usable. Without
  // this the third play would be refused like the second.
  first->reservation.reset();
  EXPECT_FALSE(state().runs->contains(id));
  world->events().clear();
  auto again = play("gen-fabric-client");
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->instance.id, id);
  auto steps = world->progress_details();
  EXPECT_NE(std::find(steps.begin(), steps.end(), "Instance ready"), steps.end());
  // The stored version already matches the latest one and the JAR is in place, so nothing is
  // fetched again.
  EXPECT_EQ(std::find(steps.begin(), steps.end(), "Downloading mod JAR..."), steps.end());
}

// A side missing from the row is filled in from the mod, while a stored side is kept exactly as
// written. The kind of run is then decided from the side in the row, not from the mod's own.
TEST_F(ModRunTest, ExistingInstanceTakesTheModSideAndTheRunKindFollowsIt) {
  world->add_offline_account();
  struct Case {
    const char* generation;
    // For gen-neoforge nothing is stored, so the row becomes "BOTH" and the run is server-side.
    // For gen-fabric-server the stored "server" is kept in lower case and does not make the run
    // server-side.
    std::optional<std::string> stored_side;
    const char* loader;
    std::optional<std::string> side_after;
    // The paper case shows that the two flags are separate: it is a plugin run, yet with the side
    // CLIENT it is not a server-side one.
    bool plugin, server_side;
  } cases[] = {
      {"gen-neoforge", std::nullopt, "neoforge", "BOTH", false, true},
      {"gen-fabric-server", "server", "fabric", "server", false, false},
      {"gen-paper", "CLIENT", "paper", "CLIENT", true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.generation);
    const std::string id = "inst-" + std::to_string(++n);
    add_instance(id, c.generation, 1, c.stored_side, c.loader);
    auto r = play(c.generation);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->instance.id, id);
    EXPECT_EQ(r->plugin, c.plugin);
    EXPECT_EQ(r->server_side, c.server_side);
    EXPECT_EQ(instance_row(id)->mod_side, c.side_after);
  }
}

// Covers the JAR fetched for a new instance and the one fetched to update an existing instance,
// since the digest has to be checked on both.
TEST_F(ModRunTest, WrongDigestIsRefusedOnBothPaths) {
  world->add_offline_account();
  platform.set_artifact_digests(true, /*wrong_sha256=*/true);
  auto first = play("gen-fabric-client");
  ASSERT_FALSE(first);
  EXPECT_EQ(launch_errors(), 1u);

  // An existing instance on an older version downloads the new JAR: refused just the same, and
  // the stored version stays.
  auto dir = add_instance("inst-old", "gen-neoforge", 0, "BOTH", "neoforge");
  world->events().clear();
  auto refresh = play("gen-neoforge");
  ASSERT_FALSE(refresh);
  EXPECT_EQ(launch_errors(), 1u);
  // The version may move on only after a good download. A row already at 1 would make the next
  // launch treat the refused JAR as installed.
  EXPECT_EQ(instance_row("inst-old")->mod_version, 0);
  // The refused bytes must not stay under the final name, where a later launch could find them and
  // take them for the installed JAR.
  EXPECT_FALSE(std::filesystem::exists(dir / ".minecraft" / "mods" / "neoforge-v1.jar"));
}

// Calls the JAR step directly, without accounts or the mod lookup. What it does depends on the
// stored version, the resolved version and whether the file exists.
TEST_F(ModRunTest, ModJarStepFollowsTheVersion) {
  struct Case {
    const char* name;
    std::int32_t stored;
    // Empty stands for a launch that could not resolve a latest version; the stored version and
    // the present JAR are then kept.
    std::optional<std::int32_t> resolved;
    bool jar_present;
    bool downloads;  // a fresh copy arrives
    // Replacing a missing JAR of the same version is silent; the download line appears for a
    // version change. So stored 1, resolved 1 and no file gives a download without progress, while
    // stored 0 and resolved 1 gives both.
    bool progress;
    std::int32_t version_after;
  } cases[] = {
      {"unchanged and present", 1, 1, true, false, false, 1},
      {"unchanged but missing", 1, 1, false, true, false, 1},
      {"no resolved version", 1, std::nullopt, true, false, false, 1},
      {"new version", 0, 1, true, true, true, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "jar-" + std::to_string(++n);
    auto dir = add_instance(id, "gen-fabric-server", c.stored, "SERVER");
    auto mods = dir / ".minecraft" / "mods";
    std::filesystem::create_directories(dir / "server" / "mods");
    std::filesystem::create_directories(dir / "server" / "plugins");
    // Old copies are planted in the client's and the server's mods folders so that the clean-up
    // has something to remove in both places.
    std::ofstream(dir / "server" / "mods" / "fabric-server-v0.jar") << "old";
    std::ofstream(mods / "fabric-server-v0.jar") << "old";
    // The body marks the file as the one that was there before. If it still reads "kept"
    // afterwards, nothing was downloaded over it.
    if (c.jar_present) std::ofstream(mods / "fabric-server-v1.jar") << "kept";
    world->events().clear();
    auto inst = instance_row(id);
    ASSERT_TRUE(inst);
    library::DownloadResponse download{platform.storage_url("jars/gen-fabric-server/fabric-server-v1.jar"),
                                       "fabric-server-v1.jar", std::nullopt, std::nullopt, 300};
    auto r = testrun::install_mod_for_run(app::mod_run_services(state()), c.resolved, *inst, download);
    ASSERT_TRUE(r) << r.error().display();
    std::ifstream in(mods / "fabric-server-v1.jar");
    std::string body((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(body, c.downloads ? "jar of fabric-server version 1" : "kept");
    // The older JAR goes even when the version is unchanged, since two versions of one mod must
    // not sit side by side in the folder.
    EXPECT_FALSE(std::filesystem::exists(mods / "fabric-server-v0.jar"));
    // The current JAR is copied into both server folders whatever the case, even when the client's
    // copy did not change.
    for (const char* folder : {"mods", "plugins"}) {
      EXPECT_TRUE(std::filesystem::exists(dir / "server" / folder / "fabric-server-v1.jar")) << folder;
      EXPECT_FALSE(std::filesystem::exists(dir / "server" / folder / "fabric-server-v0.jar")) << folder;
    }
    EXPECT_EQ(world->progress_details().empty(), !c.progress);
    if (c.progress) {
      EXPECT_EQ(world->progress_details().front(), "Downloading latest mod JAR (v1)...");
    }
    // The step updates the instance it was handed as well as the stored row, so the caller can go
    // on with `inst` without reading it again.
    EXPECT_EQ(inst->mod_version, c.version_after);
    EXPECT_EQ(instance_row(id)->mod_version, c.version_after);
  }
}

// The same instance is played twice, and between the plays the world's lease is handed to another
// device. The first play shows that nothing else stands in the way.
TEST_F(ModRunTest, WorldLeasedElsewhereStopsTheLaunch) {
  world->add_offline_account();
  auto dir = add_instance("inst-w", "gen-fabric-server", 1, "SERVER");
  std::filesystem::create_directories(dir / ".minecraft" / "saves" / "Meadow");
  std::ofstream(dir / ".minecraft" / "saves" / "Meadow" / "level.dat") << "lvl";
  // The first launch leases the world for this device and goes on.
  auto first = play("gen-fabric-server");
  ASSERT_TRUE(first) << first.error().display();
  // Without this the second play would be refused as already running and never get as far as the
  // lease.
  first->reservation.reset();
  // The lease is kept under the world's id, not its folder name, so the id is read back with a
  // scan.
  auto rows = sync::scan_local_worlds(*state().db, *instance_row("inst-w"));
  ASSERT_TRUE(rows && rows->size() == 1u);
  worlds->set_lease(rows->front().id, fakes::FakeWorlds::Lease{"other-device", "Laptop", 4'000'000'000});

  world->events().clear();
  auto r = play("gen-fabric-server");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "World \"Meadow\" is currently being played on another device");
  // The window gets a conflict event of its own in addition to the usual launch-error.
  EXPECT_EQ(world->events().named("world-sync-conflict").size(), 1u);
  EXPECT_EQ(launch_errors(), 1u);
  // The first play left the row at Launching, so Stopped here was written by the refused launch.
  EXPECT_EQ(status_of("inst-w"), run::InstanceStatus::Stopped);
  // Nothing past the sync ran.
  auto steps = world->progress_steps();
  EXPECT_EQ(std::find(steps.begin(), steps.end(), "java"), steps.end());
  EXPECT_FALSE(state().runs->contains("inst-w"));
}

TEST_F(ModRunTest, GameFileFailuresEndTheLaunchWithTheirStatus) {
  world->add_offline_account();
  add_instance("inst-p", "gen-neoforge", 1, "BOTH", "neoforge");

  // Two blockers (no disk, and a Java that does not answer in time): one launch-error each,
  // the first one's title as the failure, and the instance stopped. The runtime is installed
  // first: an install under a bound of 0 would never keep it.
  ASSERT_TRUE(world->app->call("install_java", R"({"majorVersion":8})").starts_with("ok:"));
  auto svc = app::mod_run_services(state());
  // Replaces the real disk query, so the space check fails on any machine, however much room it
  // has.
  svc.ctx.preflight.volume_query = [](const std::filesystem::path&) -> Result<preflight::VolumeSpace> {
    return preflight::VolumeSpace{1, 1 << 30, 4096};
  };
  // No Java process can answer within zero milliseconds, which gives the second blocker.
  svc.ctx.preflight.java_timeout = std::chrono::milliseconds(0);
  auto blocked = play("gen-neoforge", svc);
  ASSERT_FALSE(blocked);
  auto errors = world->events().named("launch-error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(blocked.error().display(), nlohmann::json::parse(errors.front().payload).at("title"));
  // Different payloads show two separate blockers, not one reported twice.
  EXPECT_NE(errors.front().payload, errors.back().payload);
  EXPECT_EQ(world->progress_steps().back(), "preflight");
  EXPECT_EQ(status_of("inst-p"), run::InstanceStatus::Stopped);
  EXPECT_FALSE(state().runs->contains("inst-p"));

  // A version the game's list does not have: named, and the instance is left launching.
  ASSERT_TRUE(db([](state::Connection& c) {
    return c.execute("UPDATE instance SET mc_version = '0.0-missing' WHERE id = 'inst-p'");
  }));
  world->events().clear();
  // Uses freshly built services, so the stubbed disk query and the zero timeout are gone and the
  // launch gets past the checks to the version list.
  auto missing = play("gen-neoforge");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "MC version 0.0-missing not found");
  EXPECT_EQ(launch_errors(), 1u);
  EXPECT_EQ(world->progress_steps().back(), "manifest");
  // Unlike a preflight block, a failed version lookup does not set the row to Stopped.
  EXPECT_EQ(status_of("inst-p"), run::InstanceStatus::Launching);
}

}  // namespace
}  // namespace torv::testing
