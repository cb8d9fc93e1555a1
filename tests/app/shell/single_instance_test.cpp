// One running copy per data directory; later starts are forwarded whole.
#include "app/src/shell/single_instance.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "core/os/file_lock.hpp"
#include "core/util/os_error.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

using namespace torv::app::shell;
using torv::testing::TempDir;

namespace {

// Starts several copies inside one test process and checks which becomes primary and which hands
// its arguments over. The lock on a data folder decides who runs, and a socket carries later
// starts to that copy's receiver. An Inbox stands in for the running program: it collects what
// arrives, and the tests wait on it before reading. Replacing the flock call makes the same paths
// run as on a disk that cannot lock.
struct Inbox {
  std::mutex m;
  std::condition_variable cv;
  std::vector<ForwardedStart> starts;
  // The returned function keeps a pointer to this Inbox, so the Inbox must outlive the instance
  // that holds the receiver. The tests declare it first for that reason.
  SingleInstance::Receiver receiver() {
    return [this](ForwardedStart s) {
      std::lock_guard l(m);
      starts.push_back(std::move(s));
      cv.notify_all();
    };
  }
  bool wait_for(size_t n) {
    std::unique_lock l(m);
    // The condition is checked before sleeping, so a start that arrived earlier is not missed.
    // After ten seconds without enough starts the result is false instead of a hang.
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return starts.size() >= n; });
  }
};

// A file system that cannot lock, as a network home without a lock service answers.
int flock_unsupported(int, int) {
  // Callers of flock learn the reason from errno, so it must be set along with the -1.
  errno = ENOLCK;
  return -1;
}

}  // namespace

TEST(SingleInstance, FramingKeepsEveryArgumentWhole) {
  // A separator character, an empty argument, quotes, a line break and a non-ASCII letter would
  // each be damaged by a plain joined string.
  ForwardedStart s{{"/usr/bin/torv", "torv://experience/a?invite=x|y", "", "with \"quotes\"\n", "\u00e9"}, "/home/u"};
  auto back = decode_forwarded_start(encode_forwarded_start(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, s.args);
  EXPECT_EQ(back->cwd, s.cwd);
  EXPECT_FALSE(decode_forwarded_start("a|b|c"));
  EXPECT_FALSE(decode_forwarded_start(R"({"args":"x","cwd":"/"})"));
}

TEST(SingleInstance, SecondStartIsForwardedToTheRunningCopy) {
  TempDir tmp;
  Inbox inbox;
  auto first = acquire_or_forward(tmp.path(), {{"torv"}, "/"}, inbox.receiver());
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_TRUE(first->primary);
  struct stat st {};
  ASSERT_EQ(::stat(instance_socket_path(tmp.path()).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask leaves just the permission bits: the owner may read and write the socket, others may
  // not connect.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A separate inbox shows that the second start's own receiver stays unused.
  Inbox unused;
  auto second =
      acquire_or_forward(tmp.path(), {{"torv", "torv://experience/a?invite=x|y"}, "/work"}, unused.receiver());
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_FALSE(second->primary);
  // Waits because delivery may finish after the forwarding call has returned; indexing starts[0]
  // without it could read an empty vector.
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.starts[0].args, (std::vector<std::string>{"torv", "torv://experience/a?invite=x|y"}));
  EXPECT_EQ(inbox.starts[0].cwd, "/work");
  EXPECT_TRUE(unused.starts.empty());

  // Once the running copy ends, the next start runs itself.
  first->primary.reset();
  auto third = acquire_or_forward(tmp.path(), {{"torv"}, "/"}, inbox.receiver());
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->primary);
}

TEST(SingleInstance, StaleSocketIsReplacedAndLongPathsUseAPrivateFolder) {
  TempDir tmp;
  // A Linux socket address holds 108 bytes of path, so a folder name of 120 characters cannot fit
  // and the socket has to live elsewhere.
  std::filesystem::path deep = tmp / std::string(120, 'd');
  std::filesystem::create_directories(deep);
  auto sock = instance_socket_path(deep);
  EXPECT_NE(sock.parent_path(), deep);
  Inbox inbox;
  {
    auto first = acquire_or_forward(deep, {{"torv"}, "/"}, inbox.receiver());
    ASSERT_TRUE(first) << first.error().display();
    struct stat st {};
    ASSERT_EQ(::stat(sock.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    auto second = acquire_or_forward(deep, {{"torv", "x"}, "/"}, inbox.receiver());
    ASSERT_TRUE(second);
    EXPECT_TRUE(inbox.wait_for(1));
  }
  // An ordinary file now sits where the socket belongs. Nobody holds this folder's lock, so the
  // start may replace the file and run.
  torv::testing::write_file(tmp / "instance.sock", "left over");
  auto again = acquire_or_forward(tmp.path(), {{"torv"}, "/"}, inbox.receiver());
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_TRUE(again->primary);
}

// A data folder too long for a socket address inside it, reached by other spellings: each finds
// the socket of the window that runs on it, whether or not the disk can lock.
TEST(SingleInstance, ALongFolderIsFoundWhateverSpellingReachesIt) {
  TempDir tmp;
  const std::filesystem::path deep = tmp / std::string(120, 'd');
  std::filesystem::create_directories(deep);
  std::filesystem::create_directory_symlink(deep, tmp / "short");
  // This link's own name is also too long for a socket address, so the socket's place must depend
  // on the folder reached, not on the spelling.
  std::filesystem::create_directory_symlink(deep, tmp / std::string(120, 'l'));
  struct Case {
    const char* how;
    std::filesystem::path first, second;
  };
  const Case cases[] = {
      {"the second through a short symlink", deep, tmp / "short"},
      {"the second through a long symlink", deep, tmp / std::string(120, 'l')},
      {"the second with a trailing /", deep, deep.string() + "/"},
      {"the first through a short symlink", tmp / "short", deep},
  };
  // Runs on each way out, including a failed ASSERT. Otherwise the replaced flock would stay in
  // force for later tests in this process.
  struct Restore {
    ~Restore() { torv::os::set_flock_call(nullptr); }
  } restore;
  const InstanceOptions short_wait{std::chrono::milliseconds(100)};
  for (const bool can_lock : {true, false}) {
    torv::os::set_flock_call(can_lock ? nullptr : flock_unsupported);
    // Each case runs in its own lambda: a failed ASSERT leaves that case alone, and the first
    // instance is gone before the next case needs the folder.
    for (const auto& c : cases)
      [&] {
        SCOPED_TRACE(fmt::format("{}, {}", c.how, can_lock ? "flock working" : "flock answering ENOLCK"));
        Inbox inbox;
        auto first = acquire_or_forward(c.first, {{"torv"}, "/"}, inbox.receiver(), short_wait);
        ASSERT_TRUE(first) << first.error().display();
        ASSERT_TRUE(first->primary);
        Inbox unused;
        auto second = acquire_or_forward(c.second, {{"torv", "x"}, "/work"}, unused.receiver(), short_wait);
        ASSERT_TRUE(second) << second.error().display();
        ASSERT_FALSE(second->primary) << "a second window on one data folder";
        ASSERT_TRUE(inbox.wait_for(1));
        EXPECT_EQ(inbox.starts[0].args, (std::vector<std::string>{"torv", "x"}));
        EXPECT_TRUE(unused.starts.empty());
      }();
  }
}

TEST(SingleInstance, UnreachableRunningCopyIsAnError) {
  TempDir tmp;
  // Holds the lock without serving a socket, like a copy that hangs. flock belongs to the open
  // file description, so this descriptor conflicts with the one acquire_or_forward opens, even
  // within one process.
  int fd = ::open((tmp / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  Inbox inbox;
  auto r = acquire_or_forward(tmp.path(), {{"torv"}, "/"}, inbox.receiver(),
                              InstanceOptions{std::chrono::milliseconds(100)});
  // The start can neither run nor be handed over. Becoming primary here would put two copies on
  // one data folder.
  EXPECT_FALSE(r);
  ::close(fd);
}

// Where the disk cannot lock, the first window runs (saying once why another one is found only
// through its socket) and a later start is handed to it through that socket.
TEST(SingleInstance, WhereTheDiskCannotLockTheFirstStartRunsAndTheNextIsHandedToIt) {
  TempDir tmp;
  // Capturing begins before the first start so its warning is caught. The pattern puts the level
  // first, which is why the expected line begins with "warning".
  torv::testing::LogCapture log("%l %v");
  torv::os::set_flock_call(flock_unsupported);
  struct Restore {
    ~Restore() { torv::os::set_flock_call(nullptr); }
  } restore;
  const InstanceOptions short_wait{std::chrono::milliseconds(100)};
  Inbox inbox;
  auto first = acquire_or_forward(tmp.path(), {{"torv"}, "/"}, inbox.receiver(), short_wait);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_TRUE(first->primary);

  Inbox unused;
  auto second = acquire_or_forward(tmp.path(), {{"torv", "x"}, "/work"}, unused.receiver(), short_wait);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_FALSE(second->primary);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.starts[0].args, (std::vector<std::string>{"torv", "x"}));
  EXPECT_TRUE(unused.starts.empty());
  // One line for both starts: the forwarded one does not repeat the warning. The system's text for
  // ENOLCK is looked up, not spelled out, so the check does not depend on its wording.
  EXPECT_EQ(log.count(fmt::format("warning {} cannot be locked on this disk ({}): another window on this data folder "
                                  "is found only through its socket, and two started at the same moment may both open",
                                  (tmp / "instance.lock").string(), torv::util::os_message(ENOLCK))),
            1u)
      << log.text();
}
