// libcurl is loaded by the first request. A process whose libcurl cannot be loaded keeps running:
// the request fails with the library's name and the loader's reason, as any failed request does.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/fakes/kit/fake_server.hpp"
#include "tests/support/temp_dir.hpp"

using namespace torv;
using namespace torv::testing;
namespace fs = std::filesystem;

namespace {

// The file of the loaded zlib: a real shared object, but one without libcurl's functions.
fs::path zlib_file() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&zlibVersion), &info) == 0 || !info.dli_fname) return {};
  return info.dli_fname;
}

}  // namespace

// torv-command makes one request (the version list) with a `libcurl.so.4` of the test's own found
// first on the library path.
TEST(LibcurlLoad, ARequestWithoutAUsableLibcurlFailsWithTheLoadersReason) {
  fakes::FakeServer manifest;
  manifest.reply("/manifest.json", 503, R"({"error":"down"})");
  manifest.start();
  ASSERT_FALSE(zlib_file().empty());

  struct Case {
    const char* name;
    std::optional<fs::path> library;  // copied to <dir>/libcurl.so.4; none: the system's libcurl
    std::string reason;               // after "cannot load libcurl.so.4: <dir>/libcurl.so.4: "
  };
  const Case cases[] = {
      {"the system's libcurl", std::nullopt, ""},
      {"an empty file", fs::path(), "file too short"},
      {"a library without libcurl's functions", zlib_file(), "undefined symbol: curl_global_init"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fs::path libs = tmp / "libs";
    fs::create_directories(libs);
    if (c.library && c.library->empty()) write_file(libs / "libcurl.so.4", "");
    if (c.library && !c.library->empty()) fs::copy_file(*c.library, libs / "libcurl.so.4");
    manifest.clear_log();

    auto run = run_program(built_binary("torv-command").string(), {(tmp / "data").string(), "list_minecraft_versions"},
                           {"LD_LIBRARY_PATH=" + libs.string(), "TORV_LOG=off",
                            "TORV_VERSION_MANIFEST_URL=" + manifest.url("/manifest.json")},
                           60);

    // A failed command, not a process the loader ended.
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    if (!c.library) {
      EXPECT_EQ(manifest.count("/manifest.json"), 1u) << run.err;
      EXPECT_EQ(run.err.find("cannot load"), std::string::npos) << run.err;
      continue;
    }
    EXPECT_EQ(manifest.count("/manifest.json"), 0u);
    const std::string expected = "error sending request for url (" + manifest.url("/manifest.json") +
                                 "): cannot load libcurl.so.4: " + (libs / "libcurl.so.4").string() + ": " + c.reason;
    EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
  }
}
