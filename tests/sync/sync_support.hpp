/*
 * Supplies the ground the world-sync tests stand on: instance records, world folders on disk, a
 * ZIP reader and a fixture joining a database to a fake platform. A test usually adds an instance
 * to the fixture, writes worlds under that instance's directory, then passes the fixture's
 * database or its services to the code being tested. Records and folders are separate steps, so a
 * database row can exist without files and the reverse.
 */
#pragma once
// World sync tests: a migrated database, instances with saves folders, a fake platform with its
// world API, and the services push, pull and leases work with.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/instance/store.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/event_sink.hpp"
#include "core/sync/db.hpp"
#include "core/sync/services.hpp"
#include "tests/fakes/platform/fake_platform.hpp"
#include "tests/fakes/platform/worlds.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace torv::sync_testing {

namespace fs = std::filesystem;
using torv::testing::read_file;
using torv::testing::write_file;

// Builds the record in memory only; storing it and creating its directory are left to the caller.
inline instance::InstanceRecord make_instance(const std::string& id, const fs::path& dir) {
  instance::InstanceRecord r;
  r.id = id;
  r.name = "Run " + id;
  r.generation_id = "gen-" + id;
  r.mod_version = 4;
  r.mc_version = "1.21.1";
  r.loader = instance::ServerKind::Fabric;
  r.mod_name = "Example";
  r.instance_dir = dir.string();
  return r;
}

// A world folder with a level.dat (and what else is given) in the instance's saves folder.
inline fs::path make_world(const instance::InstanceRecord& inst, const std::string& folder,
                           const std::vector<std::pair<std::string, std::string>>& files = {{"level.dat", "lvl"}}) {
  // This layout must match what `sync::saves_dir` returns, because the tests reach the same files
  // through that function.
  fs::path dir = fs::path(inst.instance_dir) / ".minecraft" / "saves" / folder;
  fs::create_directories(dir);
  for (const auto& [rel, content] : files) write_file(dir / rel, content);
  return dir;
}

// `tmp` is declared first because the locks are built from its path, and it is removed last.
struct SyncFixture {
  torv::testing::TempDir tmp;
  std::shared_ptr<state::Database> db = torv::testing::migrated_database();
  fakes::FakePlatform platform;
  fakes::FakeWorlds worlds{platform};
  runtime::RecordingEventSink events;
  runtime::FixedClock clock = runtime::FixedClock::at_unix(1'800'000'000);
  os::KeyLocks locks = sync::world_locks(tmp / "data");
  std::string token = "access-1";

  SyncFixture() { platform.start(); }

  sync::SyncServices services() {
    return sync::SyncServices{
        *db,
        platform_client::PlatformContext{net::HttpClient({"torv-test", ""}), platform.base_url(), ""},
        events,
        clock,
        tmp / "data/tmp",
        locks,
        nullptr};
  }

  instance::InstanceRecord add_instance(const std::string& id) {
    auto r = make_instance(id, tmp / ("instances/" + id));
    auto done = db->with([&](state::Connection& c) { return instance::upsert_instance(c, r); });
    // Throws because ASSERT cannot be used in a function that returns a value.
    if (!done) throw std::runtime_error(done.error().display());
    return r;
  }

  // A bare `world` row of an instance, so leases of it can be recorded.
  void add_world_row(const std::string& id, const std::string& instance_id) {
    auto done = db->with([&](state::Connection& c) {
      sync::WorldRow w;
      w.id = id;
      w.instance_id = instance_id;
      // The id doubles as folder name, which keeps the pair of instance and folder unique across
      // different ids.
      w.folder_name = w.display_name = id;
      return sync::upsert_world(c, w);
    });
    if (!done) throw std::runtime_error(done.error().display());
  }

  template <class F>
  auto sql(F&& f) {
    return db->with(std::forward<F>(f));
  }
};

// One entry of a ZIP's central directory.
struct ZipEntryInfo {
  std::string name;
  int method = 0;  // 0 stored, 8 deflated
  bool operator==(const ZipEntryInfo&) const = default;
};

// The central directory of a ZIP file, in order.
inline std::vector<ZipEntryInfo> zip_entries(const fs::path& zip) {
  const std::string b = read_file(zip);
  // ZIP numbers are little-endian: bytes 34 12 (hex) give 0x1234. The cast to unsigned char keeps
  // bytes above 0x7F from turning negative.
  auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(b[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(b[at + 1])) << 8;
  };
  auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
  // Searched from the back, because this record closes the archive. It holds the entry count at
  // offset 10 and the directory's start at 16.
  std::size_t eocd = b.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos) throw std::runtime_error("no end of central directory");
  std::size_t at = u32(eocd + 16);
  std::vector<ZipEntryInfo> out;
  for (unsigned i = 0, n = u16(eocd + 10); i < n; ++i) {
    const unsigned name_len = u16(at + 28), extra_len = u16(at + 30), comment_len = u16(at + 32);
    out.push_back({b.substr(at + 46, name_len), static_cast<int>(u16(at + 10))});
    // An entry is 46 fixed bytes plus three variable parts: "level.dat" with no extra field or
    // comment takes 55.
    at += 46 + name_len + extra_len + comment_len;
  }
  return out;
}

}  // namespace torv::sync_testing
