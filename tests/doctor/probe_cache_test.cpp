#include "core/doctor/probe_cache.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "tests/support/temp_dir.hpp"

namespace torv::doctor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using torv::testing::TempDir;
using torv::testing::write_file;

// Stands in for the process start: counts the runs, answers the program's name or fails.
struct FakeRuns {
  int runs = 0;
  bool fail_next = false;
  ProbeRunner runner() {
    return [this](const std::string& program, const std::vector<std::string>&, std::uint64_t) -> Result<std::string> {
      ++runs;
      if (fail_next) {
        fail_next = false;
        return fail(CoreError::doctor(program + " exited with exit code: 1"));
      }
      return "openjdk version \"21.0.3\" from " + program;
    };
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
  ProbeRunner run = cache.wrap(fake.runner(), clock);
};

TEST_F(ProbeCacheTest, ReusesARunWhileTheFileIsUnchangedAndYoungEnough) {
  const std::string java = executable(dir / "java", "#!/bin/sh\n").string();
  const std::vector<std::string> version{"-version"};

  auto first = run(java, version, 6);
  ASSERT_TRUE(first);
  EXPECT_EQ(fake.runs, 1);
  clock.advance(9min);
  auto second = run(java, version, 6);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(fake.runs, 1);
  // Other arguments are another probe.
  ASSERT_TRUE(run(java, {"-fullversion"}, 6));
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
    ASSERT_TRUE(run(java, version, 6));
    EXPECT_EQ(fake.runs, before + 1);
    ASSERT_TRUE(run(java, version, 6));
    EXPECT_EQ(fake.runs, before + 1);
  }
}

TEST_F(ProbeCacheTest, FailuresAndUnresolvableProgramsAlwaysRunAgain) {
  const std::string java = executable(dir / "java", "#!/bin/sh\n").string();

  ASSERT_TRUE(run(java, {"-version"}, 6));
  fake.runs = 0;
  // A failed run also forgets the success before it.
  clock.advance(10min);
  fake.fail_next = true;
  EXPECT_FALSE(run(java, {"-version"}, 6));
  EXPECT_TRUE(run(java, {"-version"}, 6));
  EXPECT_EQ(fake.runs, 2);

  ScopedPath path((dir / "empty").string());
  fake.runs = 0;
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(run("java", {"-version"}, 6));
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(run((dir / "missing").string(), {"-version"}, 6));
  EXPECT_EQ(fake.runs, 4);
}

TEST_F(ProbeCacheTest, ABareNameFollowsPath) {
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  fs::create_directories(dir / "c");
  write_file(dir / "a" / "java", "not executable");  // skipped, as the process start skips it
  executable(dir / "b" / "java", "#!/bin/sh\n");
  executable(dir / "c" / "java", "#!/bin/sh\n");

  ScopedPath path((dir / "a").string() + ":" + (dir / "b").string() + ":" + (dir / "c").string());
  ASSERT_TRUE(run("java", {"-version"}, 6));
  ASSERT_TRUE(run("java", {"-version"}, 6));
  EXPECT_EQ(fake.runs, 1);
  // Another Java earlier on the path is another program.
  fs::remove(dir / "b" / "java");
  ASSERT_TRUE(run("java", {"-version"}, 6));
  EXPECT_EQ(fake.runs, 2);
}

}  // namespace
}  // namespace torv::doctor
