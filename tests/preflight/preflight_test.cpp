#include "core/preflight/preflight.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/fakes/kit/fake_server.hpp"
#include "tests/support/net_helpers.hpp"
#include "tests/support/temp_dir.hpp"

namespace torv::preflight {
namespace {

namespace fs = std::filesystem;
using torv::testing::LoopbackSocket;
using torv::testing::TempDir;

net::HttpClient client() { return net::HttpClient({"Torv-test", ""}); }

VolumeQuery free_bytes(std::uint64_t n) {
  return [n](const fs::path&) { return Result<VolumeSpace>(VolumeSpace{n, n, 4096}); };
}

// A stand-in `java` that runs the given shell body.
fs::path fake_java(const TempDir& dir, const std::string& name, const std::string& body) {
  fs::path p = dir / name;
  torv::testing::write_file(p, "#!/bin/sh\n" + body + "\n");
  ::chmod(p.c_str(), 0755);
  return p;
}

std::vector<std::string> codes(const std::vector<FriendlyError>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.emplace_back(e.code);
  return out;
}

PreflightOptions options(std::uint64_t free, std::vector<DownloadService> services = {}) {
  PreflightOptions o;
  o.volume_query = free_bytes(free);
  o.services = std::move(services);
  o.probe_timeout = std::chrono::milliseconds(300);
  o.java_timeout = std::chrono::seconds(60);
  return o;
}

TEST(Preflight, DownloadServicesComeFromConfiguredHosts) {
  auto s = download_services(net::Hosts::defaults());
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].label, "Mojang");
  EXPECT_TRUE(s[0].url.starts_with("https://"));
  EXPECT_TRUE(s[0].url.ends_with("/mc/game/version_manifest_v2.json"));
  EXPECT_EQ(s[1].label, "NeoForge Maven");
  EXPECT_TRUE(s[1].url.ends_with("/"));
  EXPECT_EQ(s[2].label, "PaperMC");
  EXPECT_TRUE(s[2].url.ends_with("/v2/"));
}

TEST(Preflight, JavaOutcomes) {
  TempDir dir;
  const auto http = client();
  struct Case {
    const char* name;
    std::string body;  // empty: the executable does not exist
    std::vector<std::string> blockers;
  };
  const Case cases[] = {
      {"missing", "", {"java_missing"}},
      {"java17", "echo 'openjdk version \"17.0.2\" 2022-01-18' >&2", {"java_too_old"}},
      {"java21", "echo 'openjdk version \"21.0.3\"' >&2", {}},
      // A runtime that cannot start a virtual machine exits non-zero, whatever it printed.
      {"exits_1", "echo 'Error: Could not create the Java Virtual Machine.' >&2; exit 1", {"java_missing"}},
      {"version_then_exit_3", "echo 'openjdk version \"21.0.3\"' >&2; exit 3", {"java_missing"}},
      {"killed", "kill -9 $$", {"java_missing"}},
      {"java25", "echo 'openjdk version \"25\"' >&2", {}},
      {"garbled", "echo 'no version here' >&2", {}},
      {"stdout_only", "echo 'openjdk version \"8\"'", {}},
      {"hangs", "exec sleep 600", {"java_missing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path java = c.body.empty() ? dir / "no-such-java" : fake_java(dir, c.name, c.body);
    auto o = options(8ULL << 30);
    // Only the java that hangs must outlast the limit; every other one answers well within a
    // limit a loaded machine cannot reach.
    o.java_timeout = c.name == std::string_view("hangs") ? std::chrono::milliseconds(500) : std::chrono::seconds(60);
    auto r = run_launch_preflight(java, dir.path(), "1.21.1", http, o);
    EXPECT_EQ(codes(r.blockers), c.blockers);
    EXPECT_TRUE(r.warnings.empty());
  }
}

TEST(Preflight, JavaIssueTexts) {
  TempDir dir;
  const auto http = client();
  const fs::path missing = dir / "no-such-java";
  auto r = run_launch_preflight(missing, dir.path(), "1.21.1", http, options(8ULL << 30));
  ASSERT_EQ(r.blockers.size(), 1u);
  EXPECT_EQ(r.blockers[0].title, "Java runtime couldn't start");
  EXPECT_EQ(r.blockers[0].explanation, "Torv found a Java install at " + missing.string() + " but couldn't run it.");
  EXPECT_NE(r.blockers[0].raw.find("No such file or directory"), std::string::npos) << r.blockers[0].raw;

  auto old = fake_java(dir, "java17", "echo 'openjdk version \"17.0.2\"' >&2");
  r = run_launch_preflight(old, dir.path(), "1.21.1", http, options(8ULL << 30));
  ASSERT_EQ(r.blockers.size(), 1u);
  EXPECT_EQ(r.blockers[0].title, "Java runtime is too old for this Minecraft version");
  EXPECT_EQ(r.blockers[0].explanation, "Minecraft 1.21.1 needs Java 21 or newer, but Torv's runtime is Java 17.");
  EXPECT_EQ(r.blockers[0].raw, "openjdk version \"17.0.2\"\n");

  // A run that exits non-zero is told by what it printed, else by its exit status.
  auto broken = fake_java(dir, "broken",
                          "echo 'Error: Could not create the Java Virtual Machine.' >&2\n"
                          "echo 'Error: A fatal exception has occurred. Program will exit.' >&2\nexit 1");
  r = run_launch_preflight(broken, dir.path(), "1.21.1", http, options(8ULL << 30));
  ASSERT_EQ(r.blockers.size(), 1u);
  EXPECT_EQ(r.blockers[0].title, "Java runtime couldn't start");
  EXPECT_EQ(r.blockers[0].explanation, "Torv found a Java install at " + broken.string() + " but couldn't run it.");
  EXPECT_EQ(r.blockers[0].raw,
            "Error: Could not create the Java Virtual Machine.\n"
            "Error: A fatal exception has occurred. Program will exit.");
  auto silent = fake_java(dir, "silent", "exit 2");
  r = run_launch_preflight(silent, dir.path(), "1.21.1", http, options(8ULL << 30));
  ASSERT_EQ(r.blockers.size(), 1u);
  EXPECT_EQ(r.blockers[0].raw, silent.string() + " exited with exit code: 2");

  // Without an executable the Java step is skipped altogether.
  r = run_launch_preflight(std::nullopt, dir.path(), "1.21.1", http, options(8ULL << 30));
  EXPECT_TRUE(r.blockers.empty());
}

// The launch services hand the preflight a cache of Java runs: a successful `-version` run is
// reused while the runtime (its launcher, VM library and modules image) is unchanged and for ten
// minutes at most; a failed one is never kept.
TEST(Preflight, ReusesASuccessfulJavaRunWhileTheRuntimeIsUnchanged) {
  TempDir dir;
  const auto http = client();
  const fs::path home = dir / "jdk-21";
  const fs::path java = home / "bin" / "java";
  const fs::path libjvm = home / "lib" / "server" / "libjvm.so";
  const fs::path modules = home / "lib" / "modules";
  const fs::path libjli = home / "lib" / "libjli.so";
  const fs::path jvm_cfg = home / "lib" / "jvm.cfg";
  torv::testing::write_file(libjli, "jli");
  torv::testing::write_file(jvm_cfg, "-server KNOWN");
  torv::testing::write_file(java, "#!/bin/sh\n");
  ::chmod(java.c_str(), 0755);
  torv::testing::write_file(libjvm, "vm");
  torv::testing::write_file(modules, "modules");

  runtime::FixedClock clock = runtime::FixedClock::at_unix(1700000000);
  auto o = options(8ULL << 30);
  o.clock = &clock;
  o.java_runs = std::make_shared<process::ProbeCache>(std::chrono::minutes(10));
  int runs = 0;
  bool fail_next = false;
  o.java_runner = [&](const std::string& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds) -> Result<process::RunOutput> {
    ++runs;
    EXPECT_EQ(program, java.string());
    EXPECT_EQ(args, std::vector<std::string>{"-version"});
    process::RunOutput out;
    out.status = process::ExitStatus::exited(fail_next ? 1 : 0);
    out.stderr_text =
        fail_next ? "Error: Could not create the Java Virtual Machine.\n" : "openjdk version \"17.0.2\"\n";
    fail_next = false;
    return out;
  };
  // Java 17 is too old for 1.21.1: the kept run still gives its blocker on every launch.
  const std::vector<std::string> too_old{"java_too_old"};
  auto launch = [&] { return codes(run_launch_preflight(java, dir.path(), "1.21.1", http, o).blockers); };

  EXPECT_EQ(launch(), too_old);
  EXPECT_EQ(launch(), too_old);
  EXPECT_EQ(runs, 1);

  // After each change the next launch runs Java again; `runs` is how many of three launches do.
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> first;  // the blockers of the first launch after the change
    int runs;
  };
  const Case cases[] = {
      {"the launcher rewritten", [&] { torv::testing::write_file(java, "#!/bin/sh\n# updated\n"); }, too_old, 1},
      {"libjvm.so rewritten", [&] { torv::testing::write_file(libjvm, "vm, updated"); }, too_old, 1},
      {"lib/modules rewritten", [&] { torv::testing::write_file(modules, "modules, updated"); }, too_old, 1},
      {"lib/jvm.cfg rewritten", [&] { torv::testing::write_file(jvm_cfg, "-client KNOWN"); }, too_old, 1},
      // bin/java cannot start without it: the kept run must not answer for it.
      {"lib/libjli.so removed",
       [&] {
         fs::remove(libjli);
         fail_next = true;
       },
       {"java_missing"},
       2},
      {"ten minutes later", [&] { clock.advance(std::chrono::minutes(10)); }, too_old, 1},
      // A failure is not kept: the launch after it runs Java again, and that success is kept.
      {"a failed run of the changed launcher",
       [&] {
         torv::testing::write_file(java, "#!/bin/sh\n# updated again\n");
         fail_next = true;
       },
       {"java_missing"},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = runs;
    c.change();
    EXPECT_EQ(launch(), c.first);
    EXPECT_EQ(launch(), too_old);
    EXPECT_EQ(launch(), too_old);
    EXPECT_EQ(runs, before + c.runs);
  }

  // Without a cache every preflight runs Java.
  o.java_runs = nullptr;
  const int before = runs;
  launch();
  launch();
  EXPECT_EQ(runs, before + 2);
}

TEST(Preflight, JavaRuntimeFilesLieBesideTheResolvedLauncher) {
  TempDir dir;
  const fs::path home = dir / "jdk-21";
  torv::testing::write_file(home / "bin" / "java", "#!/bin/sh\n");
  fs::create_directories(dir / "bin");
  fs::create_symlink(home / "bin" / "java", dir / "bin" / "java");
  const std::vector<fs::path> files{fs::canonical(home) / "lib" / "libjli.so", fs::canonical(home) / "lib" / "jvm.cfg",
                                    fs::canonical(home) / "lib" / "server" / "libjvm.so",
                                    fs::canonical(home) / "lib" / "modules"};
  EXPECT_EQ(java_runtime_files(home / "bin" / "java"), files);
  // A link to the launcher (as /usr/bin/java is) leads to the runtime it points into.
  EXPECT_EQ(java_runtime_files(dir / "bin" / "java"), files);
  EXPECT_TRUE(java_runtime_files(dir / "no-such-java").empty());
  EXPECT_TRUE(java_runtime_files("java").empty());
}

TEST(Preflight, AnyHttpAnswerIsReachableAndSilenceOrRefusalIsNot) {
  TempDir dir;
  fakes::FakeServer server;
  server.reply("/mc/game/version_manifest_v2.json", 404, "");
  server.reply("/maven/", 405, "");
  server.reply("/v2/", 500, "");
  server.start();
  const auto http = client();

  auto answering = options(8ULL << 30, {{"Mojang", server.url("/mc/game/version_manifest_v2.json")},
                                        {"NeoForge Maven", server.url("/maven/")},
                                        {"PaperMC", server.url("/v2/")}});
  // Answers that arrive must count even when a busy machine delays them past the short limit the
  // silent cases below use.
  answering.probe_timeout = std::chrono::seconds(60);
  auto r = run_launch_preflight(std::nullopt, dir.path(), "1.21.1", http, answering);
  EXPECT_TRUE(r.warnings.empty()) << (r.warnings.empty() ? "" : r.warnings[0].raw);
  EXPECT_EQ(server.count("/maven/"), 1u);
  for (const auto& req : server.requests()) EXPECT_EQ(req.method, "HEAD");

  LoopbackSocket black_hole(true);
  LoopbackSocket refusing(false);
  // Only services that never answer here: the short limit decides nothing about one that does.
  r = run_launch_preflight(std::nullopt, dir.path(), "1.21.1", http,
                           options(8ULL << 30, {{"Mojang", black_hole.url("/m")}, {"PaperMC", refusing.url("/v2/")}}));
  ASSERT_EQ(codes(r.warnings), (std::vector<std::string>{"network_unreachable", "network_unreachable"}));
  EXPECT_EQ(r.warnings[0].title, "Can't reach Mojang");
  EXPECT_EQ(r.warnings[0].explanation, "Torv couldn't reach " + black_hole.url("/m") +
                                           ". If it's down, or your network blocks it, downloads will fail.");
  EXPECT_EQ(r.warnings[0].remediation, "Check your internet connection or firewall/proxy settings.");
  EXPECT_FALSE(r.warnings[0].raw.empty());
  EXPECT_EQ(r.warnings[1].title, "Can't reach PaperMC");
  EXPECT_TRUE(r.blockers.empty());
}

TEST(Preflight, OrderOfBlockersAndWarnings) {
  TempDir dir;
  const auto http = client();
  LoopbackSocket refusing(false);
  const std::vector<DownloadService> down = {
      {"Mojang", refusing.url("/a")}, {"NeoForge Maven", refusing.url("/")}, {"PaperMC", refusing.url("/v2/")}};

  // 1.5 GiB free and a Java that cannot start: disk first, then Java.
  auto r = run_launch_preflight(dir / "no-java", dir.path(), "1.21.1", http, options(1610612736ULL, down));
  EXPECT_EQ(codes(r.blockers), (std::vector<std::string>{"no_disk", "java_missing"}));
  EXPECT_EQ(preflight_failure_text(r), "Not enough disk space");
  ASSERT_EQ(r.warnings.size(), 3u);
  EXPECT_EQ(r.warnings[0].title, "Can't reach Mojang");
  EXPECT_EQ(r.warnings[1].title, "Can't reach NeoForge Maven");
  EXPECT_EQ(r.warnings[2].title, "Can't reach PaperMC");

  // 3 GiB free: "low_disk" is the first warning, ahead of the network ones.
  r = run_launch_preflight(std::nullopt, dir.path(), "1.21.1", http, options(3ULL << 30, down));
  EXPECT_TRUE(r.blockers.empty());
  EXPECT_EQ(codes(r.warnings), (std::vector<std::string>{"low_disk", "network_unreachable", "network_unreachable",
                                                         "network_unreachable"}));
  EXPECT_EQ(preflight_warning_line(r.warnings[0]), "[preflight:warn:low_disk] Low disk space");
  EXPECT_EQ(preflight_failure_text(PreflightReport{}), "Preflight failed");
}

}  // namespace
}  // namespace torv::preflight
