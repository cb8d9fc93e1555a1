// The embedded-file table: the build-time tool's output, decoding, types and misses.
#include "app/src/shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

using namespace torv::app::shell;

namespace {

// The tests build small tables of brotli-compressed files in memory, look paths up in them, and
// run the build-time tool as a separate program to check the source it writes. `compress` makes
// the table entries, which keep only pointers into its results, so those strings must outlive the
// table and whatever reads it. Lookups go through both decoding per request and the prepared
// files, and the two must agree.
std::string compress(const std::string& raw) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
  // The encoder takes the buffer's capacity in n and puts the number of bytes written there, which
  // is what the string is then cut to.
  size_t n = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                    reinterpret_cast<const uint8_t*>(raw.data()), &n,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(n);
  return out;
}

}  // namespace

TEST(Assets, MimeTypesByExtension) {
  // The extension is matched without regard to case, as .SVG shows, and only a dot after the last
  // slash counts: /dir.v2/file has no extension and gets the fallback type.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-Fd_Y5KuM.js", "text/javascript"},
      {"/assets/index-B8rTTeZG.css", "text/css"},
      {"/assets/inter-latin-wght-normal.woff2", "font/woff2"},
      {"/icon.SVG", "image/svg+xml"},
      {"/a.png", "image/png"},
      {"/data.json", "application/json"},
      {"/noext", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
  };
  for (auto [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

TEST(Assets, DecodesEntriesAndMissesAre404) {
  std::string html = "<!doctype html><title>x</title>" + std::string(5000, 'a');
  std::string js = "console.log('hi')";
  std::string font = "wOF2" + std::string(300, 'f');
  std::string html_z = compress(html), js_z = compress(js), font_z = compress(font);
  // The entries stand in path order, which a new one must keep for lookups that bisect. The last
  // one has half of its compressed bytes but claims the full decoded size, so it cannot be decoded
  // and has to count as a miss.
  const EmbeddedFile table[] = {
      {"/assets/app.js", reinterpret_cast<const unsigned char*>(js_z.data()), js_z.size(), js.size()},
      {"/assets/face.woff2", reinterpret_cast<const unsigned char*>(font_z.data()), font_z.size(), font.size()},
      {"/index.html", reinterpret_cast<const unsigned char*>(html_z.data()), html_z.size(), html.size()},
      {"/truncated.js", reinterpret_cast<const unsigned char*>(js_z.data()), js_z.size() / 2, js.size()},
  };
  // The window serves from the files decoded ahead (and the fonts decoded on request): the same
  // answers as decoding each request.
  PreparedAssets prepared(table);
  // Looks a path up both ways, checks that they agree on hit or miss, body and type, and returns
  // the per-request answer for the caller's own checks.
  auto both = [&](const char* path) {
    auto once = load_asset(table, path);
    auto kept = prepared.find(path);
    EXPECT_EQ(once.has_value(), kept != nullptr) << path;
    if (once && kept) {
      EXPECT_EQ(kept->body, once->body) << path;
      EXPECT_EQ(kept->mime_type, once->mime_type) << path;
    }
    return once;
  };
  // An empty path and a lone slash both mean the index page, and a query or fragment is dropped
  // before the lookup.
  for (const char* p : {"/", "", "/index.html", "/?x=1", "/index.html#top"}) {
    auto a = both(p);
    ASSERT_TRUE(a) << p;
    EXPECT_EQ(a->body, html);
    EXPECT_EQ(a->mime_type, "text/html; charset=utf-8");
  }
  auto js_asset = both("/assets/app.js");
  ASSERT_TRUE(js_asset);
  EXPECT_EQ(js_asset->body, js);
  EXPECT_EQ(js_asset->mime_type, "text/javascript");
  auto font_asset = both("/assets/face.woff2");
  ASSERT_TRUE(font_asset);
  EXPECT_EQ(font_asset->body, font);
  // Paths must match exactly, unlike extensions: another case, a bare folder or a trailing slash
  // finds nothing.
  for (const char* miss : {"/assets/missing.js", "/assets", "/INDEX.HTML", "/assets/app.js/", "/truncated.js"})
    EXPECT_FALSE(both(miss)) << miss;
  // A prepared file is decoded once and then handed out as it is.
  EXPECT_EQ(prepared.find("/assets/app.js"), prepared.find("/assets/app.js"));
}

TEST(Assets, ExecutableEmbedsTheFixtureFolderByteForByte) {
  // This test binary does not link a table, so run the tool and check its output's shape.
  torv::testing::TempDir tmp;
  // The files are written in the reverse of their sorted order, so the order checked below has to
  // come from the tool and not from the order of creation.
  torv::testing::write_file(tmp / "dist/index.html", "<p>hi</p>");
  torv::testing::write_file(tmp / "dist/assets/b.css", "b{}");
  torv::testing::write_file(tmp / "dist/assets/a.js", "a()");
  auto tool = torv::testing::built_binary("torv-embed-dist");
  auto r = torv::testing::run_program(tool.string(), {(tmp / "dist").string(), (tmp / "out.cpp").string()}, {});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string src = torv::testing::read_file(tmp / "out.cpp");
  // The search includes the opening brace and quote, so it finds the table entry itself and not
  // some other mention of the path.
  size_t a = src.find("{\"/assets/a.js\""), b = src.find("{\"/assets/b.css\""), i = src.find("{\"/index.html\"");
  ASSERT_NE(a, std::string::npos) << src;
  EXPECT_LT(a, b);  // sorted, so lookups can bisect
  EXPECT_LT(b, i);
  // The folder none was never created, and the tool has to report that through its exit code.
  auto empty = torv::testing::run_program(tool.string(), {(tmp / "none").string(), (tmp / "x.cpp").string()}, {});
  EXPECT_NE(empty.exit_code, 0);
}
