// The launcher's own time of a warm Play: from play_profile to the game process start (the call
// returns once the game is started, registered and watched; Java's own start-up is not in it),
// with everything cached. The version is the large synthetic one (~4,000 assets, ~100 libraries,
// a 16 MiB client jar), so the cache checks are of a real version's size.
//
// Three data folders in one process, each with its managed runtime installed by a first launch
// that is not timed, nor is the second (the first warm one):
// - instant: the runtime's java answers -version at once;
// - jvm-like: it answers after a pause, as a real JVM's start takes (50 ms unless given);
// - jvm-like, no kept run: the same, with the launch checks' kept Java runs switched off, so
//   every Play waits for its own `java -version` (what a warm launch cost before they were kept).
// Rounds alternate the three so that a change in the machine's load hits them alike; each figure
// is the median of its rounds, and the target is jvm-like at most 1.2x instant.
// Run by hand: ./bench_launch [rounds] [answer-ms]
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/src/app_state.hpp"
#include "app/src/wiring/open_state.hpp"
#include "app/src/wiring/services.hpp"
#include "core/auth/accounts.hpp"
#include "core/download/manager.hpp"
#include "core/state/db.hpp"
#include "tests/fakes/adoptium/fake_adoptium.hpp"
#include "tests/fakes/mojang/fake_mojang.hpp"

using namespace torv;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

struct Fakes {
  fakes::FakeMojang mojang{fakes::FakeVersionOptions::large()};
  fakes::FakeAdoptium adoptium;
  Fakes() { adoptium.start(); }
};

// The installed runtime's bin/java under a data folder.
fs::path installed_java(const fs::path& root) {
  for (const auto& e : fs::recursive_directory_iterator(root / "java"))
    if (e.path().filename() == "java" && e.path().parent_path().filename() == "bin") return e.path();
  throw std::runtime_error("no installed java under " + root.string());
}

// Makes the runtime's java pause before it answers -version (a new file, as an update would be),
// and note each -version run in `runs_log`.
void slow_down_version(const fs::path& java, int answer_ms, const fs::path& runs_log) {
  std::stringstream text;
  text << std::ifstream(java).rdbuf();
  std::string script = text.str();
  const std::string branch = "if [ \"$1\" = \"-version\" ]; then\n";
  const auto at = script.find(branch);
  if (at == std::string::npos) throw std::runtime_error("unexpected java script at " + java.string());
  script.insert(at + branch.size(),
                fmt::format("  echo run >> '{}'\n  sleep {:.3f}\n", runs_log.string(), answer_ms / 1000.0));
  const fs::path next = java.string() + ".new";
  std::ofstream(next) << script;
  fs::permissions(next, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::rename(next, java);
}

class Launcher {
 public:
  Launcher(Fakes& f, runtime::Runtime& rt, runtime::EventSink& events, const std::string& name) {
    root_ = fs::temp_directory_path() / fmt::format("torv-bench-launch-{}-{}", ::getpid(), name);
    fs::create_directories(root_);
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::replace);
    app::AppConfig config;
    config.hosts.version_manifest_url = f.mojang.manifest_url();
    config.hosts.resources_url = f.mojang.resources_url();
    config.hosts.adoptium_url = f.adoptium.base_url();
    config.hosts.neoforge_maven_url = config.hosts.paper_api_url = f.mojang.server().base_url();
    auto s = app::open_app_state(root_, config, rt, events);
    if (!s) throw std::runtime_error(s.error().display());
    state_ = *s;
    if (!auth::add_offline_account(*state_->db, *state_->secrets, "Bencher", *state_->clock))
      throw std::runtime_error("offline account");
    auto services = app::profile_services(*state_);
    auto p = profile::create_profile(services, "Bench", f.mojang.version_id(), std::nullopt, std::nullopt);
    if (!p) throw std::runtime_error(p.error().display());
    profile_id_ = p->id;
    untimed();  // downloads everything, installs Java
  }
  ~Launcher() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  const fs::path& root() const { return root_; }
  app::AppState& state() { return *state_; }

  void untimed() {
    auto r = launch();
    if (!r) throw std::runtime_error(r.error().display());
    wait_ended();
  }
  // Milliseconds from the Play to the game's start.
  double timed() {
    const auto t0 = SteadyClock::now();
    auto r = launch();
    const double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
    if (!r) throw std::runtime_error(r.error().display());
    wait_ended();
    return ms;
  }

 private:
  Result<std::string> launch() { return app::play_profile(*state_, launch::PlayRequest{profile_id_, {}, {}}, state_); }
  // The game (the synthetic jar is not runnable) ends at once; its watcher frees the id.
  void wait_ended() {
    while (state_->runs->contains(profile_id_)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  fs::path root_;
  std::shared_ptr<app::AppState> state_;
  std::string profile_id_;
};

std::size_t count_lines(const fs::path& file) {
  std::ifstream in(file);
  return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

std::string load_now() {
  double l[3] = {0, 0, 0};
  if (getloadavg(l, 3) != 3) return "?";
  return fmt::format("{:.2f} {:.2f} {:.2f}", l[0], l[1], l[2]);
}

void print_row(const char* name, const std::vector<double>& ms) {
  fmt::print("{:<26} median {:7.1f} ms   (p25 {:.1f}, p75 {:.1f}, min {:.1f}, max {:.1f})\n", name, median(ms),
             quantile(ms, 0.25), quantile(ms, 0.75), *std::min_element(ms.begin(), ms.end()),
             *std::max_element(ms.begin(), ms.end()));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const int answer_ms = argc > 2 ? std::max(0, std::atoi(argv[2])) : 50;
  spdlog::set_level(spdlog::level::warn);
  Fakes fakes;
  runtime::Runtime rt{4, 2};
  runtime::NullEventSink events;

  Launcher instant(fakes, rt, events, "instant");
  Launcher jvm_like(fakes, rt, events, "jvm-like");
  Launcher uncached(fakes, rt, events, "uncached");
  const fs::path kept_log = jvm_like.root() / "version-runs.log", uncached_log = uncached.root() / "version-runs.log";
  slow_down_version(installed_java(jvm_like.root()), answer_ms, kept_log);
  slow_down_version(installed_java(uncached.root()), answer_ms, uncached_log);
  uncached.state().launch_java_runs = nullptr;
  // The first warm launch of each: the jvm-like ones check their new java here.
  for (Launcher* l : {&instant, &jvm_like, &uncached}) l->untimed();

  fmt::print(
      "warm launch, play_profile to the game's start, {} alternated rounds, java -version answering after "
      "{} ms; load average {}\n",
      rounds, answer_ms, load_now());
  const std::size_t kept_before = count_lines(kept_log), uncached_before = count_lines(uncached_log);
  std::vector<double> a, b, c;
  for (int r = 0; r < rounds; ++r) {
    a.push_back(instant.timed());
    b.push_back(jvm_like.timed());
    c.push_back(uncached.timed());
  }
  print_row("instant java", a);
  print_row("jvm-like java", b);
  print_row("jvm-like, no kept run", c);
  fmt::print("ratio jvm-like / instant: {:.2f} (target at most 1.20)\n", median(b) / median(a));
  fmt::print("ratio jvm-like without the kept run / instant: {:.2f}\n", median(c) / median(a));
  fmt::print("java -version runs in the timed launches: jvm-like {}, no kept run {} (of {} launches each)\n",
             count_lines(kept_log) - kept_before, count_lines(uncached_log) - uncached_before, rounds);
  fmt::print("load average at the end: {}\n", load_now());
  download::detail::drop_connections();
  return 0;
}
