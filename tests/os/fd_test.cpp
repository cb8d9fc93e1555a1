// The owned descriptor: closed exactly once, by its last owner.

#include "core/os/fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace os = torv::os;

namespace {

// Whether `fd` names an open descriptor of this process.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// A fresh descriptor the test owns (the read end of a pipe whose write end is closed at once).
int fresh_descriptor() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  ::close(ends[1]);
  return ends[0];
}

}  // namespace

TEST(Fd, ClosesWhatItHoldsWhenItGoes) {
  const int raw = fresh_descriptor();
  ASSERT_GE(raw, 0);
  {
    const os::Fd fd{raw};
    EXPECT_TRUE(fd.valid());
    EXPECT_EQ(fd.get(), raw);
  }
  EXPECT_FALSE(is_open(raw));
  EXPECT_FALSE(os::Fd{}.valid());
}

// A move hands the descriptor on: the moved-from owner holds none and closes nothing, the new
// one closes it once. Assigning into an owner closes what that owner held before.
TEST(Fd, AMoveHandsTheDescriptorOnAndClosesWhatItReplaces) {
  const int first = fresh_descriptor();
  const int second = fresh_descriptor();
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  {
    os::Fd from{first};
    os::Fd to{std::move(from)};
    EXPECT_FALSE(from.valid());
    EXPECT_EQ(to.get(), first);
    { const os::Fd gone = std::move(from); }  // a moved-from owner going closes nothing
    EXPECT_TRUE(is_open(first));

    os::Fd other{second};
    to = std::move(other);
    EXPECT_FALSE(is_open(first));
    EXPECT_EQ(to.get(), second);
    EXPECT_FALSE(other.valid());

    auto& same = to;
    to = std::move(same);
    EXPECT_EQ(to.get(), second);
    EXPECT_TRUE(is_open(second));
  }
  EXPECT_FALSE(is_open(second));
}

TEST(Fd, ReleaseGivesUpResetAndCloseClose) {
  const int kept = fresh_descriptor();
  const int replaced = fresh_descriptor();
  const int taken = fresh_descriptor();
  ASSERT_GE(kept, 0);
  ASSERT_GE(replaced, 0);
  ASSERT_GE(taken, 0);

  {
    os::Fd fd{kept};
    EXPECT_EQ(fd.release(), kept);
    EXPECT_FALSE(fd.valid());
    EXPECT_EQ(fd.release(), -1);
  }
  EXPECT_TRUE(is_open(kept));
  ::close(kept);

  os::Fd fd{replaced};
  fd.reset(taken);
  EXPECT_FALSE(is_open(replaced));
  EXPECT_EQ(fd.get(), taken);

  // close() answers as ::close does and leaves nothing held; with nothing held it is 0.
  EXPECT_EQ(fd.close(), 0);
  EXPECT_FALSE(fd.valid());
  EXPECT_FALSE(is_open(taken));
  EXPECT_EQ(fd.close(), 0);
  fd.reset();
  EXPECT_FALSE(fd.valid());
}
