// Publishing and applying a party deployment of a generated game folder of about 1 GiB over
// loopback: the leader's deploy (manifest, zip, register, upload, commit) and a member's pull
// (download, digest, unpack, record), each timed, with this process's peak resident memory
// after each. The fake platform runs in a child process, so its copy of the bundle does not
// count. Run by hand: ./bench_party_deploy [MiB]   (default 1024)
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "app/src/app_state.hpp"
#include "app/src/commands/registry.hpp"
#include "app/src/wiring/open_state.hpp"
#include "app/src/wiring/services.hpp"
#include "bench/forked_fake.hpp"
#include "core/auth/quillory.hpp"
#include "core/profile/operations.hpp"
#include "core/state/db.hpp"
#include "tests/fakes/platform/fake_platform.hpp"
#include "tests/fakes/platform/parties.hpp"
#include "tests/fakes/platform/users.hpp"

using namespace torv;
namespace fs = std::filesystem;

namespace {

// Both processes use these users: serve_platform registers them under the token strings, and
// open_side saves an account with the same id, handle and token. Change one place and the other
// must follow.
const fakes::PlatformUser kLeader{"bench-leader", "leader"};
const fakes::PlatformUser kMember{"bench-member", "member"};

// The child: the fake platform with a party of two, until the parent closes the pipe.
void serve_platform(const std::function<void(const std::string&)>& ready) {
  spdlog::set_level(spdlog::level::warn);
  fakes::FakePlatform platform;
  fakes::FakeParties parties{platform};
  add_platform_user(platform, "leader-token", kLeader);
  add_platform_user(platform, "member-token", kMember);
  platform.start();
  const std::string party = parties.add_party("Bench", kLeader);
  parties.add_member(party, kMember);
  // One line carries both values, as "<base URL> <party id>". main splits it at the first space,
  // so the URL itself must not contain one.
  ready(platform.base_url() + " " + party);
}

// On Linux ru_maxrss is in KiB, hence the division. It is a high-water mark that never falls: if
// the publish peaked at 300 MiB and the apply needs 200, the second figure still reads 300.
long peak_rss_mib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

// Files of incompressible bytes (a game folder is mostly jars and region files), written in
// pieces so the generator itself stays small.
void generate_folder(const fs::path& dir, std::uint64_t total_mib) {
  // The fixed seed gives the same bytes on every run, so timings can be compared.
  std::mt19937_64 rng(42);
  // One MiB held as 131,072 eight-byte words; it is the only file data kept in memory here.
  std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));
  const std::uint64_t per_file = 16;
  // Files hold 16 MiB each and the last may be shorter: a total of 40 gives files 0, 1 and 2 of
  // 16, 16 and 8 MiB. A total of 0 writes none.
  for (std::uint64_t f = 0; f * per_file < total_mib; ++f) {
    const fs::path p = f % 2 ? dir / "mods" / fmt::format("mod-{}.jar", f)
                             : dir / "saves" / "world" / "region" / fmt::format("r.{}.0.mca", f);
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    for (std::uint64_t m = 0; m < per_file && f * per_file + m < total_mib; ++m) {
      // The block is refilled for every MiB, because reusing it would give the zip repeated data
      // to shrink.
      for (auto& w : block) w = rng();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  std::ofstream(dir / "options.txt") << "fov:1\n";
}

std::shared_ptr<app::AppState> open_side(const fs::path& root, const std::string& base_url, runtime::Runtime& rt,
                                         runtime::EventSink& events, const fakes::PlatformUser& who,
                                         const std::string& token) {
  fs::create_directories(root);
  // Replaces whatever mode the umask left, so that the owner alone has access to the side's root.
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
  app::AppConfig config;
  config.api_base_url = base_url;
  auto s = app::open_app_state(root, config, rt, events);
  if (!s) throw std::runtime_error(s.error().display());
  auth::QuilloryAccount a{who.id, who.handle + "@bench.test", std::nullopt, token, std::nullopt, 4'000'000'000};
  // Stores the account directly in this side's database, using its own secrets, so no sign-in has
  // to run against the fake platform.
  auto saved = (*s)->db->with([&](state::Connection& c) { return auth::save_quillory_account(c, *(*s)->secrets, a); });
  if (!saved) throw std::runtime_error(saved.error().display());
  return *s;
}

void run_bench(std::uint64_t mib, const std::string& base_url, const std::string& party) {
  spdlog::set_level(std::getenv("TORV_BENCH_VERBOSE") ? spdlog::level::info : spdlog::level::warn);
  // The process id keeps the folders of simultaneous runs apart.
  const fs::path root = fs::temp_directory_path() / fmt::format("torv-bench-party-{}", ::getpid());
  // Declared before the two sides, which are opened with references to them, so the runtime and
  // sink are destroyed after these handles are released.
  runtime::Runtime rt{4, 2};
  runtime::NullEventSink events;
  auto leader = open_side(root / "leader", base_url, rt, events, kLeader, "leader-token");
  auto member = open_side(root / "member", base_url, rt, events, kMember, "member-token");
  // Done by both sides ahead of the timed parts; a failure here ends the run before the large
  // folder is written.
  for (auto* side : {&leader, &member}) {
    auto r = app::commands::invoke_sync(**side, "get_party", R"({"partyId":")" + party + "\"}");
    if (!r) throw std::runtime_error(r.error());
  }
  auto services = app::profile_services(*leader);
  auto profile = profile::create_profile(services, "Bench", "1.20.1", std::nullopt, std::nullopt);
  if (!profile) throw std::runtime_error(profile.error().display());
  // Fills the new profile's own game folder before t0 is taken, so generating the data is not part
  // of the publish time.
  generate_folder(profile->game_dir, mib);
  fmt::print("generated {} MiB; peak RSS so far {} MiB\n", mib, peak_rss_mib());

  auto t0 = std::chrono::steady_clock::now();
  auto deployed = app::commands::invoke_sync(
      *leader, "deploy_to_party",
      R"({"partyId":")" + party + R"(","deployableKind":"profile","deployableId":")" + profile->id + "\"}");
  // This reading ends the publish and also starts the apply, so the check and the print between
  // the two commands fall into the apply's time.
  auto t1 = std::chrono::steady_clock::now();
  if (!deployed) throw std::runtime_error(deployed.error());
  fmt::print("publish: {:.2f} s; peak RSS {} MiB\n", std::chrono::duration<double>(t1 - t0).count(), peak_rss_mib());

  auto pulled = app::commands::invoke_sync(*member, "pull_party_deployment", R"({"partyId":")" + party + "\"}");
  auto t2 = std::chrono::steady_clock::now();
  if (!pulled) throw std::runtime_error(pulled.error());
  fmt::print("apply: {:.2f} s; peak RSS {} MiB\n", std::chrono::duration<double>(t2 - t1).count(), peak_rss_mib());
  std::error_code ec;
  // The error_code overload keeps a failed clean-up from throwing after both results have been
  // printed.
  fs::remove_all(root, ec);
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number parses as 0, which leaves only options.txt in the game folder.
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  return bench::with_forked_fake("bench_party_deploy", serve_platform, [&](const std::string& line) {
    const auto space = line.find(' ');
    if (space == std::string::npos) throw std::runtime_error("the fake platform did not start");
    run_bench(mib, line.substr(0, space), line.substr(space + 1));
  });
}
