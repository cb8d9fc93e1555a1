// Paper server jars from the fake PaperMC API.

#include "core/loader/paper.hpp"

#include <gtest/gtest.h>

#include "tests/loader/fixture.hpp"

using namespace torv;
using namespace torv::loader;
using namespace torv::loader_test;
using torv::testing::read_file;
using torv::testing::write_file;

namespace {

struct Paper : LoaderFixture {
  // Has to equal the path the downloader asks for, since set_file swaps the reply served there. A
  // different spelling would leave the default build list in place.
  std::string builds_path() const { return "/paper/v2/projects/paper/versions/" + mc + "/builds"; }
  // Writes the entries in the order given, which the test of build order depends on. Each entry
  // carries the hash of the fake jar, so whichever build is picked passes the checksum.
  std::string builds_json(const std::vector<unsigned>& numbers) {
    std::string out = R"({"builds":[)";
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      if (i) out += ",";
      // Doubled braces are fmt's escape for literal ones: build 120 starts its entry as
      // {"build":120,"downloads":{ and so on.
      out += fmt::format(R"({{"build":{},"downloads":{{"application":{{"name":"{}","sha256":"{}"}}}}}})", numbers[i],
                         fake.paper_jar_name(numbers[i]), fakes::sha256_hex(fake.paper_jar()));
    }
    return out + "]}";
  }
};

TEST_F(Paper, TheLastListedBuildIsDownloadedOnceAndChecked) {
  LogCapture log;
  auto jar = download_paper_server(kPaperProject, mc, cache, downloads, hosts);
  ASSERT_TRUE(jar) << jar.error().display();
  EXPECT_EQ(*jar, cache / "servers/paper" / mc / fake.paper_jar_name(120));
  EXPECT_EQ(read_file(*jar), fake.paper_jar());
  EXPECT_TRUE(log.has("info Downloading paper server JAR build 120...")) << log.text();

  // Emptied so that the count below covers the second call alone. One request is left on a cache
  // hit: the build list is still asked for, but the jar is not fetched again.
  fake.server().clear_log();
  LogCapture again;
  auto cached = download_paper_server(kPaperProject, mc, cache, downloads, hosts);
  ASSERT_TRUE(cached);
  EXPECT_EQ(*cached, *jar);
  EXPECT_EQ(fake.server().requests().size(), 1u);
  EXPECT_TRUE(again.has("info paper server JAR already cached: " + jar->string()));

  // The order sent decides, not the numbers.
  fake.set_file(builds_path(), builds_json({120, 118, 119}));
  // 119 is last in the list, so it wins although 120 is higher and already in the cache.
  auto by_order = download_paper_server(kPaperProject, mc, cache, downloads, hosts);
  ASSERT_TRUE(by_order) << by_order.error().display();
  EXPECT_EQ(by_order->filename(), fake.paper_jar_name(119));
  EXPECT_TRUE(fs::exists(*jar));  // the older jar stays
}

TEST_F(Paper, Failures) {
  // A version that the fake server has no builds for gives the same text as a version whose list
  // is empty, which comes next.
  auto missing = download_paper_server(kPaperProject, "1.99", cache, downloads, hosts);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Download error: No paper builds for MC 1.99");
  fake.set_file(builds_path(), R"({"builds":[]})");
  EXPECT_EQ(download_paper_server(kPaperProject, mc, cache, downloads, hosts).error().display(),
            "Download error: No paper builds for MC " + mc);
  // The hash is a required field: an entry without it fails at parsing, and no jar is downloaded
  // unchecked.
  fake.set_file(builds_path(), R"({"builds":[{"build":1,"downloads":{"application":{"name":"a.jar"}}}]})");
  EXPECT_TRUE(download_paper_server(kPaperProject, mc, cache, downloads, hosts)
                  .error()
                  .message()
                  .starts_with("Parse PaperMC builds: missing field `sha256`"));
  // The name becomes a file name below the cache folder, so one that climbs out with ../ is
  // refused. The error names the path and not the bogus hash.
  fake.set_file(builds_path(),
                R"({"builds":[{"build":1,"downloads":{"application":{"name":"../evil.jar","sha256":"00"}}}]})");
  EXPECT_EQ(download_paper_server(kPaperProject, mc, cache, downloads, hosts).error().display(),
            "Download error: Unsafe server JAR name from metadata: ../evil.jar");
  // A copy, so that the fixture's own hosts keep pointing at the fake server.
  net::Hosts down = hosts;
  down.paper_api_url = kUnreachable;
  EXPECT_TRUE(download_paper_server(kPaperProject, mc, cache, downloads, down)
                  .error()
                  .display()
                  .starts_with("Download error: PaperMC builds API: "));
}

TEST_F(Paper, AJarThatDoesNotMatchItsSha256NeverLands) {
  // The replacement has the same length as the real jar, so a size check could not notice it and
  // only the hash can.
  fake.set_file(
      fmt::format("/paper/v2/projects/paper/versions/{}/builds/120/downloads/{}", mc, fake.paper_jar_name(120)),
      std::string(fake.paper_jar().size(), 'x'));
  auto r = download_paper_server(kPaperProject, mc, cache, downloads, hosts);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("sha256 checksum mismatch"), std::string::npos) << r.error().display();
  // A bad jar left at this path would be taken as already cached by the next call.
  EXPECT_FALSE(fs::exists(cache / "servers/paper" / mc / fake.paper_jar_name(120)));
}

}  // namespace
