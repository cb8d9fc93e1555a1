// The pure lookups of the loaders: Maven artifact paths, NeoForge version prefixes and version
// clean-up, Forge versions, the tail of an installer's error output, the Fabric API file-name
// check and the server kinds.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json/read.hpp"
#include "core/json/write.hpp"
#include "core/loader/fabric.hpp"
#include "core/loader/forge.hpp"
#include "core/loader/installer.hpp"
#include "core/loader/maven.hpp"
#include "core/loader/neoforge.hpp"
#include "core/loader/paper.hpp"

using namespace torv;
using namespace torv::loader;

// Checks the loader lookups that need no server, Java or game folder: each takes a text or an enum
// value and gives back a text, a parsed value or a refusal. Several of them feed the installs: a
// version text is cleaned or completed, then becomes part of a path, a URL or a profile id. That
// is why the tables give as much room to odd input (extra dots, slashes, blanks, repeated
// suffixes) as to ordinary input. The tests share no state and can run in any order.
TEST(MavenArtifactPath, Table) {
  struct Case {
    const char* coordinate;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"net.fabricmc:fabric-loader:0.16.9", "net/fabricmc/fabric-loader/0.16.9/fabric-loader-0.16.9.jar"},
      {"org.ow2.asm:asm:9.7.1", "org/ow2/asm/asm/9.7.1/asm-9.7.1.jar"},
      {"a.b:c:1.0:natives", "a/b/c/1.0/c-1.0.jar"},
      {"net.fabricmc:intermediary", "net.fabricmc/intermediary"},
      {"plain", "plain"},
      // Coordinates that would climb out of the library folder or name no file are refused.
      {"..:x:1.0", std::nullopt},
      {"a:..:1.0", std::nullopt},
      {"a:b:..", std::nullopt},
      {"a:b/../../c:1.0", std::nullopt},
      {"a:b:1.0\\..\\x", std::nullopt},
      {"a..b:c:1.0", std::nullopt},
      {"a::1.0", std::nullopt},
      {"..", std::nullopt},
      {"a:..", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(maven_artifact_path(c.coordinate), c.path) << c.coordinate;
}

// An MC version starting with "1." drops that part and keeps the next two numbers, with 0 for a
// missing one: "1.21" gives "21.0.". Other versions keep three numbers, so "26.1" gives "26.1.0.".
// The closing dot keeps "21.1." from matching "21.10.1".
TEST(NeoForgePrefix, Table) {
  struct Case {
    const char* mc;
    std::optional<std::string> prefix;
  };
  const Case cases[] = {
      {"1.21.1", "21.1."},   {"1.20.4", "20.4."},   {"1.21", "21.0."}, {"1.21.1.2", "21.1."}, {"26.1", "26.1.0."},
      {"26.1.2", "26.1.2."}, {" 1.21.1 ", "21.1."}, {"1.21.", "21.."}, {"1", std::nullopt},   {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(neoforge_version_prefix(c.mc), c.prefix) << c.mc;
}

// The "neoforge-" prefix is removed however often it repeats here, but ".jar" and then
// "-installer" are removed once each: "21.1.77.jar.jar" keeps one ".jar".
TEST(NeoForgeVersion, NormalizeTable) {
  EXPECT_EQ(normalize_neoforge_version(" neoforge-21.1.77-installer.jar "), "21.1.77");
  EXPECT_EQ(normalize_neoforge_version("21.1.77-installer"), "21.1.77");
  // The no-break space is two bytes in UTF-8, so trimming has to know more than ASCII blanks.
  EXPECT_EQ(normalize_neoforge_version("\t21.1.77\u00a0"), "21.1.77");
  EXPECT_EQ(normalize_neoforge_version("neoforge-neoforge-21.1.77"), "21.1.77");
  EXPECT_EQ(normalize_neoforge_version("21.1.77.jar.jar"), "21.1.77.jar");
  EXPECT_EQ(normalize_neoforge_version("21.1.77-installer-installer"), "21.1.77-installer");
  EXPECT_EQ(normalize_neoforge_version("   "), "");
}

// The MC version is put in front unless the typed text already starts with that same version.
// "1.19.2-43.1.0" under 1.20.1 therefore gets a second one: "1.20.1-1.19.2-43.1.0".
TEST(ForgeVersions, FullVersionAndId) {
  struct Case {
    const char* mc;
    const char* typed;
    const char* full;
    const char* id;
  };
  const Case cases[] = {
      {"1.20.1", "47.3.0", "1.20.1-47.3.0", "1.20.1-forge-47.3.0"},
      {"1.20.1", " 1.20.1-47.3.0 ", "1.20.1-47.3.0", "1.20.1-forge-47.3.0"},
      {"1.20.1", "1.19.2-43.1.0", "1.20.1-1.19.2-43.1.0", "1.20.1-forge-1.19.2-43.1.0"},
  };
  for (const auto& c : cases) {
    std::string full = forge_full_version(c.mc, c.typed);
    EXPECT_EQ(full, c.full);
    EXPECT_EQ(forge_version_id(c.mc, full), c.id);
  }
}

// Unknown keys and blanks after the document are accepted. Further text after it, a missing promos
// key or a build that is not a string is refused.
TEST(ForgeVersions, PromotionsAreReadStrictly) {
  auto p = read_forge_promotions(R"({"homepage":"x","promos":{"1.20.1-latest":"47.3.18"}} )");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->promos.at("1.20.1-latest"), "47.3.18");
  EXPECT_FALSE(read_forge_promotions(R"({"homepage":"x"})"));
  EXPECT_FALSE(read_forge_promotions(R"({"promos":{}} x)"));
  EXPECT_FALSE(read_forge_promotions(R"({"promos":{"a":1}})"));
}

// Cutting by bytes could split a character. In the emoji case a limit of 2 keeps five bytes: four
// for the emoji and one for "b".
TEST(TailChars, CountsCharactersNotBytes) {
  EXPECT_EQ(tail_chars("abc", 5), "abc");
  EXPECT_EQ(tail_chars("abc", 3), "abc");
  EXPECT_EQ(tail_chars("abcdef", 2), "ef");
  EXPECT_EQ(tail_chars("x\u00e9\u00e9", 2), "\u00e9\u00e9");
  EXPECT_EQ(tail_chars("a\U0001F600b", 2), "\U0001F600b");
  EXPECT_EQ(tail_chars("abc", 0), "");
  EXPECT_EQ(tail_chars("", 3), "");
}

// Dots inside a name do no harm, so "...jar" passes, while the whole names "." and ".." are
// refused.
TEST(FabricApiFileName, OnlyOnePlainComponentPasses) {
  for (const char* ok : {"fabric-api-0.92.2+1.20.1.jar", "a.jar", "...jar"}) {
    auto r = validate_fabric_api_file_name(ok);
    ASSERT_TRUE(r) << ok;
    EXPECT_EQ(*r, ok);
  }
  // Backslashes and drive colons are refused on every platform, also where the file system would
  // take them as ordinary characters.
  for (const char* bad : {"../fabric-api.jar", "sub/fabric-api.jar", "C:fabric-api.jar", "\\fabric-api.jar", "..", ".",
                          "", "/fabric-api.jar", "\\\\server\\share\\x.jar", "a\nb.jar"}) {
    auto r = validate_fabric_api_file_name(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(), "Download error: Unsafe Fabric API filename from metadata: " + std::string(bad));
  }
}

TEST(FabricServer, MainClassUsesKnotServer) {
  // Each occurrence of KnotClient is replaced, and a main class without it comes back unchanged.
  EXPECT_EQ(fabric_server_main_class("net.fabricmc.loader.impl.launch.knot.KnotClient"),
            "net.fabricmc.loader.impl.launch.knot.KnotServer");
  EXPECT_EQ(fabric_server_main_class("KnotClientKnotClient"), "KnotServerKnotServer");
  EXPECT_EQ(fabric_server_main_class("a.Main"), "a.Main");
}

// The stored name has to survive both ways, through the plain parser and through JSON. Matching is
// case-sensitive, so the display name "Paper" is not accepted as a stored name.
TEST(ServerKinds, DisplayAndStoredNames) {
  struct Case {
    ServerKind kind;
    const char* display;
    const char* name;
  };
  const Case cases[] = {{ServerKind::Fabric, "Fabric", "fabric"},
                        {ServerKind::NeoForge, "NeoForge", "neoforge"},
                        {ServerKind::Paper, "Paper", "paper"},
                        {ServerKind::Spigot, "Spigot", "spigot"}};
  for (const auto& c : cases) {
    EXPECT_EQ(server_kind_display(c.kind), c.display);
    EXPECT_EQ(server_kind_name(c.kind), c.name);
    EXPECT_EQ(parse_server_kind(c.name), c.kind);
    auto read = json::read_text<ServerKind>(std::string("\"") + c.name + "\"");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, c.kind);
  }
  EXPECT_FALSE(parse_server_kind("Paper"));
  EXPECT_FALSE(json::read_text<ServerKind>("\"forge\""));
}

TEST(VersionTexts, SafeForPathsAndUrls) {
  for (const char* ok : {"21.1.77", "1.20.1-47.3.0", "0.16.9+build.1", "21.1.78-beta"})
    EXPECT_TRUE(is_safe_version_text(ok)) << ok;
  // The percent sign is refused because "%2f" is an encoded slash, which would bring a separator
  // back once a URL is decoded.
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "a b", "a%2f"})
    EXPECT_FALSE(is_safe_version_text(bad)) << bad;
}
