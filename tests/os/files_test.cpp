// Whole-file reading and atomic replacement, and the temporary names they leave.

#include "core/os/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/os/confine.hpp"
#include "core/os/leftovers.hpp"
#include "core/os/owner.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using torv::testing::read_file;
using torv::testing::TempDir;
using torv::testing::write_file;
namespace os = torv::os;

TEST(Files, ReadWholeFileReportsTheSystemError) {
  TempDir d;
  std::string big(300000, 'x');
  big[12345] = '\0';
  write_file(d / "f", big);
  EXPECT_EQ(os::read_whole_file(d / "f"), big);
  EXPECT_EQ(os::read_whole_file(d / "missing").error(), ENOENT);
  EXPECT_EQ(os::read_whole_file(d.path()).error(), EISDIR);
  write_file(d / "plain", "x");
  EXPECT_EQ(os::read_whole_file(d / "plain/below").error(), ENOTDIR);
}

TEST(Files, AtomicWriteReplacesWholeAndCleansUp) {
  TempDir d;
  write_file(d / "t.json", "old");
  ASSERT_TRUE(os::write_file_atomically(d / "t.json", "new content"));
  EXPECT_EQ(read_file(d / "t.json"), "new content");

  // Exact mode: the secret file is 0600 whatever the umask lets through.
  const mode_t old_mask = ::umask(0);
  auto secret = os::write_file_atomically(d / "s.json", "token", {.mode = 0600, .exact_mode = true});
  ::umask(old_mask);
  ASSERT_TRUE(secret);
  struct stat st {};
  ASSERT_EQ(::stat((d / "s.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A target that cannot be replaced (a folder) fails with the system's reason and leaves no
  // temporary file.
  fs::create_directories(d / "dir/keep");
  auto onto_dir = os::write_file_atomically(d / "dir", "x");
  ASSERT_FALSE(onto_dir);
  EXPECT_EQ(onto_dir.error(), EISDIR);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(d.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dir", "s.json", "t.json"}));

  EXPECT_EQ(os::write_file_atomically(d / "missing/t", "x").error(), ENOENT);
}

TEST(Files, TempOwnerMatchesOnlyTheExactPattern) {
  struct Case {
    std::string name;
    std::optional<pid_t> owner;
  };
  const Case cases[] = {
      {".servers.dat.123.0.tmp", 123},
      {".servers.dat.9.42.tmp", 9},
      {"servers.dat.123.0.tmp", {}},
      {".servers.dat.123.tmp", {}},
      {".servers.dat.12a.0.tmp", {}},
      {".servers.dat.123.0.tmp.x", {}},
      {".servers.dat..0.tmp", {}},
      {".servers.dat.123..tmp", {}},
      {".servers.dat2.123.0.tmp", {}},
      {".servers.dat.0.0.tmp", {}},
      {".options.txt.123.0.tmp", {}},
      {".servers.dat.-1.0.tmp", {}},
      {".servers.dat.99999999999999999999.0.tmp", {}},
  };
  for (const auto& c : cases) {
    auto owner = os::atomic_temp_owner(c.name, "servers.dat");
    EXPECT_EQ(owner ? std::optional<pid_t>(owner->pid) : std::nullopt, c.owner) << c.name;
  }
  // The names of today and of the builds before: the owner is a process instance.
  EXPECT_EQ(os::atomic_temp_owner(".servers.dat.123-456-0a1b2c3d-5e6f7a8b-9c0d1e2f.7.tmp", "servers.dat"),
            (os::Owner{123, 456, "0a1b2c3d", "5e6f7a8b", "9c0d1e2f"}));
  EXPECT_EQ(os::atomic_temp_owner(".servers.dat.123-456-0a1b2c3d.7.tmp", "servers.dat"),
            (os::Owner{123, 456, "0a1b2c3d"}));
  for (const char* other :
       {".servers.dat.123-456-0a1b2c3.7.tmp", ".servers.dat.123-456-0A1B2C3D.7.tmp", ".servers.dat.123--0a1b2c3d.7.tmp",
        ".servers.dat.123-456-0a1b2c3d.tmp", ".servers.dat.123-456-0a1b2c3d-5e6f7a8b.7.tmp",
        ".servers.dat.123-456-0a1b2c3d-5e6f7a8b-9c0d1e2.7.tmp",
        ".servers.dat.123-456-0a1b2c3d-5e6f7a8b-9C0D1E2F.7.tmp"})
    EXPECT_FALSE(os::atomic_temp_owner(other, "servers.dat")) << other;
  EXPECT_TRUE(os::atomic_temp_path("/d/servers.dat")
                  .filename()
                  .string()
                  .starts_with(".servers.dat." + os::own_owner_tag() + "."));
}

// The names write_file_atomically writes, read back by the one reader beside it, whatever the
// target's name: with dots and an owner of its own (a swap's record), or too long to stand whole.
// An owner of an older form reads only where older forms are asked for.
TEST(Files, TheTemporariesTheWriterNamesReadBack) {
  const std::string record = ".x-record-" + os::own_owner_tag() + ".k-1";
  for (const std::string& target : {std::string("servers.dat"), record, std::string(os::kNameMax, 'n')}) {
    SCOPED_TRACE(target);
    const std::string name = os::atomic_temp_path(fs::path("/d") / target).filename().string();
    EXPECT_LE(name.size(), os::kNameMax);
    for (bool older_forms : {false, true}) {
      auto read = os::read_atomic_temp_name(name, older_forms);
      ASSERT_TRUE(read) << name;
      EXPECT_EQ(read->owner, os::this_process());
      if (target.size() < 100) {
        EXPECT_EQ(read->stem, target);
      }
    }
    EXPECT_EQ(os::atomic_temp_owner(name, target), os::this_process());
    EXPECT_FALSE(os::atomic_temp_owner(name, target + "x"));
  }
  for (const char* older : {".servers.dat.123.0.tmp", ".servers.dat.123-456-0a1b2c3d.7.tmp"}) {
    EXPECT_FALSE(os::read_atomic_temp_name(older, false)) << older;
    auto read = os::read_atomic_temp_name(older, true);
    ASSERT_TRUE(read) << older;
    EXPECT_EQ(read->stem, "servers.dat");
    EXPECT_EQ(read->owner.pid, 123);
  }
}
