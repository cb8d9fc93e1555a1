// Two processes on one data folder, as the window and torv-command are: while a key's lock file
// is held by another process (here the test itself, as the window would hold it), torv-command's
// operation on that key waits and leaves the user's folder as it is, and once the lock is let go
// the operation runs to its end. And processes in sandboxes with pid namespaces of their own,
// where every start runs as the same pid: what one leaves is told from what another is writing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/experiences/install.hpp"
#include "core/instance/store.hpp"
#include "core/jre/installations.hpp"
#include "core/mods/services.hpp"
#include "core/process/process.hpp"
#include "core/sync/services.hpp"
#include "tests/fakes/adoptium/fake_adoptium.hpp"
#include "tests/fakes/kit/archive_builder.hpp"
#include "tests/fakes/platform/experiences.hpp"
#include "tests/fakes/platform/fake_platform.hpp"
#include "tests/fakes/platform/worlds.hpp"
#include "tests/support/file_locks.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"
#include "tests/sync/sync_support.hpp"

namespace torv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::size_t entries_in(const fs::path& dir) {
  std::error_code ec;
  std::size_t n = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

constexpr const char* kUnshare = "/usr/bin/unshare";

// The names in `dir`, in order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The life lock files of `locks`, the processes' own.
std::vector<fs::path> life_lock_files(const fs::path& locks) {
  std::vector<fs::path> out;
  for (const auto& name : names_in(locks))
    if (name.starts_with("process.")) out.push_back(locks / name);
  return out;
}

bool lock_free(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

struct SharedDataFolder : ::testing::Test {
  fakes::FakePlatform platform;
  fakes::FakeWorlds worlds{platform};
  fakes::FakeAdoptium adoptium;
  TempDir dir;
  fs::path data;           // the data folder of the operation under test
  std::string profile_id;  // the profile the mods case made

  void SetUp() override {
    platform.start();
    adoptium.start();
  }

  std::vector<std::string> env() const {
    return {"TORV_DEV_MODE=1", "TORV_API_URL=" + platform.base_url(), "TORV_ADOPTIUM_URL=" + adoptium.base_url(),
            "TORV_LOG=info"};
  }
  // One command run to its end; its answer.
  json command(const std::string& name, const json& args) {
    auto r = run_program(built_binary("torv-command").string(), {data.string(), name, args.dump()}, env(), 120);
    EXPECT_EQ(r.exit_code, 0) << name << ": " << r.err;
    return json::parse(r.out, nullptr, false);
  }

  // A process started in the background with that environment, its output collected.
  Result<process::Child> start(const std::string& program, std::vector<std::string> args) const {
    process::Command cmd;
    cmd.program = program;
    cmd.args = std::move(args);
    for (const auto& pair : env()) {
      const auto eq = pair.find('=');
      cmd.env.set.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    }
    cmd.stdout_handling = process::OutputHandling::collect();
    cmd.stderr_handling = process::OutputHandling::collect();
    return process::Child::spawn(cmd);
  }

  // The arguments of unshare for torv-command in a sandbox: user and pid namespaces of its own in
  // which it runs as pid 1, with a /proc of its namespace (`own_proc`) or the one it started with.
  // It ends with unshare.
  std::vector<std::string> sandboxed(bool own_proc, const std::string& name, const json& args) const {
    std::vector<std::string> a = {"-Urpf", "--kill-child"};
    if (own_proc) a.emplace_back("--mount-proc");
    a.insert(a.end(), {built_binary("torv-command").string(), data.string(), name, args.dump()});
    return a;
  }
  // Whether this machine makes such sandboxes.
  static bool sandboxes_work(bool own_proc) {
    if (!fs::exists(kUnshare)) return false;
    std::vector<std::string> a = {"-Urpf"};
    if (own_proc) a.emplace_back("--mount-proc");
    a.emplace_back("/bin/true");
    return run_program(kUnshare, a, {}, 30).exit_code == 0;
  }
  RunResult sandboxed_command(bool own_proc, const std::string& name, const json& args) {
    return run_program(kUnshare, sandboxed(own_proc, name, args), env(), 120);
  }
  // Instance i1 and a cloud world "cloud-1" for it (folder Meadow); the world's lock file.
  fs::path seed_cloud_world() {
    const auto r = sync_testing::make_instance("i1", data / "instances" / "i1");
    auto db = migrated_database_file(data);
    EXPECT_TRUE(db->with([&](state::Connection& c) { return instance::upsert_instance(c, r); }));
    worlds.seed_world("cloud-1", "Meadow Cloud", utf8_flagged_zip({{"level.dat", "cloud level"}}),
                      fakes::FakeWorlds::manifest_for("Meadow", "Meadow Cloud"), 5);
    return sync::world_locks(data).file_of("cloud-1");
  }
  static json pull_args() { return json{{"args", {{"world_id", "cloud-1"}, {"target_instance_id", "i1"}}}}; }
  // A sandboxed pull of cloud-1 held halfway through the world's download (the storage stops
  // sending until it is told otherwise), once its temporary zip stands.
  Result<process::Child> pull_held_in_download(bool own_proc) {
    fakes::ScriptedReply stalled{200, std::string(4096, 'z'), "application/zip", {}};
    stalled.stall_at = 2048;
    stalled.stall_for = std::chrono::minutes(10);
    platform.script_storage_reply(stalled);
    TORV_TRY(auto child, start(kUnshare, sandboxed(own_proc, "pull_cloud_world", pull_args())));
    EXPECT_TRUE(eventually([&] { return !names_in(data / "tmp").empty() || child.try_wait().has_value(); }));
    EXPECT_FALSE(child.try_wait().has_value()) << child.take_stderr();
    return child;
  }
  // Kills a held pull; returns once the kernel has let go of its locks.
  void kill_held(process::Child& child) {
    (void)child.kill();
    EXPECT_TRUE(eventually([&] {
      const auto files = life_lock_files(data / "locks");
      return std::all_of(files.begin(), files.end(), lock_free);
    }));
    platform.script_storage_reply(std::nullopt);
  }
  std::string pulled_level() const { return read_file(data / "instances/i1/.minecraft/saves/Meadow/level.dat"); }
};

// What one operation needs, the key it locks and how its folder looks before and after.
struct Operation {
  const char* name;
  std::function<fs::path(SharedDataFolder&)> prepare;  // returns the key's lock file
  std::function<std::pair<std::string, json>(SharedDataFolder&)> command;
  std::function<bool(SharedDataFolder&)> untouched;
  std::function<bool(SharedDataFolder&)> done;
};

const Operation kOperations[] = {
    {"pull of a cloud world", [](SharedDataFolder& t) { return t.seed_cloud_world(); },
     [](SharedDataFolder&) {
       return std::pair{std::string("pull_cloud_world"), SharedDataFolder::pull_args()};
     },
     [](SharedDataFolder& t) { return !fs::exists(t.data / "instances/i1/.minecraft/saves/Meadow"); },
     [](SharedDataFolder& t) { return t.pulled_level() == "cloud level"; }},
    {"toggle of a profile's local mod",
     [](SharedDataFolder& t) {
       auto made =
           t.command("create_profile", {{"name", "Mods"}, {"mcVersion", "torv-fake-1.0"}, {"loader", "fabric"}});
       t.profile_id = made.value("id", "");
       write_file(t.data / "profiles" / t.profile_id / ".minecraft/mods/a.jar", "jar");
       return mods::profile_mods_locks(t.data).file_of(t.profile_id);
     },
     [](SharedDataFolder& t) {
       return std::pair{std::string("toggle_local_profile_mod"),
                        json{{"profileId", t.profile_id}, {"fileName", "a.jar"}}};
     },
     [](SharedDataFolder& t) {
       const fs::path mods = t.data / "profiles" / t.profile_id / ".minecraft/mods";
       return fs::exists(mods / "a.jar") && !fs::exists(mods / "a.jar.disabled");
     },
     [](SharedDataFolder& t) {
       const fs::path mods = t.data / "profiles" / t.profile_id / ".minecraft/mods";
       return !fs::exists(mods / "a.jar") && fs::exists(mods / "a.jar.disabled");
     }},
    {"install of a Java major", [](SharedDataFolder& t) { return jre::java_install_locks(t.data).file_of("17"); },
     [](SharedDataFolder&) {
       return std::pair{std::string("install_java"), json{{"majorVersion", 17}}};
     },
     [](SharedDataFolder& t) { return entries_in(t.data / "java") == 0; },
     [](SharedDataFolder& t) {
       for (const auto& e : fs::directory_iterator(t.data / "java"))
         if (::access((e.path() / "bin/java").c_str(), X_OK) == 0) return true;
       return false;
     }},
    {"install of an experience",
     [](SharedDataFolder& t) {
       t.platform.experiences().add(
           "exp-1", {fakes::FakeRevision{.revision_id = "rev-1", .files = fakes::FakeExperiences::demo_jars()}});
       return experiences::experience_locks(t.data).file_of("exp-1");
     },
     [](SharedDataFolder&) {
       return std::pair{std::string("install_experience"), json{{"experienceId", "exp-1"}}};
     },
     [](SharedDataFolder& t) { return entries_in(t.data / "profiles") == 0; },
     [](SharedDataFolder& t) {
       for (const auto& e : fs::directory_iterator(t.data / "profiles"))
         if (entries_in(e.path() / ".minecraft/mods") == fakes::FakeExperiences::demo_jars().size()) return true;
       return false;
     }},
};

TEST_F(SharedDataFolder, AnOperationWaitsForItsKeyHeldByAnotherProcessAndRunsOnceItIsFree) {
  int n = 0;
  for (const auto& op : kOperations) {
    SCOPED_TRACE(op.name);
    data = dir / ("data-" + std::to_string(++n));
    ASSERT_EQ(command("dev_login_quillory", json::object()).value("logged_in", false), true);
    const fs::path lock_file = op.prepare(*this);
    HeldLockFile held(lock_file);
    ASSERT_TRUE(held.held()) << lock_file;
    ASSERT_TRUE(op.untouched(*this));

    auto [name, args] = op.command(*this);
    auto child = start(built_binary("torv-command").string(), {data.string(), name, args.dump()});
    ASSERT_TRUE(child) << child.error().display();

    // The other process either ends (it did not wait) or sits in the lock file's queue.
    ASSERT_TRUE(eventually([&] { return child->try_wait().has_value() || flock_waiter_on(lock_file); }));
    EXPECT_FALSE(child->try_wait().has_value()) << "ran while the key was held: " << child->take_stderr();
    EXPECT_TRUE(op.untouched(*this));

    held.release();
    auto end = child->wait(process::WaitOptions{std::chrono::seconds(120), std::nullopt});
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->status.success()) << end->status.text() << "\n" << child->take_stderr();
    EXPECT_TRUE(op.done(*this));
  }
}

// In a sandbox that kept the /proc it started with, every start ran as pid 1 with the start time
// of that /proc's pid 1 in its names, so a stash left by a killed install read as the next
// install's own: never cleared, and in the way of every later install of that major ("Directory
// not empty"). Today's starts tell themselves apart, and each clears what a killed one left.
TEST_F(SharedDataFolder, InASandboxThatKeptItsProcEveryStartIsAnotherInstance) {
  if (!sandboxes_work(false)) GTEST_SKIP() << "unshare -Urpf does not make sandboxes here";
  data = dir / "data";
  ASSERT_FALSE(command("install_java", {{"majorVersion", 17}}).is_discarded());
  const fs::path java = data / "java";
  ASSERT_EQ(names_in(java), std::vector<std::string>{"jdk-17.0.9+9"});
  const std::string older = instance_tag(1, start_time_of(1));
  write_file(java / fmt::format(".java-stash-{}.17.jdk-17.0.9+9/bin/java", older), "older");

  auto again = sandboxed_command(false, "install_java", {{"majorVersion", 17}});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(names_in(java), std::vector<std::string>{"jdk-17.0.9+9"});

  // A sandboxed pull killed halfway, then another in a sandbox of the same kind.
  ASSERT_EQ(command("dev_login_quillory", json::object()).value("logged_in", false), true);
  seed_cloud_world();
  auto held = pull_held_in_download(false);
  ASSERT_TRUE(held) << held.error().display();
  const auto killed_locks = life_lock_files(data / "locks");
  kill_held(*held);
  auto after = sandboxed_command(false, "pull_cloud_world", pull_args());
  EXPECT_EQ(after.exit_code, 0) << after.err;
  EXPECT_EQ(pulled_level(), "cloud level");
  EXPECT_EQ(names_in(data / "tmp"), std::vector<std::string>{});
  for (const auto& file : killed_locks) EXPECT_FALSE(fs::exists(file)) << file;
}

// Two sandboxes with pid namespaces and /proc of their own run torv-command as pid 1 each on one
// data folder. A start in one reads the other's names as "this pid, another start time"; it must
// leave alone the zip a pull in the other is writing (that pull's life lock is held), and once
// that pull is killed the next start clears what it left, its life lock file too.
TEST_F(SharedDataFolder, ASandboxLeavesWhatALiveOneInAnotherSandboxWrites) {
  if (!sandboxes_work(true)) GTEST_SKIP() << "unshare -Urpf --mount-proc does not make sandboxes here";
  data = dir / "data";
  ASSERT_EQ(command("dev_login_quillory", json::object()).value("logged_in", false), true);
  seed_cloud_world();
  auto held = pull_held_in_download(true);
  ASSERT_TRUE(held) << held.error().display();
  const std::vector<std::string> writing = names_in(data / "tmp");
  const auto held_locks = life_lock_files(data / "locks");

  auto other = sandboxed_command(true, "list_java_installations", json::object());
  EXPECT_EQ(other.exit_code, 0) << other.err;
  EXPECT_EQ(names_in(data / "tmp"), writing);

  kill_held(*held);
  auto after = sandboxed_command(true, "pull_cloud_world", pull_args());
  EXPECT_EQ(after.exit_code, 0) << after.err;
  EXPECT_EQ(pulled_level(), "cloud level");
  EXPECT_EQ(names_in(data / "tmp"), std::vector<std::string>{});
  for (const auto& file : held_locks) EXPECT_FALSE(fs::exists(file)) << file;
}

}  // namespace
}  // namespace torv::testing
