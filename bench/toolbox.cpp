// Figures for the shared file helpers under hostile or large input. Run by hand: ./bench_toolbox
// - reading the header of a ZIP entry flagged UTF-8 whose 60,000-byte name is not UTF-8, in
//   the C locale and in C.UTF-8 (libarchive alone), and the whole extraction, which switches
//   its thread to C.UTF-8 itself;
// - merging a server list of 50,000 entries (a fifth of them repeats) and one add to it.
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <locale.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/archive/extract.hpp"
#include "core/minecraft/servers.hpp"
#include "tests/fakes/kit/archive_builder.hpp"

using namespace torv;
namespace fs = std::filesystem;

namespace {

// Built on the first call and kept until exit, so the pointer passed to libarchive stays valid
// while it reads. The short second entry shows whether a reader gets past the bad name.
const std::string& long_name_zip() {
  static const std::string zip = testing::utf8_flagged_zip({{std::string(60000, '\xff'), "b"}, {"good.so", "g"}});
  return zip;
}

void read_headers_in(benchmark::State& state, const char* locale_name) {
  // Only the character type category is set, as that is what governs the conversion of names.
  locale_t loc = ::newlocale(LC_CTYPE_MASK, locale_name, static_cast<locale_t>(0));
  if (!loc) {
    state.SkipWithError("locale missing");
    return;
  }
  // Changes the locale of this thread alone. The old one must be put back before loc is freed,
  // since a locale still in use may not be freed.
  locale_t old = ::uselocale(loc);
  for (auto _ : state) {
    // A reader goes through its archive once, so each iteration needs a new one.
    struct archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    archive_read_open_memory(a, long_name_zip().data(), long_name_zip().size());
    struct archive_entry* e = nullptr;
    for (;;) {
      int rc = archive_read_next_header(a, &e);
      // A warning still leaves a usable entry, so the loop goes on to the next header; end of
      // archive or a worse result stops it.
      if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) break;
      const char* name = archive_entry_pathname(e);
      benchmark::DoNotOptimize(name);
    }
    archive_read_free(a);
  }
  ::uselocale(old);
  ::freelocale(loc);
}

void BM_LongInvalidNameCLocale(benchmark::State& state) { read_headers_in(state, "C"); }
void BM_LongInvalidNameUtf8Locale(benchmark::State& state) { read_headers_in(state, "C.UTF-8"); }

void BM_ExtractLongInvalidName(benchmark::State& state) {
  fs::path dir = fs::temp_directory_path() / fmt::format("torv-bench-toolbox-{}", ::getpid());
  fs::create_directories(dir / "natives");
  {
    // Written once before the timed loop, so only the extraction is measured.
    FILE* f = std::fopen((dir / "n.jar").c_str(), "wb");
    std::fwrite(long_name_zip().data(), 1, long_name_zip().size(), f);
    std::fclose(f);
  }
  archive::ExtractOptions opt;
  opt.flatten = true;
  opt.zip_only = true;
  for (auto _ : state) {
    auto r = archive::extract(dir / "n.jar", dir / "natives", opt);
    benchmark::DoNotOptimize(r);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The second loop's hosts run 0, 4, 8 up to 39996, so each repeats one from the first loop,
// spelled with the default port: "host4.example:25565" against "host4.example". The repeats have
// an empty name but carry an icon, which the first entries lack.
std::vector<minecraft::ServerEntry> big_list() {
  std::vector<minecraft::ServerEntry> list;
  for (int i = 0; i < 40000; ++i)
    list.push_back({fmt::format("s{}", i), fmt::format("host{}.example", i), std::nullopt, std::nullopt, std::nullopt});
  for (int i = 0; i < 10000; ++i)
    list.push_back({"", fmt::format("host{}.example:25565", i * 4), "icon", std::nullopt, std::nullopt});
  return list;
}

void BM_MergeServerList50k(benchmark::State& state) {
  auto list = big_list();
  for (auto _ : state) benchmark::DoNotOptimize(minecraft::merge_server_entries(list));
}

void BM_AddToServerList50k(benchmark::State& state) {
  fs::path dir = fs::temp_directory_path() / fmt::format("torv-bench-servers-{}", ::getpid());
  (void)minecraft::save_server_list(nullptr, dir, big_list());
  // Counts up so that every add brings a new address, "new0" then "new1", instead of repeating the
  // one before.
  int n = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(minecraft::add_to_server_list(nullptr, dir, "x", fmt::format("new{}", n++)));
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

// A fixed count replaces the library's own choice, which repeats a benchmark until enough time has
// passed.
BENCHMARK(BM_LongInvalidNameCLocale)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LongInvalidNameUtf8Locale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractLongInvalidName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeServerList50k)->Unit(benchmark::kMillisecond);
// Five adds at most, so the list stays close to its starting size throughout.
BENCHMARK(BM_AddToServerList50k)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
