#include "core/process/probe_cache.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <utility>

#include "tests/support/temp_dir.hpp"

namespace torv::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using torv::testing::TempDir;
using torv::testing::write_file;

// Stands in for the process start: counts the runs, answers the program's name or fails.
struct FakeRuns {
  int runs = 0;
  bool fail_next = false;
  std::function<void()> during;  // done while the program runs
  Result<std::string> probe(const std::string& program) {
    ++runs;
    if (during) std::exchange(during, nullptr)();
    if (fail_next) {
      fail_next = false;
      return fail(CoreError::java(program + " exited with exit code: 1"));
    }
    return "openjdk version \"21.0.3\" from " + program;
  }
};

fs::path executable(const fs::path& p, const std::string& body) {
  write_file(p, body);
  ::chmod(p.c_str(), 0755);
  return p;
}

class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (old_)
      ::setenv("PATH", old_->c_str(), 1);
    else
      ::unsetenv("PATH");
  }

 private:
  std::optional<std::string> old_;
};

// A ten-minute cache on a fixed clock over the counting fake, and a folder for the programs.
struct ProbeCacheTest : ::testing::Test {
  TempDir dir;
  runtime::FixedClock clock = runtime::FixedClock::at_unix(1700000000);
  ProbeCache cache{10min};
  FakeRuns fake;
  Result<std::string> run(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<fs::path>& companions = {}) {
    return cache.run(
        program, args, [&] { return fake.probe(program); }, clock, companions);
  }
};

TEST_F(ProbeCacheTest, ReusesARunWhileTheFileIsUnchangedAndYoungEnough) {
  const std::string java = executable(dir / "java", "#!/bin/sh\n").string();
  const std::vector<std::string> version{"-version"};

  auto first = run(java, version);
  ASSERT_TRUE(first);
  EXPECT_EQ(fake.runs, 1);
  clock.advance(9min);
  auto second = run(java, version);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(fake.runs, 1);
  // Other arguments are another probe.
  ASSERT_TRUE(run(java, {"-fullversion"}));
  EXPECT_EQ(fake.runs, 2);

  // Each of these makes the next call run the program again; the call after that reuses it.
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"older than the limit", [&] { clock.advance(10min); }},
      {"clock set back", [&] { clock.advance(-1h); }},
      {"contents rewritten", [&] { write_file(java, "#!/bin/sh\necho other\n"); }},
      {"same size, new time",
       [&] {
         struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
         ::utimensat(AT_FDCWD, java.c_str(), times, 0);
       }},
      {"mode changed", [&] { ::chmod(java.c_str(), 0700); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = fake.runs;
    c.change();
    ASSERT_TRUE(run(java, version));
    EXPECT_EQ(fake.runs, before + 1);
    ASSERT_TRUE(run(java, version));
    EXPECT_EQ(fake.runs, before + 1);
  }
}

TEST_F(ProbeCacheTest, FailuresAndUnresolvableProgramsAlwaysRunAgain) {
  const std::string java = executable(dir / "java", "#!/bin/sh\n").string();

  ASSERT_TRUE(run(java, {"-version"}));
  fake.runs = 0;
  // A failed run also forgets the success before it.
  clock.advance(10min);
  fake.fail_next = true;
  EXPECT_FALSE(run(java, {"-version"}));
  EXPECT_TRUE(run(java, {"-version"}));
  EXPECT_EQ(fake.runs, 2);

  ScopedPath path((dir / "empty").string());
  fake.runs = 0;
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(run("java", {"-version"}));
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(run((dir / "missing").string(), {"-version"}));
  EXPECT_EQ(fake.runs, 4);
}

// A runtime's VM library and modules image count as much as its launcher: an update in place
// may leave bin/java as it was.
TEST_F(ProbeCacheTest, CompanionFilesJoinTheIdentity) {
  const std::string java = executable(dir / "bin" / "java", "#!/bin/sh\n").string();
  const fs::path libjvm = dir / "lib" / "server" / "libjvm.so";
  const fs::path modules = dir / "lib" / "modules";
  write_file(libjvm, "vm");
  const std::vector<fs::path> files{libjvm, modules};  // no modules image yet
  ASSERT_TRUE(run(java, {"-version"}, files));
  ASSERT_TRUE(run(java, {"-version"}, files));
  EXPECT_EQ(fake.runs, 1);

  // Each change makes the next call run the program; `runs` is how many of three calls do.
  struct Case {
    const char* what;
    std::function<void()> change;
    int runs;
  };
  const Case cases[] = {
      {"the VM library rewritten", [&] { write_file(libjvm, "vm, updated"); }, 1},
      {"the modules image appears", [&] { write_file(modules, "modules"); }, 1},
      {"the modules image replaced by another file",
       [&] {
         write_file(dir / "lib" / "modules.new", "modules");
         fs::rename(dir / "lib" / "modules.new", modules);
       },
       1},
      {"the VM library removed", [&] { fs::remove(libjvm); }, 1},
      {"the VM library changed while the run went on: that run is not kept",
       [&] {
         write_file(libjvm, "vm");
         fake.during = [&] { write_file(libjvm, "vm, during the run"); };
       },
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = fake.runs;
    c.change();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run(java, {"-version"}, files));
    EXPECT_EQ(fake.runs, before + c.runs);
  }
}

TEST_F(ProbeCacheTest, ABareNameFollowsPath) {
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  fs::create_directories(dir / "c");
  write_file(dir / "a" / "java", "not executable");  // skipped, as the process start skips it
  executable(dir / "b" / "java", "#!/bin/sh\n");
  executable(dir / "c" / "java", "#!/bin/sh\n");

  ScopedPath path((dir / "a").string() + ":" + (dir / "b").string() + ":" + (dir / "c").string());
  ASSERT_TRUE(run("java", {"-version"}));
  ASSERT_TRUE(run("java", {"-version"}));
  EXPECT_EQ(fake.runs, 1);
  // Another Java earlier on the path is another program.
  fs::remove(dir / "b" / "java");
  ASSERT_TRUE(run("java", {"-version"}));
  EXPECT_EQ(fake.runs, 2);
}

}  // namespace
}  // namespace torv::process
