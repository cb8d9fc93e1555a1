// Cold fetch of a large synthetic game version (~4,000 assets, ~100 libraries, a 16 MiB client
// jar) from the loopback fake, against `curl --parallel --parallel-max 16` fetching the same
// file list in the same run. Torv checks size and SHA-1 of every file; curl checks nothing.
// Also: a warm fetch, where everything is cached. Run by hand: ./bench_game_files
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/download/manager.hpp"
#include "core/minecraft/assets.hpp"
#include "core/minecraft/libraries.hpp"
#include "core/minecraft/version_manifest.hpp"
#include "core/net/http_client.hpp"
#include "tests/fakes/mojang/fake_mojang.hpp"

using namespace torv;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLimit = 16;

struct Env {
  fakes::FakeMojang fake{fakes::FakeVersionOptions::large()};
  net::HttpClient client{net::HttpClientOptions{"torv-bench", ""}};
  download::DownloadManager downloads{client};
  fs::path root = fs::temp_directory_path() / fmt::format("torv-bench-game-files-{}", ::getpid());
  Env() {
    spdlog::set_level(spdlog::level::warn);
    fs::create_directories(root);
  }
  ~Env() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Env& env() {
  static Env e;
  return e;
}

// The game-file steps of a launch; aborts the run on any failure.
void fetch_version(const fs::path& cache) {
  auto& e = env();
  auto check = [](bool ok, const std::string& what) {
    if (!ok) {
      fmt::print(stderr, "game-file fetch failed: {}\n", what);
      std::abort();
    }
  };
  auto t0 = std::chrono::steady_clock::now();
  auto lap = [&](const char* what) {
    if (!std::getenv("TORV_BENCH_STEPS")) return;
    auto t = std::chrono::steady_clock::now();
    fmt::print(stderr, "  {:<16} {:>6} ms\n", what, std::chrono::duration_cast<std::chrono::milliseconds>(t - t0).count());
    t0 = t;
  };
  auto manifest = minecraft::fetch_version_manifest(e.client, e.fake.manifest_url());
  check(bool(manifest), manifest ? "" : manifest.error().display());
  auto entry = minecraft::find_version(*manifest, e.fake.version_id());
  check(bool(entry), "version");
  auto version = minecraft::fetch_version_json(e.client, entry->url, entry->sha1);
  check(bool(version), version ? "" : version.error().display());
  lap("manifest+version");
  auto jar = minecraft::download_client_jar(e.downloads, cache, entry->id, version->downloads.client);
  check(bool(jar), jar ? "" : jar.error().display());
  lap("client jar");
  auto index = minecraft::load_asset_index(e.client, cache, version->asset_index);
  check(bool(index), index ? "" : index.error().display());
  lap("asset index");
  auto assets = minecraft::download_assets(e.downloads, kLimit, cache, *index, e.fake.resources_url());
  check(bool(assets), assets ? "" : assets.error().display());
  lap("assets");
  auto cp = minecraft::download_libraries(e.downloads, version->libraries, cache, cache / "natives", kLimit);
  check(bool(cp), cp ? "" : cp.error().display());
  lap("libraries");
}

// Every URL a cold fetch asks for, with where curl stores it.
std::string curl_config(const fs::path& out) {
  auto& f = env().fake;
  std::vector<std::string> paths = {"/mc/game/version_manifest_v2.json", f.version_json_path(),
                                    fmt::format("/v1/objects/{}/client.jar", fakes::sha1_hex(f.client_jar())),
                                    f.asset_index_path()};
  for (const auto& a : f.assets()) paths.push_back(fmt::format("/resources/{}/{}", a.hash.substr(0, 2), a.hash));
  for (const auto& l : f.class_path()) paths.push_back("/maven/" + l.path);
  paths.push_back("/maven/" + f.natives_jars().at("linux").path);
  std::string config;
  for (const auto& p : paths)
    config += fmt::format("url = \"{}\"\noutput = \"{}\"\n", f.server().url(p), (out / p.substr(1)).string());
  return config;
}

void BM_TorvColdFetch(benchmark::State& st) {
  auto& e = env();
  int run = 0;
  for (auto _ : st) {
    st.PauseTiming();
    download::detail::drop_connections();
    auto cache = e.root / fmt::format("torv-{}", run++);
    st.ResumeTiming();
    fetch_version(cache);
    st.PauseTiming();
    fs::remove_all(cache);
    st.ResumeTiming();
  }
  st.counters["files"] = double(e.fake.assets().size() + e.fake.class_path().size() + 5);
}
BENCHMARK(BM_TorvColdFetch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CurlParallel16(benchmark::State& st) {
  auto& e = env();
  int run = 0;
  for (auto _ : st) {
    st.PauseTiming();
    auto out = e.root / fmt::format("curl-{}", run++);
    auto config_file = e.root / "curl.cfg";
    std::ofstream(config_file) << curl_config(out);
    auto command = fmt::format("curl --parallel --parallel-max 16 --create-dirs --silent --fail -K '{}' 2>/dev/null",
                               config_file.string());
    st.ResumeTiming();
    int rc = std::system(command.c_str());
    st.PauseTiming();
    if (rc != 0) {
      st.SkipWithError("curl failed");
      break;
    }
    fs::remove_all(out);
    st.ResumeTiming();
  }
}
BENCHMARK(BM_CurlParallel16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_TorvWarmFetch(benchmark::State& st) {
  auto& e = env();
  auto cache = e.root / "warm";
  fetch_version(cache);
  for (auto _ : st) fetch_version(cache);
}
BENCHMARK(BM_TorvWarmFetch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
