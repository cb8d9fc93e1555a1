// Two processes on one data folder, as the window and torv-command are: while a key's lock file
// is held by another process (here the test itself, as the window would hold it), torv-command's
// operation on that key waits and leaves the user's folder as it is, and once the lock is let go
// the operation runs to its end.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/experiences/install.hpp"
#include "core/instance/store.hpp"
#include "core/jre/installations.hpp"
#include "core/mods/mods.hpp"
#include "core/process/process.hpp"
#include "core/sync/services.hpp"
#include "tests/fakes/adoptium/fake_adoptium.hpp"
#include "tests/fakes/kit/archive_builder.hpp"
#include "tests/fakes/platform/experiences.hpp"
#include "tests/fakes/platform/fake_platform.hpp"
#include "tests/fakes/platform/worlds.hpp"
#include "tests/support/file_locks.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace torv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A lock file held the way another process holds it: its own open file with an exclusive flock.
class HeldLockFile {
 public:
  explicit HeldLockFile(const fs::path& file) {
    fs::create_directories(file.parent_path());
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) release();
  }
  ~HeldLockFile() { release(); }
  HeldLockFile(const HeldLockFile&) = delete;
  HeldLockFile& operator=(const HeldLockFile&) = delete;
  bool held() const { return fd_ >= 0; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::size_t entries_in(const fs::path& dir) {
  std::error_code ec;
  std::size_t n = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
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
    {"pull of a cloud world",
     [](SharedDataFolder& t) {
       instance::InstanceRecord r;
       r.id = "i1";
       r.name = "Run i1";
       r.generation_id = "gen-i1";
       r.mc_version = "1.21.1";
       r.loader = instance::ServerKind::Fabric;
       r.instance_dir = (t.data / "instances" / "i1").string();
       auto db = migrated_database_file(t.data);
       EXPECT_TRUE(db->with([&](state::Connection& c) { return instance::upsert_instance(c, r); }));
       t.worlds.seed_world("cloud-1", "Meadow Cloud", utf8_flagged_zip({{"level.dat", "cloud level"}}),
                           fakes::FakeWorlds::manifest_for("Meadow", "Meadow Cloud"), 5);
       return sync::world_locks(t.data).file_of("cloud-1");
     },
     [](SharedDataFolder&) {
       return std::pair{std::string("pull_cloud_world"),
                        json{{"args", {{"world_id", "cloud-1"}, {"target_instance_id", "i1"}}}}};
     },
     [](SharedDataFolder& t) { return !fs::exists(t.data / "instances/i1/.minecraft/saves/Meadow"); },
     [](SharedDataFolder& t) {
       return read_file(t.data / "instances/i1/.minecraft/saves/Meadow/level.dat") == "cloud level";
     }},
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
    process::Command cmd;
    cmd.program = built_binary("torv-command").string();
    cmd.args = {data.string(), name, args.dump()};
    for (const auto& pair : env()) {
      const auto eq = pair.find('=');
      cmd.env.set.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    }
    cmd.stdout_handling = process::OutputHandling::collect();
    cmd.stderr_handling = process::OutputHandling::collect();
    auto child = process::Child::spawn(cmd);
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

}  // namespace
}  // namespace torv::testing
