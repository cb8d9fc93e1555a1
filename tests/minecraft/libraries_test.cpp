// Library selection, class path, native artifacts and the unpacking of native jars.

#include "core/minecraft/libraries.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fakes/kit/archive_builder.hpp"
#include "tests/fakes/mojang/fake_mojang.hpp"
#include "tests/support/temp_dir.hpp"

using namespace torv;
using namespace torv::minecraft;
namespace fs = std::filesystem;
using torv::testing::read_file;
using torv::testing::TempDir;
using torv::testing::write_file;

namespace {

// Reads one library record for a test. A text that cannot be read marks the test as failed and
// yields an empty record, so the caller still has a value to go on with.
Library lib(const std::string& json_text) {
  auto r = json::read_text<Library>(json_text);
  EXPECT_TRUE(r) << json_text << ": " << (r ? "" : r.error().text());
  return r ? *r : Library{};
}

std::string artifact(const std::string& path, const std::string& sha1 = "abc", int size = 3) {
  return R"({"path":")" + path + R"(","url":"http://h/)" + path + R"(","sha1":")" + sha1 + R"(","size":)" +
         std::to_string(size) + "}";
}

TEST(Libraries, NativeArtifactAndChecksum) {
  // Both natives-windows-64 and natives-windows are present, each with its own path, so the path
  // returned tells which key was looked up.
  const std::string classifiers = R"("classifiers":{"natives-windows-64":)" + artifact("w64.jar") +
                                  R"(,"natives-windows":)" + artifact("w.jar") + R"(,"natives-linux":)" +
                                  artifact("l.jar") + "}";
  struct Case {
    std::string json;
    const char* os;
    // Without a value, the library has no native jar for that platform.
    std::optional<std::string> path;
  };
  // In the first row ${arch} is replaced by 64, which leads to w64.jar; the plain name in the
  // second leads to w.jar. From the fourth row on, some link is absent: the platform, the
  // classifier it names, the downloads or the classifiers themselves. Each of these gives no
  // artifact and is not an error.
  const Case cases[] = {
      {R"({"name":"a","natives":{"windows":"natives-windows-${arch}"},"downloads":{)" + classifiers + "}}", "windows",
       "w64.jar"},
      {R"({"name":"a","natives":{"windows":"natives-windows"},"downloads":{)" + classifiers + "}}", "windows", "w.jar"},
      {R"({"name":"a","natives":{"linux":"natives-linux"},"downloads":{)" + classifiers + "}}", "linux", "l.jar"},
      {R"({"name":"a","natives":{"linux":"natives-linux"},"downloads":{)" + classifiers + "}}", "windows",
       std::nullopt},
      {R"({"name":"a","natives":{"windows":"natives-osx"},"downloads":{)" + classifiers + "}}", "windows",
       std::nullopt},
      {R"({"name":"a","natives":{},"downloads":{)" + classifiers + "}}", "windows", std::nullopt},
      {R"({"name":"a","natives":{"windows":"natives-windows"}})", "windows", std::nullopt},
      {R"({"name":"a","natives":{"windows":"natives-windows"},"downloads":{}})", "windows", std::nullopt},
  };
  for (const auto& c : cases) {
    auto a = native_artifact(lib(c.json), c.os);
    EXPECT_EQ(a ? std::optional<std::string>(a->path) : std::nullopt, c.path) << c.json << " " << c.os;
  }

  EXPECT_EQ(artifact_checksum({"p", "u", "", 1}), std::nullopt);
  EXPECT_EQ(artifact_checksum({"p", "u", " \t\n", 1}), std::nullopt);
  // The bytes are the UTF-8 forms of U+00A0 and U+3000, so blanks outside ASCII count as blank
  // too.
  EXPECT_EQ(artifact_checksum({"p", "u", "\xC2\xA0\xE3\x80\x80", 1}), std::nullopt);  // Unicode blanks only
  // Blanks are cut from both ends, and the text between them is kept.
  auto trimmed = artifact_checksum({"p", "u", "  AbC1 \n", 1});
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(trimmed->algorithm, download::HashAlgorithm::sha1);
  EXPECT_EQ(trimmed->expected_hash, "AbC1");  // letter case is left to the comparison
}

TEST(Libraries, PlanClassPathDownloadsAndNatives) {
  TempDir cache;
  // The file holds 1 byte while its record below gives a size of 3. It is still not downloaded, so
  // the plan looks only at whether a library file exists.
  write_file(cache / "libraries/cached/c.jar", "x");
  // The entries cover, in order: a plain library, one for another platform, one already on disk,
  // natives without a main jar, natives with a main jar, a repeated path, and a library with
  // nothing to download.
  const std::vector<Library> libraries = {
      lib(R"({"name":"a","downloads":{"artifact":)" + artifact("org/a/a.jar") + "}}"),
      lib(R"({"name":"skip","rules":[{"action":"allow","os":{"name":"osx"}}],"downloads":{"artifact":)" +
          artifact("org/osx/o.jar") + "}}"),
      lib(R"({"name":"cached","downloads":{"artifact":)" + artifact("cached/c.jar") + "}}"),
      lib(R"({"name":"nat","natives":{"linux":"natives-linux","windows":"natives-windows"},"downloads":{"classifiers":{"natives-linux":)" +
          artifact("nat/l.jar") + R"(,"natives-windows":)" + artifact("nat/w.jar", "  ") + "}}}"),
      lib(R"({"name":"nat2","natives":{"linux":"natives-linux"},"extract":{},"downloads":{"artifact":)" +
          artifact("nat2/main.jar") + R"(,"classifiers":{"natives-linux":)" + artifact("nat2/l.jar") + "}}}"),
      lib(R"({"name":"a-again","downloads":{"artifact":)" + artifact("org/a/a.jar") + "}}"),
      lib(R"({"name":"no-downloads"})"),
  };

  auto plan = plan_libraries(libraries, cache.path(), true, "linux");
  ASSERT_TRUE(plan) << plan.error().display();
  const auto L = cache / "libraries";
  // The class path keeps the repeated a.jar and includes the cached jar. The library with natives
  // only adds nothing, because it has no main artifact.
  EXPECT_EQ(plan->class_path,
            (std::vector<fs::path>{L / "org/a/a.jar", L / "cached/c.jar", L / "nat2/main.jar", L / "org/a/a.jar"}));
  std::vector<fs::path> dests;
  for (const auto& t : plan->downloads) dests.push_back(t.dest_path);
  // Missing files only, one download per destination, in scan order.
  EXPECT_EQ(dests, (std::vector<fs::path>{L / "org/a/a.jar", L / "nat/l.jar", L / "nat2/main.jar", L / "nat2/l.jar"}));
  // Counts records whose file is absent, before repeats are merged: a.jar twice, nat/l.jar,
  // nat2/main.jar and nat2/l.jar make 5, although only 4 downloads are queued.
  EXPECT_EQ(plan->missing, 5u);
  EXPECT_EQ(plan->downloads[0].url, "http://h/org/a/a.jar");
  EXPECT_EQ(plan->downloads[0].expected_size, 3u);
  ASSERT_TRUE(plan->downloads[0].checksum);
  EXPECT_EQ(plan->downloads[0].checksum->expected_hash, "abc");
  ASSERT_EQ(plan->natives.size(), 2u);
  EXPECT_EQ(plan->natives[0].jar, L / "nat/l.jar");
  // This library has no extract record, so the default exclusion applies.
  EXPECT_EQ(plan->natives[0].exclude, std::vector<std::string>{"META-INF/"});
  EXPECT_EQ(plan->natives[1].jar, L / "nat2/l.jar");
  EXPECT_TRUE(plan->natives[1].exclude.empty());  // an extract record without keys excludes nothing

  // For windows the other classifier is chosen; its blank sha1 means no checksum.
  auto win = plan_libraries(libraries, cache.path(), true, "windows");
  ASSERT_TRUE(win);
  // The library nat2 has natives for linux alone, so it adds no native jar here, though its main
  // jar stays on the class path.
  ASSERT_EQ(win->natives.size(), 1u);
  EXPECT_EQ(win->natives[0].jar, L / "nat/w.jar");
  for (const auto& t : win->downloads) {
    if (t.dest_path == L / "nat/w.jar") {
      EXPECT_FALSE(t.checksum);
    }
  }

  // Without a natives folder no native jar is queued or listed.
  auto no_natives = plan_libraries(libraries, cache.path(), false, "linux");
  ASSERT_TRUE(no_natives);
  EXPECT_TRUE(no_natives->natives.empty());
  // What remains is a.jar, queued once for its two records, and nat2/main.jar.
  EXPECT_EQ(no_natives->downloads.size(), 2u);
}

TEST(Libraries, UnsafeArtifactPathsAreRefused) {
  TempDir cache;
  fs::create_directories(cache / "libraries");
  // The text "escape/x.jar" is a harmless relative path; it leaves the libraries folder only
  // through this link. Refusing it therefore takes a look at the disk, not just at the text.
  fs::create_directory_symlink("/tmp", cache / "libraries/escape");
  // The last path contains a zero byte. It needs the explicit length of 9, because a string made
  // from the bare literal would end at "a/b".
  for (const std::string& bad :
       std::vector<std::string>{"../x.jar", "/etc/x.jar", "a/../../x.jar", "a//b.jar", "a\\..\\b.jar", "", "./a.jar",
                                "escape/x.jar", std::string("a/b\0c.jar", 9)}) {
    // The path is written by the JSON library, which escapes the backslashes and the zero byte, so
    // the reader gets exactly the text of the list.
    std::string json_text = R"({"name":"a","downloads":{"artifact":{"path":)" + json::Value::string(bad).dump() +
                            R"(,"url":"u","sha1":"s","size":1}}})";
    auto plan = plan_libraries({lib(json_text)}, cache.path(), true, "linux");
    ASSERT_FALSE(plan) << bad;
    EXPECT_EQ(plan.error().display(), "Download error: Invalid library path: " + bad);
  }
}

TEST(Libraries, ExtractNatives) {
  TempDir dir;
  const auto natives = dir / "natives";
  fs::create_directories(natives);
  const auto jar = dir / "n.jar";
  // The entries mix both kinds of slash, a folder entry and two files that end in the same name,
  // which collide once folders are dropped.
  write_file(jar, fakes::make_zip({
                      {"META-INF/MANIFEST.MF", "manifest"},
                      {"META-INF\\SIG.SF", "signature"},
                      {"linux/x64/", ""},
                      {"linux/x64/liba.so", "a1"},
                      {"b/liba.so", "a2"},  // the later entry of one name wins
                      {"libb.so", "b"},
                      {"docs/readme.txt", "r"},
                  }));
  write_file(natives / "libold.so", "left alone");
  // Longer than the new content of 1 byte, so remains of the old file would show after it.
  write_file(natives / "libb.so", "a much longer previous content");

  ASSERT_TRUE(extract_natives(jar, natives, {"META-INF/"}));
  EXPECT_EQ(read_file(natives / "liba.so"), "a2");
  EXPECT_EQ(read_file(natives / "libb.so"), "b");  // replaced and truncated
  EXPECT_EQ(read_file(natives / "readme.txt"), "r");
  // Unpacking adds to the folder and does not clear it first, so files from elsewhere stay.
  EXPECT_EQ(read_file(natives / "libold.so"), "left alone");
  EXPECT_FALSE(fs::exists(natives / "MANIFEST.MF"));
  EXPECT_FALSE(fs::exists(natives / "SIG.SF"));  // backslashes become slashes before the comparison
  EXPECT_FALSE(fs::exists(natives / "x64"));

  // An empty exclude list extracts everything; an empty prefix skips everything.
  TempDir all;
  ASSERT_TRUE(extract_natives(jar, all.path(), {}));
  EXPECT_EQ(read_file(all / "MANIFEST.MF"), "manifest");
  TempDir none;
  // Each name begins with the empty text, so as a prefix it matches all entries.
  ASSERT_TRUE(extract_natives(jar, none.path(), {""}));
  EXPECT_TRUE(fs::is_empty(none.path()));

  // A link already standing in the natives folder is replaced, not written through.
  TempDir linked;
  write_file(dir / "outside.txt", "outside");
  // Writing by name alone would follow this link and change the file outside the folder. Both
  // files are read afterwards to show that only the link was replaced.
  fs::create_symlink(dir / "outside.txt", linked / "libb.so");
  ASSERT_TRUE(extract_natives(jar, linked.path(), {"META-INF/"}));
  EXPECT_EQ(read_file(dir / "outside.txt"), "outside");
  EXPECT_EQ(read_file(linked / "libb.so"), "b");
}

TEST(Libraries, ExtractNativesFailures) {
  TempDir dir;
  const auto natives = dir / "natives";
  fs::create_directories(natives);
  const std::string jar_text = (dir / "x.jar").string();

  auto missing = extract_natives(dir / "x.jar", natives, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "Launch error: Open native jar " + jar_text + ": No such file or directory (os error 2)");

  write_file(dir / "x.jar", "this is not a zip archive at all");
  auto not_zip = extract_natives(dir / "x.jar", natives, {});
  ASSERT_FALSE(not_zip);
  EXPECT_EQ(not_zip.error().kind(), CoreError::Kind::Launch);
  // Two texts are accepted, since a file that is no archive may be noticed on opening or only when
  // the first entry is read.
  EXPECT_TRUE(not_zip.error().message().starts_with("Read native jar " + jar_text + ": ") ||
              not_zip.error().message().starts_with("Read native jar entry " + jar_text + ": "))
      << not_zip.error().message();

  struct Unsafe {
    // Left empty for the case that needs a link entry, which the loop builds with write_archive,
    // as make_zip is given only names and contents here.
    std::string zip;
    const char* cause;
  };
  // Unpacking keeps just the last part of a name, so ../evil.so would land inside the folder
  // anyway. Such names are refused all the same, and the whole jar with them.
  const Unsafe unsafe[] = {
      {fakes::make_zip({{"../evil.so", "x"}}), "entry name `../evil.so` leaves its folder"},
      {fakes::make_zip({{"a/../../evil.so", "x"}}), "entry name `a/../../evil.so` leaves its folder"},
      {fakes::make_zip({{"/abs/evil.so", "x"}}), "absolute entry name `/abs/evil.so`"},
      {"", "entry `link.so` is a link"},
  };
  for (const auto& u : unsafe) {
    if (u.zip.empty())
      torv::testing::write_archive(dir / "x.jar", "zip", {{"link.so", "", 0777, "/etc/passwd"}});
    else
      write_file(dir / "x.jar", u.zip);
    auto r = extract_natives(dir / "x.jar", natives, {"META-INF/"});
    ASSERT_FALSE(r) << u.cause;
    EXPECT_EQ(r.error().display(), "Launch error: Read native jar entry " + jar_text + ": " + u.cause);
  }
  // Checked once after the loop: none of the refused jars left a file behind.
  EXPECT_TRUE(fs::is_empty(natives));

  write_file(dir / "x.jar", fakes::make_zip({{"big.so", std::string(100, 'b')}}));
  // The entry has 100 bytes against a limit of 10. Passing the limit in makes the case testable
  // with a tiny archive.
  auto big = extract_natives(dir / "x.jar", natives, {}, ExtractLimits{.max_entry_bytes = 10});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "Read native jar entry " + jar_text + ": entry `big.so` is larger than 10 bytes");

  // A natives folder that cannot take files.
  write_file(dir / "x.jar", fakes::make_zip({{"ok.so", "x"}}));
  // Unpacking does not create the natives folder. A caller has to do so first, or the first file
  // cannot be created.
  auto no_dir = extract_natives(dir / "x.jar", dir / "missing-folder", {});
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().message(), "Create native file " + (dir / "missing-folder/ok.so").string() +
                                          ": No such file or directory (os error 2)");
}

}  // namespace
