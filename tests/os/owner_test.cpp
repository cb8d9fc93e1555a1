// Who made a leftover name, and whether that maker is gone.

#include "core/os/owner.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/os/file_lock.hpp"
#include "core/os/life_lock.hpp"
#include "tests/support/file_locks.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using torv::testing::TempDir;
using torv::testing::write_file;
namespace os = torv::os;

// Who counts as gone, for names whose maker holds no life lock (older builds): a process instance,
// never a bare pid. A pid that runs counts only with its own start time and this boot (a boot id
// that could not be read tells nothing); a bare pid counts as gone when it is this process's,
// which makes only names of today's form.
TEST(Owner, AnOwnerIsAProcessInstance) {
  using torv::testing::start_time_of;
  torv::testing::LiveChild child;
  const pid_t self = ::getpid();
  const pid_t dead = torv::testing::ended_process_id();
  const std::string boot = torv::testing::boot_tag();
  const std::string other_boot = boot == "0badb007" ? "0badb008" : "0badb007";
  struct Case {
    const char* who;
    os::Owner owner;
    bool gone;
  };
  const Case cases[] = {
      {"this process", {self, start_time_of(self), boot}, false},
      {"an earlier run with this pid", {self, start_time_of(self) + 1, boot}, true},
      {"a live process", {child.pid(), start_time_of(child.pid()), boot}, false},
      {"a reused pid", {child.pid(), start_time_of(child.pid()) + 1, boot}, true},
      {"an earlier boot", {child.pid(), start_time_of(child.pid()), other_boot}, true},
      {"a live process that could not read the boot id", {child.pid(), start_time_of(child.pid()), "00000000"}, false},
      {"a process that ended", {dead, 1, boot}, true},
      {"an older name of this process", {self, std::nullopt, {}}, true},
      {"an older name of a live process", {child.pid(), std::nullopt, {}}, false},
      {"an older name of a process that ended", {dead, std::nullopt, {}}, true},
      {"an older name without a pid", {}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(os::owner_gone(c.owner), c.gone) << c.who;
  // Today's names: "<pid>-<start>-<boot>-" and then a nonce and a lock folder id, which only the
  // program knows.
  const std::string own = os::own_owner_tag();
  const std::string known = torv::testing::instance_tag(self, start_time_of(self)) + "-";
  ASSERT_TRUE(own.starts_with(known)) << own;
  EXPECT_EQ(own.size(), known.size() + 17) << own;
  EXPECT_EQ(own[known.size() + 8], '-') << own;
  EXPECT_EQ(os::parse_owner(own), os::this_process());
  EXPECT_FALSE(os::owner_gone(os::this_process()));
}

// Today's names carry the maker's life lock. Held, the maker runs whatever its pid says here (a
// sandbox with its own pid namespace runs as this pid, or as one that ended here); free or
// deleted, the maker is gone whatever runs under its pid now, and a free file goes. A name whose
// lock folder this process does not know (another data folder's) is left alone; a name whose
// maker held no life lock is judged by its pid and start time.
TEST(Owner, ALifeLockTellsWhetherItsMakerRuns) {
  using torv::testing::start_time_of;
  TempDir d;
  const fs::path locks = d / "locks";
  ASSERT_TRUE(os::use_lock_folder(locks));
  const std::string id = os::lock_folder_id(locks).value_or("");
  const std::string elsewhere = id == "0badf00d" ? "0badf00e" : "0badf00d";
  torv::testing::LiveChild child;
  const pid_t self = ::getpid();
  const pid_t dead = torv::testing::ended_process_id();
  enum class File { Held, Free, None };
  struct Case {
    const char* who;
    pid_t pid;
    std::uint64_t start;
    std::string locks;
    File file;
    bool gone;
    bool other_boot = false;
  };
  const Case cases[] = {
      {"this pid, in another sandbox", self, start_time_of(self) + 1, id, File::Held, false},
      {"of another machine on this data folder", dead, 1, id, File::Held, false, true},
      {"of another boot, gone", dead, 1, id, File::Free, true, true},
      {"a pid that ended here, in another sandbox", dead, 1, id, File::Held, false},
      {"gone, its pid run by another process now", child.pid(), start_time_of(child.pid()), id, File::Free, true},
      {"gone, its lock file deleted by a sweep", child.pid(), start_time_of(child.pid()), id, File::None, true},
      {"of another data folder", dead, 1, elsewhere, File::None, false},
      {"without a life lock, ended", dead, 1, "00000000", File::None, true},
      {"without a life lock, running", child.pid(), start_time_of(child.pid()), "00000000", File::None, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string boot = torv::testing::boot_tag();
    const std::string other_boot = boot == "0badb007" ? "0badb008" : "0badb007";
    const os::Owner owner{c.pid, c.start, c.other_boot ? other_boot : boot, fmt::format("5e6f7a{:02x}", ++n), c.locks};
    const fs::path file = os::life_lock_file(locks, os::owner_tag(owner));
    std::optional<torv::testing::HeldLockFile> held;
    if (c.file == File::Held) held.emplace(file);
    if (c.file == File::Free) write_file(file, "");
    EXPECT_EQ(os::owner_gone(owner), c.gone) << c.who;
    EXPECT_EQ(fs::exists(file), c.file == File::Held) << c.who;
  }
}

namespace {

int flock_unsupported(int, int) {
  errno = ENOLCK;
  return -1;
}

// Exit codes of the judge below; 128 and up tell of a signal that ended it.
enum Verdict {
  kRight = 0,
  kOwnNameGone = 1,
  kNamespaceNameGone = 2,
  kOwnStartRead = 3,
  kLockTaken = 4,
  kJudgeLost = 5,
  kNoSandbox = 77,
  kSignalled = 128
};

std::string verdict_text(int verdict) {
  switch (verdict) {
    case kRight:
      return "right";
    case kOwnNameGone:
      return "this process's own name read as gone";
    case kNamespaceNameGone:
      return "a live pid of the sandbox judged by the host's /proc";
    case kOwnStartRead:
      return "the sandbox's own start time read from the host's /proc";
    case kLockTaken:
      return "a life lock taken where flock cannot lock";
    case kJudgeLost:
      return "the judge could not be started or waited for";
    default:
      return verdict >= kSignalled ? fmt::format("the judge ended by signal {}", verdict - kSignalled)
                                   : fmt::format("exit code {}", verdict);
  }
}

// How `child` ended, as a verdict.
int verdict_of(pid_t child) {
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return kJudgeLost;
  return WIFEXITED(status) ? WEXITSTATUS(status) : kSignalled + WTERMSIG(status);
}

// In a pid namespace of its own that kept the host's /proc, on a data folder where flock cannot
// lock (so no name carries a life lock), judges as pid 2 two names: its own, whose start time it
// cannot know (0), and one of the live pid 1 of its namespace carrying a start time that the
// host's pid 1 does not have. Only a machine that makes no such namespace answers kNoSandbox.
int judge_in_a_sandbox(const fs::path& locks) {
  if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) return kNoSandbox;
  const pid_t first = ::fork();
  if (first < 0) return kNoSandbox;
  if (first == 0) {
    // Pid 1 of the namespace: it runs until the judge is done.
    const pid_t judge = ::fork();
    if (judge == 0) {
      os::set_flock_call(flock_unsupported);
      (void)os::use_lock_folder(locks);
      const os::Owner self = os::this_process();
      if (self.locks != os::kNoLockFolder) ::_exit(kLockTaken);
      if (self.start != 0u) ::_exit(kOwnStartRead);
      if (os::owner_gone(self)) ::_exit(kOwnNameGone);
      const std::uint64_t host_init_start = os::process_start_time(1).value_or(0);
      const os::Owner first_of_namespace{1, host_init_start + 1, self.boot, "5e6f7a8b", std::string(os::kNoLockFolder)};
      ::_exit(os::owner_gone(first_of_namespace) ? kNamespaceNameGone : kRight);
    }
    ::_exit(verdict_of(judge));
  }
  return verdict_of(first);
}

}  // namespace

// A sandbox that keeps the host's /proc sees other processes there under the pids its names
// carry, and cannot read its own start time: without a life lock, a name of this process
// instance is alive by its nonce, and another name goes by whether its pid runs in the sandbox.
TEST(Owner, InASandboxThatKeptTheHostsProcOwnersGoByPidWhereFlockCannotLock) {
  TempDir d;
  const pid_t sandbox = ::fork();
  ASSERT_GE(sandbox, 0);
  if (sandbox == 0) ::_exit(judge_in_a_sandbox(d / "locks"));
  int status = 0;
  ASSERT_EQ(::waitpid(sandbox, &status, 0), sandbox);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoSandbox) GTEST_SKIP() << "no user and pid namespaces here";
  EXPECT_EQ(WEXITSTATUS(status), kRight) << verdict_text(WEXITSTATUS(status));
}
