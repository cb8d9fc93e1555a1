// The locks per key that keep two pieces of work on one world, profile or Java major apart,
// among threads and among processes on one data folder.

#include "core/os/key_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/os/life_lock.hpp"
#include "core/util/os_error.hpp"
#include "tests/support/file_locks.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace os = torv::os;
using torv::testing::TempDir;

namespace {

// Whether another holder of the file (another process, or another open of it here) could take
// its flock now. Leaves it unlocked.
bool file_lock_free(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;  // no file: nothing holds it
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

}  // namespace

TEST(KeyLocks, KeysFromOutsideNeverChooseThePathOfTheirFile) {
  TempDir dir;
  const os::KeyLocks locks(os::lock_folder(dir.path()), "world");
  struct Case {
    std::string key;
    bool plain;  // kept as written, else hashed
  } cases[] = {
      {"w-1_A", true},
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"../up", false},
      {"a/b", false},
      {"a.b", false},
      {"", false},
      {"caf\xC3\xA9", false},
      {"new\nline", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const fs::path file = locks.file_of(c.key);
    EXPECT_EQ(file.parent_path(), dir.path() / "locks");
    const std::string name = file.filename().string();
    ASSERT_TRUE(name.starts_with("world.") && name.ends_with(".lock")) << name;
    const std::string middle = name.substr(6, name.size() - 11);
    if (c.plain) {
      EXPECT_EQ(middle, c.key);
    } else {
      EXPECT_EQ(middle.size(), 64u) << middle;
      EXPECT_EQ(middle.find_first_not_of("0123456789abcdef"), std::string::npos) << middle;
    }
    // Taking it makes the file there and nowhere else.
    auto held = locks.lock(c.key);
    ASSERT_TRUE(held) << held.error().display();
    EXPECT_TRUE(fs::is_regular_file(file));
  }
  EXPECT_NE(locks.file_of("../up"), locks.file_of("..%2Fup"));
  EXPECT_NE(locks.file_of("x"), os::KeyLocks(dir.path() / "locks", "java").file_of("x"));
}

TEST(KeyLocks, AHeldKeyHoldsItsFileUntilReleasedAndTheFileStays) {
  TempDir dir;
  const os::KeyLocks locks(os::lock_folder(dir.path()), "profile-mods");
  const fs::path file = locks.file_of("p1");
  {
    auto held = locks.lock("p1");
    ASSERT_TRUE(held) << held.error().display();
    EXPECT_FALSE(file_lock_free(file));                // what another process would meet
    EXPECT_TRUE(file_lock_free(locks.file_of("p2")));  // another key is not held
    held->release();
    EXPECT_TRUE(file_lock_free(file));
    EXPECT_FALSE(held->held());
  }
  EXPECT_TRUE(fs::is_regular_file(file));  // never deleted: a waiter may have it open

  // Moved, the lock is still held once; dropped, it is free.
  auto first = locks.lock("p1");
  ASSERT_TRUE(first);
  os::KeyLock moved = std::move(*first);
  EXPECT_FALSE(first->held());
  EXPECT_FALSE(file_lock_free(file));
  moved = os::KeyLock();
  EXPECT_TRUE(file_lock_free(file));
}

TEST(KeyLocks, WaitsForAFileLockHeldElsewhere) {
  TempDir dir;
  const os::KeyLocks locks(os::lock_folder(dir.path()), "java");
  ASSERT_TRUE(locks.lock("17"));  // makes the file
  // The test holds the file as another process would: its own open file and flock.
  const int other = ::open(locks.file_of("17").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    auto held = locks.lock("17");
    EXPECT_TRUE(held) << held.error().display();
    taken = true;
  });
  // The waiter sits in the kernel's queue of the file, the key not taken...
  EXPECT_TRUE(torv::testing::eventually([&] { return taken || torv::testing::flock_waiter_on(locks.file_of("17")); }));
  EXPECT_FALSE(taken.load());
  ::close(other);  // ...until the other holder lets go
  waiter.join();
  EXPECT_TRUE(taken.load());
}

TEST(KeyLocks, TwoThreadsOnOneKeyTakeTurnsAndOnTwoKeysDoNot) {
  TempDir dir;
  const os::KeyLocks locks(os::lock_folder(dir.path()), "world");
  // One key: never two threads inside at once, in the process or on its file.
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto held = locks.lock("w1");
        if (!held) {
          ++failures;
          continue;
        }
        if (inside.fetch_add(1) != 0) ++overlaps;
        std::this_thread::yield();
        inside.fetch_sub(1);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(overlaps.load(), 0);

  // Two keys: a thread holding one takes the other while the first is still held by another
  // thread (were the keys one lock, this would wait for ever; the bound only ends a failing run).
  std::mutex m;
  std::condition_variable cv;
  bool second_taken = false;
  auto first = locks.lock("w1");
  ASSERT_TRUE(first);
  std::thread other([&] {
    auto held = locks.lock("w2");
    EXPECT_TRUE(held);
    std::lock_guard lock(m);
    second_taken = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return second_taken; }));
  }
  EXPECT_TRUE(first->held());
  if (!second_taken) first->release();  // lets a wrongly blocked thread end
  other.join();
}

namespace {

// A file system that cannot lock, as NFS without a lock daemon answers.
int flock_unsupported(int, int) {
  errno = ENOLCK;
  return -1;
}

}  // namespace

// Where flock cannot lock, keyed work goes on: the in-process lock is the only exclusion, so
// threads of one process on one key still take turns, and one warning per lock folder says so.
TEST(KeyLocks, WhereTheFileSystemCannotLockThreadsStillTakeTurns) {
  TempDir dir;
  torv::testing::LogCapture log("%l %v");
  os::set_flock_call(flock_unsupported);
  struct Restore {
    ~Restore() { os::set_flock_call(nullptr); }
  } restore;
  const fs::path folders[] = {os::lock_folder(dir / "a"), os::lock_folder(dir / "b")};
  std::atomic<int> inside[2] = {0, 0};
  std::atomic<int> overlaps{0};
  std::atomic<int> failures{0};
  std::atomic<int> shared_only{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      const os::KeyLocks locks(folders[t % 2], "world");
      for (int i = 0; i < 100; ++i) {
        auto held = locks.lock("w1");
        if (!held) {
          ++failures;
          continue;
        }
        if (!held->across_processes()) ++shared_only;
        if (inside[t % 2].fetch_add(1) != 0) ++overlaps;
        std::this_thread::yield();
        inside[t % 2].fetch_sub(1);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(shared_only.load(), 400);
  for (const auto& folder : folders)
    EXPECT_EQ(log.count(fmt::format("warning Lock folder {} cannot be locked ({}): work on one key is kept apart "
                                    "within this process only",
                                    folder.string(), torv::util::os_message(ENOLCK))),
              1u)
        << folder;
}

// The lock folder tells of the user's processes in its names: it is the user's alone, whichever
// lock makes it first.
TEST(KeyLocks, TheLockFolderIsMadeForTheUserAlone) {
  for (bool life_lock_first : {false, true}) {
    TempDir dir;
    const fs::path folder = os::lock_folder(dir / "data");
    if (life_lock_first)
      ASSERT_TRUE(os::take_life_lock(folder, "1-2-0a1b2c3d-5e6f7a8b-9c0d1e2f"));
    else
      ASSERT_TRUE(os::KeyLocks(folder, "world").lock("w1"));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << life_lock_first;
  }
}
