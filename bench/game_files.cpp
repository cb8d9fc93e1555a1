// Cold fetch of a large synthetic game version (manifest, version JSON, a 16 MiB client jar, the
// asset index, ~4,000 assets, ~100 libraries) from the loopback fake, in a launch's order, against
// `curl --parallel --parallel-max 16` fetching the same file list in the same run. Torv checks
// size and SHA-1 of every file as it streams; curl checks nothing. After each Torv run the bench
// re-reads every file it stored and counts those whose size and SHA-1 match what the fake serves.
// Then a warm fetch, where everything is cached and only re-checked.
//
// Run by hand: build/release/bench/bench_game_files [rounds]   (TORV_BENCH_STEPS=1 for laps)
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/download/checksum.hpp"
#include "core/download/manager.hpp"
#include "core/minecraft/assets.hpp"
#include "core/minecraft/libraries.hpp"
#include "core/minecraft/version_manifest.hpp"
#include "core/net/http_client.hpp"
#include "tests/fakes/mojang/fake_mojang.hpp"

extern char** environ;

using namespace torv;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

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

[[noreturn]] void die(const std::string& what) {
  fmt::print(stderr, "game-file fetch failed: {}\n", what);
  std::exit(1);
}

double seconds_since(SteadyClock::time_point t0) {
  return std::chrono::duration<double>(SteadyClock::now() - t0).count();
}

// The game-file steps of a launch; exits on any failure. Returns how many of the fetched
// documents kept only in memory passed their checks (the manifest parses and names the version;
// the version JSON matches the SHA-1 the manifest gives).
int fetch_version(Env& e, const fs::path& cache) {
  auto t0 = SteadyClock::now();
  auto lap = [&](const char* what) {
    if (!std::getenv("TORV_BENCH_STEPS")) return;
    fmt::print(stderr, "  {:<16} {:>6.0f} ms\n", what, seconds_since(t0) * 1000);
    t0 = SteadyClock::now();
  };
  auto manifest = minecraft::fetch_version_manifest(e.client, e.fake.manifest_url());
  if (!manifest) die(manifest.error().display());
  auto entry = minecraft::find_version(*manifest, e.fake.version_id());
  if (!entry) die("version not in the manifest");
  if (entry->sha1.empty()) die("the manifest gives no SHA-1 for the version JSON");
  auto version = minecraft::fetch_version_json(e.client, entry->url, entry->sha1);
  if (!version) die(version.error().display());
  lap("manifest+version");
  auto jar = minecraft::download_client_jar(e.downloads, cache, entry->id, version->downloads.client);
  if (!jar) die(jar.error().display());
  lap("client jar");
  auto index = minecraft::load_asset_index(e.client, cache, version->asset_index);
  if (!index) die(index.error().display());
  lap("asset index");
  auto assets = minecraft::download_assets(e.downloads, kLimit, cache, *index, e.fake.resources_url());
  if (!assets) die(assets.error().display());
  lap("assets");
  auto cp = minecraft::download_libraries(e.downloads, version->libraries, cache, cache / "natives", kLimit);
  if (!cp) die(cp.error().display());
  lap("libraries");
  return 2;
}

struct Expected {
  std::string url_path;  // what curl asks for
  fs::path stored;       // where Torv keeps it, relative to its cache (empty: kept in memory)
  std::uint64_t size = 0;
  std::string sha1;
};

// Every file a cold fetch asks for, in the launch's order.
std::vector<Expected> file_list(fakes::FakeMojang& f) {
  auto with = [](std::string url_path, fs::path stored, const std::string& content) {
    return Expected{std::move(url_path), std::move(stored), content.size(), fakes::sha1_hex(content)};
  };
  std::vector<Expected> files;
  files.push_back(with("/mc/game/version_manifest_v2.json", {}, f.manifest()));
  files.push_back(with(f.version_json_path(), {}, f.version_json()));
  files.push_back(with(fmt::format("/v1/objects/{}/client.jar", fakes::sha1_hex(f.client_jar())),
                       fs::path("versions") / f.version_id() / (f.version_id() + ".jar"), f.client_jar()));
  files.push_back(
      with(f.asset_index_path(), fs::path("assets/indexes") / (f.options().asset_index_id + ".json"), f.asset_index()));
  for (const auto& a : f.assets()) {
    std::string rel = fmt::format("{}/{}", a.hash.substr(0, 2), a.hash);
    files.push_back(with("/resources/" + rel, fs::path("assets/objects") / rel, a.content));
  }
  for (const auto& l : f.class_path())
    files.push_back(with("/maven/" + l.path, fs::path("libraries") / l.path, l.content));
  const auto& natives = f.natives_jars().at("linux");
  files.push_back(with("/maven/" + natives.path, fs::path("libraries") / natives.path, natives.content));
  return files;
}

// Files stored under `cache` whose size and SHA-1 match, plus the in-memory documents that passed.
std::size_t count_verified(const std::vector<Expected>& files, const fs::path& cache, int in_memory_ok) {
  std::size_t ok = static_cast<std::size_t>(in_memory_ok);
  for (const auto& f : files) {
    if (f.stored.empty()) continue;
    fs::path p = cache / f.stored;
    std::error_code ec;
    if (fs::file_size(p, ec) != f.size || ec) continue;
    auto digest = download::hash_file_hex(p, download::HashAlgorithm::sha1);
    if (digest && *digest == f.sha1) ++ok;
  }
  return ok;
}

// Runs curl on the list and returns its wall time from spawn to exit.
double run_curl(Env& e, const std::vector<Expected>& files, const fs::path& out) {
  fs::path config_file = out.string() + ".cfg";
  {
    std::ofstream config(config_file);
    for (const auto& f : files)
      config << fmt::format("url = \"{}\"\noutput = \"{}\"\n", e.fake.server().url(f.url_path),
                            (out / f.url_path.substr(1)).string());
  }
  std::string cfg = config_file.string();
  const char* argv[] = {"curl",   "--parallel", "--parallel-max", "16",   "--create-dirs", "--silent",
                        "--fail", "-K",         cfg.c_str(),      nullptr};
  auto t0 = SteadyClock::now();
  // curl draws a progress meter in parallel mode even when silent; it goes nowhere.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "curl", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) die("spawn curl");
  int status = 0;
  waitpid(pid, &status, 0);
  double s = seconds_since(t0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(fmt::format("curl exit status {}", WEXITSTATUS(status)));
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string load_now() {
  double l[3] = {0, 0, 0};
  if (getloadavg(l, 3) != 3) return "?";
  return fmt::format("{:.2f} {:.2f} {:.2f}", l[0], l[1], l[2]);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  Env e;
  const auto files = file_list(e.fake);
  std::uint64_t bytes = 0;
  for (const auto& f : files) bytes += f.size;
  fmt::print("file set: {} files, {:.1f} MiB, loopback HTTP/1.1, limit {}, load average {}\n", files.size(),
             bytes / 1048576.0, kLimit, load_now());

  // Rounds alternate Torv and curl so that a change in the machine's load hits both alike.
  // Nothing is deleted until the end: freeing thousands of inodes between runs slows the next
  // run's file creation.
  std::vector<double> torv, curl;
  std::size_t worst_verified = files.size();
  for (int r = 0; r < rounds; ++r) {
    download::detail::drop_connections();
    fs::path cache = e.root / fmt::format("torv-{}", r);
    auto t0 = SteadyClock::now();
    int in_memory_ok = fetch_version(e, cache);
    torv.push_back(seconds_since(t0));
    std::size_t verified = count_verified(files, cache, in_memory_ok);
    worst_verified = std::min(worst_verified, verified);
    curl.push_back(run_curl(e, files, e.root / fmt::format("curl-{}", r)));
    fmt::print("round {}: torv {:.3f} s, curl {:.3f} s, {} of {} verified\n", r + 1, torv.back(), curl.back(), verified,
               files.size());
  }
  const double t = median(torv), c = median(curl);
  fmt::print("cold fetch, median of {}: torv {:.3f} s, curl --parallel --parallel-max 16 {:.3f} s\n", rounds, t, c);
  fmt::print("ratio torv / curl: {:.2f}\n", t / c);
  fmt::print("files verified: {} of {}\n", worst_verified, files.size());

  // Warm: everything is in place; the fetch re-checks the cache (the client jar by its size).
  fs::path warm = e.root / "torv-0";
  std::vector<double> warm_runs;
  for (int r = 0; r < 5; ++r) {
    auto t0 = SteadyClock::now();
    fetch_version(e, warm);
    warm_runs.push_back(seconds_since(t0));
  }
  fmt::print("warm re-check, median of 5: {:.3f} s\n", median(warm_runs));
  fmt::print("load average at the end: {}\n", load_now());
  return worst_verified == files.size() ? 0 : 1;
}
