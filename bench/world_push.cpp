// Bytes read by a world push: a world of incompressible region files (stored in the zip, so the
// zip is as large as the world) is pushed to the fake platform, and this process's read(2)
// bytes ("rchar" of /proc/self/io) are counted around the push. Reading each world file once to
// pack it and the zip once to upload it is 2.0 times the zip; reading the zip back for its
// digest would make it 3.0. Also prints what such a second pass over the zip costs here. The
// fake platform runs in a child process, so its reading of the upload does not count.
// Run by hand: ./bench_world_push [MiB]   (default 256)
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/forked_fake.hpp"
#include "core/instance/store.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/event_sink.hpp"
#include "core/state/db.hpp"
#include "core/state/migrations.hpp"
#include "core/sync/db.hpp"
#include "core/sync/engine.hpp"
#include "core/sync/scan.hpp"
#include "core/sync/services.hpp"
#include "core/sync/zip.hpp"
#include "tests/fakes/platform/fake_platform.hpp"
#include "tests/fakes/platform/worlds.hpp"

using namespace torv;
namespace fs = std::filesystem;

namespace {

// The child: the fake platform with its world API.
void serve_platform(const std::function<void(const std::string&)>& ready) {
  spdlog::set_level(spdlog::level::warn);
  fakes::FakePlatform platform;
  fakes::FakeWorlds worlds{platform};
  platform.start();
  ready(platform.base_url());
}

std::uint64_t bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  throw std::runtime_error("no rchar in /proc/self/io");
}

void generate_world(const fs::path& dir, std::uint64_t mib) {
  std::mt19937_64 rng(7);
  std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));
  for (std::uint64_t f = 0; f * 8 < mib; ++f) {
    fs::create_directories(dir / "region");
    std::ofstream out(dir / "region" / fmt::format("r.{}.0.mca", f), std::ios::binary);
    for (std::uint64_t m = 0; m < 8 && f * 8 + m < mib; ++m) {
      for (auto& w : block) w = rng();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  std::ofstream(dir / "level.dat") << "level";
}

double since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void run_bench(std::uint64_t mib, const std::string& base_url) {
  spdlog::set_level(spdlog::level::warn);
  const fs::path root = fs::temp_directory_path() / fmt::format("torv-bench-push-{}", ::getpid());
  auto conn = state::Connection::open_in_memory();
  if (!conn || !state::run_migrations(*conn)) throw std::runtime_error("no database");
  state::Database db(std::move(*conn));
  instance::InstanceRecord inst;
  inst.id = "bench";
  inst.name = "Bench";
  inst.generation_id = "gen-bench";
  inst.mc_version = "1.21.1";
  inst.loader = instance::ServerKind::Fabric;
  inst.mod_name = "Bench";
  inst.instance_dir = (root / "instance").string();
  if (!db.with([&](state::Connection& c) { return instance::upsert_instance(c, inst); }))
    throw std::runtime_error("no instance");
  generate_world(root / "instance/.minecraft/saves/World", mib);
  auto rows = sync::scan_local_worlds(db, inst);
  if (!rows || rows->empty()) throw std::runtime_error("no world found");

  runtime::NullEventSink events;
  sync::SyncServices s{
      db,           platform_client::PlatformContext{net::HttpClient({"torv-bench", ""}), base_url, ""},
      events,       runtime::system_clock(),
      root / "tmp", sync::world_locks(root),
      nullptr};
  // The world was just written, so its files come from the page cache: the push is timed, not the disk.
  const std::uint64_t before = bytes_read();
  auto t0 = std::chrono::steady_clock::now();
  auto pushed = sync::push_world(s, "bench-token", inst, rows->front(), "bench-device", "Bench", nullptr);
  const double push_s = since(t0);
  const std::uint64_t read = bytes_read() - before;
  if (!pushed) throw std::runtime_error(pushed.error().display());

  // What a second pass over the zip for its digest costs: pack again and hash the file.
  const fs::path zip = root / "again.zip";
  auto packed = sync::zip_world_folder(root / "instance/.minecraft/saves/World", zip);
  if (!packed) throw std::runtime_error(packed.error().display());
  auto t1 = std::chrono::steady_clock::now();
  auto digest = archive::sha256_file_hex(zip);
  const double digest_s = since(t1);
  if (!digest || *digest != packed->sha256) throw std::runtime_error("digest differs");

  const double zip_mib = static_cast<double>(packed->size_bytes) / (1 << 20);
  fmt::print(
      "world push of {} MiB (zip {:.1f} MiB): {:.2f} s; bytes read {:.1f} MiB = {:.2f} x the zip "
      "(reference: 2.00 = each world file once + the zip once for the upload; 3.00 with a second pass "
      "for the digest, which here takes {:.2f} s); load average {}\n",
      mib, zip_mib, push_s, static_cast<double>(read) / (1 << 20),
      static_cast<double>(read) / static_cast<double>(packed->size_bytes), digest_s, [] {
        std::ifstream in("/proc/loadavg");
        std::string a, b, c;
        in >> a >> b >> c;
        return a + " " + b + " " + c;
      }());
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  return bench::with_forked_fake("bench_world_push", serve_platform,
                                 [&](const std::string& base_url) { run_bench(mib, base_url); });
}
