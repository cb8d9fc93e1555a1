/*
 * Exercises the Doctor from its probes up to the finished report. Probes run outside programs and
 * yield their output or an error; check functions turn those answers, stored records, folders and
 * preflight results into one check each, with a status, a summary and often a detail and a remedy;
 * the report then counts the checks and takes the worst status. The Java, graphics and report
 * tests pass in a fake runner, while the runner's own tests start real shell scripts from a
 * temporary folder.
 */
#include "core/doctor/doctor.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <map>

#include "core/json/write.hpp"
#include "tests/support/net_helpers.hpp"
#include "tests/support/temp_dir.hpp"

namespace torv::doctor {
namespace {

namespace fs = std::filesystem;
using torv::testing::TempDir;
using torv::testing::write_file;

using ProbeResult = Result<std::string>;
ProbeResult probe_failure(std::string text) { return fail(CoreError::doctor(std::move(text))); }

fs::path script(const TempDir& dir, const std::string& name, const std::string& body) {
  fs::path p = dir / name;
  write_file(p, "#!/bin/sh\n" + body + "\n");
  ::chmod(p.c_str(), 0755);
  return p;
}

// ---- records and runner -------------------------------------------------------------------

TEST(DoctorRecords, JsonKeyOrderAndNulls) {
  // The three empty optionals must appear as null rather than be left out, since the text below
  // compares the whole object.
  DoctorCheck bare{"gpu",        "Graphics",   DoctorStatus::Warning, "No GPU was detected",
                   std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(json::write(bare),
            R"({"id":"gpu","label":"Graphics","status":"warning","summary":"No GPU was detected","detail":null,)"
            R"("remediation":null,"action":null})");
  EXPECT_EQ(json::write(install_java_action(21)),
            R"({"kind":"install_java","label":"Install Java 21","page":null,"java_major":21})");
  DoctorReport report = assemble_doctor_report({bare}, runtime::FixedClock::at_unix(1700000000));
  const std::string text = json::write(report);
  EXPECT_TRUE(text.starts_with(R"({"status":"warning","summary":"1 warning","checks":[{"id":"gpu")")) << text;
  EXPECT_TRUE(text.ends_with(R"(],"error_count":0,"warning_count":1,"generated_at":1700000000,"platform":"linux"})"))
      << text;
}

// Output decides the result before the exit status does: a success returns what was printed,
// stdout first and then stderr, and a failure with output reports that output, trimmed. The exit
// code or signal is named when the program printed nothing.
TEST(ProbeRunner, OutcomesOfRealPrograms) {
  TempDir dir;
  auto err_only = script(dir, "err_only", "printf 'to stderr' >&2");
  auto both = script(dir, "both", "printf 'out\\n'; printf 'err\\n' >&2");
  auto quiet_fail = script(dir, "quiet_fail", "exit 1");
  auto loud_fail = script(dir, "loud_fail", "printf '  broken thing \\n'; exit 2");
  // $$ is the shell's own process id, so the script ends itself with SIGKILL and leaves no exit
  // code.
  auto killed = script(dir, "killed", "kill -9 $$");

  EXPECT_EQ(run_probe_command(err_only.string(), {}, 5), ProbeResult("to stderr"));
  EXPECT_EQ(run_probe_command(both.string(), {}, 5), ProbeResult("out\nerr\n"));
  EXPECT_EQ(run_probe_command(quiet_fail.string(), {}, 5),
            probe_failure(quiet_fail.string() + " exited with exit code: 1"));
  EXPECT_EQ(run_probe_command(loud_fail.string(), {}, 5), probe_failure("broken thing"));
  EXPECT_EQ(run_probe_command(killed.string(), {}, 5), probe_failure(killed.string() + " exited with signal: 9"));

  auto missing = run_probe_command((dir / "nope").string(), {}, 5);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("No such file or directory"), std::string::npos)
      << missing.error().display();

  // printf repeats its format for each argument, so "a b|-c|" shows two arguments; a shell in
  // between would have split the first into a and b.
  auto args = script(dir, "args", "printf '%s|' \"$@\"");
  EXPECT_EQ(run_probe_command(args.string(), {"a b", "-c"}, 5), ProbeResult("a b|-c|"));
}

TEST(ProbeRunner, TimeLimitKillsTheChild) {
  TempDir dir;
  const fs::path pid_file = dir / "pid";
  // exec replaces the shell with sleep under the same process id, so the id in the file is that of
  // the program that hangs; without it sleep could run as a separate child.
  auto hang = script(dir, "hang", "echo $$ > '" + pid_file.string() + "'; exec sleep 30");
  auto r = run_probe_command(hang.string(), {}, 1);
  EXPECT_EQ(r, probe_failure(hang.string() + " timed out after 1s"));
  const int pid = std::stoi(torv::testing::read_file(pid_file));
  // Signal 0 just tests whether the process exists. A killed child that was not waited for would
  // still exist as a zombie, and the call would return 0.
  EXPECT_NE(::kill(pid, 0), 0);  // gone (and reaped)
}

// The Doctor's runner behind the shared cache: the program, its arguments and its time limit
// reach the inner runner; a second call for an unchanged program is answered from the cache.
TEST(ProbeRunner, CachedRunnerPassesTheCallOnAndReusesItsSuccess) {
  TempDir dir;
  auto java = script(dir, "java", "");
  std::vector<std::string> calls;
  ProbeRunner inner = [&](const std::string& p, const std::vector<std::string>& args, std::uint64_t timeout) {
    calls.push_back(fmt::format("{} {} {}", p, fmt::join(args, ","), timeout));
    return ProbeResult("answer of " + args.front());
  };
  process::ProbeCache cache(std::chrono::minutes(10));
  const auto clock = runtime::FixedClock::at_unix(1700000000);
  ProbeRunner cached = cached_probe_runner(cache, inner, clock);
  EXPECT_EQ(cached(java.string(), {"-version"}, 6), ProbeResult("answer of -version"));
  EXPECT_EQ(cached(java.string(), {"-version"}, 6), ProbeResult("answer of -version"));
  // Other arguments and another limit make this a new question, so the inner runner is asked
  // again: three calls, two records.
  EXPECT_EQ(cached(java.string(), {"-XshowSettings", "-version"}, 7), ProbeResult("answer of -XshowSettings"));
  EXPECT_EQ(calls,
            (std::vector<std::string>{java.string() + " -version 6", java.string() + " -XshowSettings,-version 7"}));
}

// ---- Java check ---------------------------------------------------------------------------

// A runner that answers from a table by program and records the calls.
struct FakeRunner {
  std::map<std::string, ProbeResult> answers;
  // Shared, because runner() hands out a lambda holding copies: the calls it records must still be
  // visible through this struct afterwards.
  std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
  ProbeRunner runner() const {
    return [answers = answers, calls = calls](const std::string& p, const std::vector<std::string>& args,
                                              std::uint64_t timeout) -> ProbeResult {
      EXPECT_EQ(args, std::vector<std::string>{"-version"});
      EXPECT_EQ(timeout, 6u);
      calls->push_back(p);
      auto it = answers.find(p);
      // A program missing from the table fails like one that is not installed, so a case lists the
      // programs that should answer.
      if (it == answers.end()) return probe_failure(p + ": not found");
      return it->second;
    };
  }
};

TEST(DoctorJava, ChoosesTheRuntimeToRun) {
  TempDir dir;
  const std::string j21a = script(dir, "j21a", "").string();
  const std::string j21b = script(dir, "j21b", "").string();
  const std::string j17 = script(dir, "j17", "").string();
  // Never created, so it stands for an install whose files were removed; the other paths are real
  // files because the check passes over an install that is gone from the disk.
  const std::string gone = (dir / "deleted").string();
  const ProbeResult v21 = "openjdk version \"21.0.3\"";
  const ProbeResult v17 = "openjdk version \"17.0.1\"";
  const ProbeResult bad = probe_failure("boom");

  struct Case {
    const char* name;
    std::vector<JavaInstallation> installs;
    std::map<std::string, ProbeResult> answers;
    std::vector<std::string> calls;
    DoctorStatus status;
    std::string summary;
  };
  // With 21 required, a new enough install comes first, and of two equal ones the later entry
  // wins. If the chosen one fails, the result is an error with no second try, even with a working
  // 17 at hand. An install that is too old is run as well, but gives a warning at best; if it
  // fails, "java" from the system is tried. The number in the summary comes from the install
  // record for an old runtime ("whatever" still gives 17) and from the program's output otherwise.
  const Case cases[] = {
      {"none, no system java", {}, {}, {"java"}, DoctorStatus::Warning, "No runnable Java binary found"},
      {"none, system java", {}, {{"java", v17}}, {"java"}, DoctorStatus::Warning, "System Java 17 is runnable"},
      {"system java unreadable",
       {},
       {{"java", ProbeResult("?")}},
       {"java"},
       DoctorStatus::Warning,
       "System Java is runnable"},
      {"21 and 17", {{21, j21a}, {17, j17}}, {{j21a, v21}}, {j21a}, DoctorStatus::Ready, "Torv Java 21 is runnable"},
      {"two 21s: last wins",
       {{21, j21a}, {21, j21b}},
       {{j21a, v21}, {j21b, v21}},
       {j21b},
       DoctorStatus::Ready,
       "Torv Java 21 is runnable"},
      {"new enough fails",
       {{21, j21a}, {17, j17}},
       {{j21a, bad}, {j17, v17}, {"java", v21}},
       {j21a},
       DoctorStatus::Error,
       "Torv Java could not start"},
      {"only 17 runs",
       {{17, j17}},
       {{j17, ProbeResult("whatever")}},
       {j17},
       DoctorStatus::Warning,
       "Torv Java 17 is installed; Java 21 is still needed"},
      {"only 17 fails",
       {{17, j17}},
       {{j17, bad}, {"java", v21}},
       {j17, "java"},
       DoctorStatus::Warning,
       "System Java 21 is runnable"},
      {"deleted 21 skipped",
       {{21, gone}, {17, j17}},
       {{j17, v17}},
       {j17},
       DoctorStatus::Warning,
       "Torv Java 17 is installed; Java 21 is still needed"},
      {"unreadable output",
       {{21, j21a}},
       {{j21a, ProbeResult("nothing")}},
       {j21a},
       DoctorStatus::Ready,
       "Torv Java is runnable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRunner fake{c.answers};
    auto check = check_java_runtime(c.installs, 21, fake.runner());
    EXPECT_EQ(*fake.calls, c.calls);
    EXPECT_EQ(check.id, "java_runtime");
    EXPECT_EQ(check.label, "Java runtime");
    EXPECT_EQ(check.status, c.status);
    EXPECT_EQ(check.summary, c.summary);
    if (c.status == DoctorStatus::Ready) {
      EXPECT_FALSE(check.action);
      EXPECT_FALSE(check.remediation);
    } else {
      EXPECT_EQ(check.action, install_java_action(21));
    }
  }
}

TEST(DoctorJava, Texts) {
  TempDir dir;
  const std::string j21 = script(dir, "j21", "").string();
  FakeRunner ok{{{j21, ProbeResult("openjdk version \"21.0.3\"")}}};
  auto c = check_java_runtime({{21, j21}}, 21, ok.runner());
  EXPECT_EQ(c.detail, "Using " + j21);

  FakeRunner failing{{{j21, probe_failure(std::string("boom"))}}};
  c = check_java_runtime({{21, j21}}, 21, failing.runner());
  EXPECT_EQ(c.detail, j21 + " failed: boom");
  // A broken managed runtime asks the user to install it again, while the empty case below speaks
  // of a first install.
  EXPECT_EQ(c.remediation, "Install Java 21 again from Torv so the bundled runtime is repaired.");

  FakeRunner none{};
  c = check_java_runtime({}, 21, none.runner());
  EXPECT_EQ(c.detail, "Torv can install a managed Java runtime before launch.");
  EXPECT_EQ(c.remediation, "Install Java 21 from Torv, or launch while online so Torv can download it automatically.");
}

// ---- account and installation ---------------------------------------------------------------

TEST(DoctorAccount, Outcomes) {
  auto none = check_minecraft_account({});
  EXPECT_EQ(none.status, DoctorStatus::Error);
  EXPECT_EQ(none.summary, "No Minecraft account configured");
  EXPECT_EQ(none.detail, "Add a Microsoft account or an offline testing profile.");
  EXPECT_EQ(json::write(*none.action),
            R"({"kind":"open_page","label":"Open Accounts","page":"accounts","java_major":null})");
  // An account exists but is not active: this gets its own summary, so the user is sent to choose
  // rather than to add one.
  auto inactive = check_minecraft_account({{"alex", false}});
  EXPECT_EQ(inactive.summary, "No active Minecraft account selected");
  EXPECT_EQ(inactive.detail, "Choose an account before launching Minecraft.");
  // With two active entries the first in the list is the one named.
  auto active = check_minecraft_account({{"steve", true}, {"alex", true}});
  EXPECT_EQ(active.status, DoctorStatus::Ready);
  EXPECT_EQ(active.summary, "Signed in as steve");
  EXPECT_FALSE(active.action);
}

TEST(DoctorInstall, OfficialFolderThenCache) {
  TempDir dir;
  const fs::path data = dir / "data";
  const fs::path empty_mc = dir / "empty/.minecraft";
  const fs::path real_mc = dir / "home/.minecraft";
  fs::create_directories(empty_mc);
  fs::create_directories(real_mc);
  write_file(real_mc / "launcher_profiles.json", "{}");

  // Candidates are tried in order. A missing path and an empty .minecraft are passed over, so the
  // detail names the third, which holds a file.
  auto c = check_minecraft_install(data, {dir / "missing", empty_mc, real_mc});
  EXPECT_EQ(c.status, DoctorStatus::Ready);
  EXPECT_EQ(c.summary, "Minecraft installation found");
  EXPECT_EQ(c.detail, real_mc.string());

  // A launcher program (a file) counts as well.
  write_file(dir / "launcher", "x");
  EXPECT_EQ(check_minecraft_install(data, {dir / "launcher"}).detail, (dir / "launcher").string());

  // Nothing official: an empty versions folder in the cache is not enough...
  fs::create_directories(data / "cache/versions");
  // An empty official folder does not count here either, so the check falls through to Torv's own
  // cache under the data folder.
  c = check_minecraft_install(data, {empty_mc});
  EXPECT_EQ(c.status, DoctorStatus::Warning);
  EXPECT_EQ(c.summary, "Minecraft files are not downloaded yet");
  EXPECT_FALSE(c.action);
  // ...one file under libraries is.
  write_file(data / "cache/libraries/a.jar", "x");
  c = check_minecraft_install(data, {empty_mc});
  EXPECT_EQ(c.status, DoctorStatus::Ready);
  EXPECT_EQ(c.summary, "Torv-managed Minecraft files are cached");
  EXPECT_EQ(c.detail, (data / "cache").string());
  EXPECT_FALSE(dir_has_entries(dir / "nope"));
}

// ---- graphics, storage, network ------------------------------------------------------------

TEST(DoctorGpu, Parsers) {
  // Adapters are found by class name in either letter case ("3d Controller"), and the name is what
  // follows the last colon and space: "Vendor: Name: Odd" gives "Odd". The host bridge is left
  // out, as is the line without a colon, while a line that ends at the colon gives an empty name.
  const std::string lspci =
      "00:00.0 Host bridge: Intel Corporation Device 9b61\r\n"
      "00:02.0 VGA compatible controller: Intel Corporation UHD Graphics 620\n"
      "01:00.0 3d Controller: NVIDIA Corporation GP108M [GeForce MX150] (rev a1)\n"
      "02:00.0 Display controller: Vendor: Name: Odd\n"
      "display controller without colon\n"
      "04:00.0 VGA compatible controller:";
  EXPECT_EQ(parse_lspci_display_adapters(lspci),
            (std::vector<std::string>{"Intel Corporation UHD Graphics 620",
                                      "NVIDIA Corporation GP108M [GeForce MX150] (rev a1)", "Odd", ""}));
  // The header is dropped when the trimmed line is exactly "Name"; "Name of it" merely starts with
  // it and stays. Blank lines disappear.
  EXPECT_EQ(parse_windows_adapter_names("Name  \r\n\r\nNVIDIA GeForce RTX 3060  \r\n  \r\nName of it\r\n"),
            (std::vector<std::string>{"NVIDIA GeForce RTX 3060", "Name of it"}));
  // Here a label without a value is skipped, unlike the empty name kept for lspci.
  EXPECT_EQ(parse_chipset_models("Graphics:\n      Chipset Model: Apple M1\n      Chipset Model:\n"),
            (std::vector<std::string>{"Apple M1"}));
  EXPECT_TRUE(is_generic_display_adapter("Microsoft Basic Display Adapter"));
  EXPECT_TRUE(is_generic_display_adapter("LLVMPIPE (LLVM 15.0.6, 256 bits)"));
  EXPECT_FALSE(is_generic_display_adapter(""));
  EXPECT_FALSE(is_generic_display_adapter("AMD Radeon"));
}

TEST(DoctorGpu, DetectionFallsBackToDri) {
  TempDir dir;
  // Builds a runner with one fixed answer that also checks the call: lspci, no arguments, a limit
  // of 5 seconds.
  auto lspci_says = [](ProbeResult r) {
    return [r](const std::string& p, const std::vector<std::string>& args, std::uint64_t t) -> ProbeResult {
      EXPECT_EQ(p, "lspci");
      EXPECT_TRUE(args.empty());
      EXPECT_EQ(t, 5u);
      return r;
    };
  };
  fs::create_directories(dir / "dri");
  GpuProbeOptions o;
  o.dri_path = dir / "dri";
  o.runner = lspci_says("01:00.0 VGA compatible controller: AMD Radeon\n");
  auto names = std::get<std::vector<std::string>>(detect_gpu_names(o).value);
  // The dri folder exists at this point, yet no entry is added for it: an adapter named by lspci
  // is enough.
  EXPECT_EQ(names, std::vector<std::string>{"AMD Radeon"});

  o.runner = lspci_says(probe_failure("lspci: not found"));
  names = std::get<std::vector<std::string>>(detect_gpu_names(o).value);
  EXPECT_EQ(names, std::vector<std::string>{"DRI render device"});
  EXPECT_EQ(build_gpu_check(detect_gpu_names(o)).status, DoctorStatus::Ready);

  o.runner = lspci_says("00:00.0 Host bridge: nothing\n");
  o.dri_path = dir / "no-dri";
  // lspci ran but listed no adapter, and there is no dri folder: the empty result becomes a
  // warning, not an error.
  auto check = build_gpu_check(detect_gpu_names(o));
  EXPECT_EQ(check.status, DoctorStatus::Warning);
  EXPECT_EQ(check.summary, "No GPU was detected");
}

TEST(DoctorGpu, Judgement) {
  // One real adapter next to a generic one is enough for ready; the detail still lists both.
  auto c = build_gpu_check(GpuProbeResult::names({"Microsoft Basic Display Adapter", "NVIDIA GeForce"}));
  EXPECT_EQ(c.status, DoctorStatus::Ready);
  EXPECT_EQ(c.summary, "GPU detected");
  EXPECT_EQ(c.detail, "Microsoft Basic Display Adapter, NVIDIA GeForce");
  EXPECT_FALSE(c.remediation);
  // With nothing but generic names it is an error, whereas a probe that failed proves nothing and
  // below is just a warning.
  c = build_gpu_check(GpuProbeResult::names({"llvmpipe"}));
  EXPECT_EQ(c.status, DoctorStatus::Error);
  EXPECT_EQ(c.summary, "Only a generic display driver was found");
  c = build_gpu_check(GpuProbeResult::names({""}));
  EXPECT_EQ(c.status, DoctorStatus::Ready);
  c = build_gpu_check(GpuProbeResult::failure("PowerShell failed: x; WMIC failed: y"));
  EXPECT_EQ(c.status, DoctorStatus::Warning);
  EXPECT_EQ(c.summary, "GPU could not be verified");
  EXPECT_EQ(c.detail, "PowerShell failed: x; WMIC failed: y");
  EXPECT_FALSE(c.action);
}

preflight::FriendlyError issue(std::string_view code, std::string title) {
  return preflight::FriendlyError{code, std::move(title), "expl", "rem", std::nullopt, "raw"};
}

TEST(DoctorStorageAndNetwork, FromPreflightReport) {
  preflight::PreflightReport clean;
  EXPECT_EQ(build_storage_check(clean).summary, "Enough free space for setup");
  EXPECT_EQ(build_storage_check(clean).status, DoctorStatus::Ready);
  EXPECT_EQ(build_network_check(clean).summary, "Download services are reachable");

  // Both issues are in the report's second list. Storage and network each pick theirs by code and
  // ignore the other, so one report feeds two checks.
  preflight::PreflightReport low{
      {}, {issue("low_disk", "Low disk space"), issue("network_unreachable", "Can't reach Mojang")}};
  auto s = build_storage_check(low);
  EXPECT_EQ(s.status, DoctorStatus::Warning);
  EXPECT_EQ(s.summary, "Low disk space");
  EXPECT_EQ(s.detail, "expl");
  EXPECT_EQ(s.remediation, "rem");
  auto n = build_network_check(low);
  EXPECT_EQ(n.status, DoctorStatus::Warning);
  EXPECT_EQ(n.summary, "1 download service unreachable");
  EXPECT_EQ(n.detail, "Can't reach Mojang");

  // The disk issue in the first list makes storage an error. For the network the second list is
  // what counts: two services and their titles, with the "x" of the first list left out.
  preflight::PreflightReport bad{
      {issue("no_disk", "Not enough disk space"), issue("network_unreachable", "x")},
      {issue("network_unreachable", "Can't reach Mojang"), issue("network_unreachable", "Can't reach PaperMC")}};
  EXPECT_EQ(build_storage_check(bad).status, DoctorStatus::Error);
  n = build_network_check(bad);
  EXPECT_EQ(n.summary, "2 download services unreachable");
  EXPECT_EQ(n.detail, "Can't reach Mojang, Can't reach PaperMC");
  EXPECT_EQ(n.remediation, "Check the internet connection, VPN, proxy, or firewall before first launch.");
}

// ---- the report -------------------------------------------------------------------------------

TEST(DoctorReportAssembly, CountsStatusAndSummary) {
  auto with = [](std::vector<DoctorStatus> statuses) {
    std::vector<DoctorCheck> checks;
    for (auto s : statuses) checks.push_back(DoctorCheck{"x", "X", s, "s", {}, {}, {}});
    return assemble_doctor_report(std::move(checks), runtime::FixedClock::at_unix(5));
  };
  using S = DoctorStatus;
  struct Case {
    std::vector<S> statuses;
    S status;
    std::uint64_t errors, warnings;
    const char* summary;
  };
  // The worst status wins: one error outweighs two warnings. The summary names blockers before
  // warnings, leaves out a count of zero and adds the plural s from two on; without either it says
  // ready.
  const Case cases[] = {
      {{S::Ready, S::Ready, S::Ready, S::Ready, S::Ready, S::Ready}, S::Ready, 0, 0, "Ready to launch Minecraft"},
      {{S::Error, S::Warning, S::Warning, S::Ready, S::Ready, S::Ready}, S::Error, 1, 2, "1 blocker, 2 warnings"},
      {{S::Warning, S::Ready}, S::Warning, 0, 1, "1 warning"},
      {{S::Warning, S::Warning, S::Warning}, S::Warning, 0, 3, "3 warnings"},
      {{S::Error, S::Error}, S::Error, 2, 0, "2 blockers"},
      {{S::Error, S::Error, S::Warning}, S::Error, 2, 1, "2 blockers, 1 warning"},
  };
  for (const auto& c : cases) {
    auto r = with(c.statuses);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.error_count, c.errors);
    EXPECT_EQ(r.warning_count, c.warnings);
    EXPECT_EQ(r.summary, c.summary);
    EXPECT_EQ(r.generated_at, 5);
  }
}

TEST(DoctorReportAssembly, SixChecksInOrderAndDatabaseFailure) {
  TempDir dir;
  torv::testing::LoopbackSocket refusing(false);
  net::HttpClient http({"Torv-test", ""});
  DoctorEnvironment env;
  env.data_dir = dir / "data";
  env.http = &http;
  // Three addresses on one socket; none of them counts as reachable, which gives the 3 in the
  // network summary.
  env.preflight.services = {
      {"Mojang", refusing.url("/m")}, {"NeoForge Maven", refusing.url("/")}, {"PaperMC", refusing.url("/v2/")}};
  env.preflight.probe_timeout = std::chrono::milliseconds(300);
  // A made-up volume keeps the result independent of the machine's disk; 3 << 30 = 3221225472
  // lands in the low range, a warning and not an error.
  env.preflight.volume_query = [](const fs::path&) {
    return Result<preflight::VolumeSpace>(preflight::VolumeSpace{3ULL << 30, 0, 0});
  };
  env.runner = [](const std::string& p, const std::vector<std::string>&, std::uint64_t) -> ProbeResult {
    return probe_failure(p + ": not found");
  };
  // The GPU probe has a runner of its own; it gets the same failing one, so the machine's real
  // lspci is not consulted.
  env.gpu.runner = env.runner;
  env.gpu.dri_path = dir / "no-dri";
  env.install_candidates = {};
  runtime::FixedClock clock = runtime::FixedClock::at_unix(1234);
  // env holds plain pointers to the clock and the HTTP client, so both must outlive the calls that
  // use it.
  env.clock = &clock;

  // The records come through a callback, which lets the database step fail on its own in the
  // second call below. Here it gives no Java installs and one active account.
  auto report = build_doctor_report([] { return Result<DoctorRecords>(DoctorRecords{{}, {{"steve", true}}}); }, env);
  ASSERT_TRUE(report);
  std::vector<std::string> ids;
  for (const auto& c : report->checks) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"java_runtime", "minecraft_account", "minecraft_files", "gpu", "storage",
                                           "network"}));
  // Java, files, gpu, storage (low disk) and network (3 unreachable) warn; the account is ready.
  EXPECT_EQ(report->status, DoctorStatus::Warning);
  EXPECT_EQ(report->warning_count, 5u);
  EXPECT_EQ(report->summary, "5 warnings");
  EXPECT_EQ(report->checks[4].summary, "Low disk space");
  EXPECT_EQ(report->checks[5].summary, "3 download services unreachable");
  EXPECT_EQ(report->generated_at, 1234);

  auto failed = build_doctor_report(
      [] { return Result<DoctorRecords>(fail(CoreError::database("no such table: java_installation"))); }, env);
  // An unreadable database ends the report with that error; it does not turn into a failed check.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Database error: no such table: java_installation");
}

}  // namespace
}  // namespace torv::doctor
