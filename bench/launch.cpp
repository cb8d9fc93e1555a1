// The launcher's own time of a Play press with everything cached: from play_profile to the game
// process start (the call returns once the game is started, registered and watched; Java's own
// start-up is not in it). The version is the large synthetic one (~4,000 assets, ~100
// libraries), so the cache checks are of a real version's size. The first launch (downloads, the
// Java runtime install) happens before timing. Run by hand: ./bench_launch
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/src/app_state.hpp"
#include "app/src/wiring/handles.hpp"
#include "core/auth/accounts.hpp"
#include "core/state/db.hpp"
#include "tests/fakes/adoptium/fake_adoptium.hpp"
#include "tests/fakes/mojang/fake_mojang.hpp"

using namespace torv;
namespace fs = std::filesystem;

namespace {

struct Env {
  fakes::FakeMojang mojang{fakes::FakeVersionOptions::large()};
  fakes::FakeAdoptium adoptium;
  runtime::Runtime rt{4, 2};
  runtime::NullEventSink events;
  fs::path root = fs::temp_directory_path() / fmt::format("torv-bench-launch-{}", ::getpid());
  std::shared_ptr<app::AppState> state;
  std::string profile_id;

  Env() {
    spdlog::set_level(spdlog::level::warn);
    adoptium.start();
    fs::create_directories(root);
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
    app::AppConfig config;
    config.hosts.version_manifest_url = mojang.manifest_url();
    config.hosts.resources_url = mojang.resources_url();
    config.hosts.adoptium_url = adoptium.base_url();
    config.hosts.neoforge_maven_url = config.hosts.paper_api_url = mojang.server().base_url();
    auto s = app::open_app_state(root, config, rt, events);
    if (!s) throw std::runtime_error(s.error().display());
    state = *s;
    if (!auth::add_offline_account(*state->db, *state->secrets, "Bencher", *state->clock))
      throw std::runtime_error("offline account");
    auto services = app::profile_services(*state);
    auto p = profile::create_profile(services, "Bench", mojang.version_id(), std::nullopt, std::nullopt);
    if (!p) throw std::runtime_error(p.error().display());
    profile_id = p->id;
    auto first = launch();  // downloads everything, installs Java
    if (!first) throw std::runtime_error(first.error().display());
    wait_ended();
  }
  ~Env() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  Result<std::string> launch() { return app::play_profile(*state, launch::PlayRequest{profile_id, {}, {}}, state); }
  // The game (the synthetic jar is not runnable) ends at once; its watcher frees the id.
  void wait_ended() {
    while (state->runs->contains(profile_id)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
};

Env& env() {
  static Env e;
  return e;
}

void BM_LaunchCached(benchmark::State& st) {
  Env& e = env();
  for (auto _ : st) {
    auto r = e.launch();
    if (!r) st.SkipWithError(r.error().display().c_str());
    st.PauseTiming();
    e.wait_ended();
    st.ResumeTiming();
  }
}
BENCHMARK(BM_LaunchCached)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
