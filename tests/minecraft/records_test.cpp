// Strict reading of the game-file records: the texts of their failures and the shapes they accept.

#include <gtest/gtest.h>

#include <string>

#include "core/minecraft/assets.hpp"
#include "core/minecraft/library.hpp"
#include "core/minecraft/version_manifest.hpp"

using namespace torv;
using namespace torv::minecraft;

namespace {

// "ok" or the reader's message without its position.
template <class T>
std::string outcome(std::string_view text) {
  // Takes the bare message and not text(), which adds the line and column, so the table's
  // expectations do not change when a sample is laid out differently.
  auto r = json::read_text<T>(text);
  return r ? std::string("ok") : r.error().message;
}

// One row of the reading table. The pointers own nothing, so the texts they point to must outlive
// the row: they are either literals or the static strings of the test.
struct Case {
  const char* what;
  // A plain function pointer lets rows for different record types share one array. Each row names
  // its own instance of outcome, such as outcome<Rule>, and all instances have this signature.
  std::string (*read)(std::string_view);
  const char* json;
  const char* expected;
};

// Builds the smallest version document that can be read. The extra text is placed right after the
// downloads value, so it must begin with a comma, while the second parameter replaces that value
// as a whole.
std::string version_doc(const std::string& extra,
                        const std::string& downloads = R"({"client":{"url":"u","sha1":"s","size":1}})") {
  return R"({"id":"1.0","mainClass":"M","libraries":[],"assetIndex":{"id":"1","url":"u","sha1":"s","totalSize":5},"downloads":)" +
         downloads + extra + "}";
}

TEST(Records, ReadingTable) {
  // The table below holds c_str() pointers into these strings, so they must not change or end
  // while it is in use.
  static const std::string v_ok = version_doc("");
  static const std::string v_args_null = version_doc(R"(,"arguments":null)");
  // The first value is null, yet the second still counts as a repeat: what matters is that the key
  // was seen, not whether it brought a value.
  static const std::string v_args_twice = version_doc(R"(,"arguments":null,"arguments":{"game":[]})");
  // The downloads hold a server entry only. That key is ignored like other unknown keys, so the
  // complaint is about the absent client.
  static const std::string v_no_client = version_doc("", R"({"server":{"url":"u","sha1":"s","size":1}})");
  // A whole number written with a fraction is still a floating point number to the reader and is
  // refused by type. It is not rounded or converted.
  static const std::string v_size_float = version_doc("", R"({"client":{"url":"u","sha1":"s","size":1.0}})");
  // A negative integer has the right type but lies outside the range of u64, so its message says
  // "invalid value" where 1.0 gives "invalid type".
  static const std::string v_size_neg = version_doc("", R"({"client":{"url":"u","sha1":"s","size":-1}})");
  static const std::string v_size_str = version_doc("", R"({"client":{"url":"u","sha1":"s","size":"1"}})");
  // Zero is a valid size; the reader sets no lower limit beyond the type.
  static const std::string v_size_zero = version_doc("", R"({"client":{"url":"u","sha1":"s","size":0}})");
  // The newer list of arguments and the older single text may stand in one document. The reader
  // accepts both and leaves the choice to its callers.
  static const std::string v_both_args = version_doc(R"(,"arguments":{"game":["a"]},"minecraftArguments":"--x y")");

  // A few rules run through the rows. Unknown keys are ignored, but a known field given twice is
  // refused, and names are case-sensitive. A record may also be an array of its fields in order:
  // five of the seven in VersionJson are enough, as the last two are optional, while four fail and
  // the message names the full count. Null is accepted for optional fields such as rules or
  // natives. Lists and maps that merely default to empty, such as libraries, classifiers and
  // exclude, may be left out but may not be null.
  const Case cases[] = {
      // Version manifest.
      {"manifest entry without sha1", outcome<VersionManifest>,
       R"({"latest":{"release":"a","snapshot":"b"},"versions":[{"id":"a","type":"release","url":"u"}]})",
       "missing field `sha1`"},
      {"latest without snapshot", outcome<VersionManifest>, R"({"latest":{"release":"a"},"versions":[]})",
       "missing field `snapshot`"},
      {"manifest with extra keys", outcome<VersionManifest>,
       R"({"x":[1,{"y":2}],"latest":{"release":"a","snapshot":"b","z":1},"versions":[{"id":"a","type":"release","url":"u","sha1":"s","time":"t"}]})",
       "ok"},
      {"manifest with empty versions", outcome<VersionManifest>,
       R"({"latest":{"release":"a","snapshot":"b"},"versions":[]})", "ok"},
      {"manifest duplicate key", outcome<VersionManifest>,
       R"({"latest":{"release":"a","snapshot":"b"},"versions":[],"versions":[]})", "duplicate field `versions`"},
      // Version document.
      {"version minimal", outcome<VersionJson>, v_ok.c_str(), "ok"},
      {"version arguments null", outcome<VersionJson>, v_args_null.c_str(), "ok"},
      {"version arguments twice", outcome<VersionJson>, v_args_twice.c_str(), "duplicate field `arguments`"},
      {"version both argument forms", outcome<VersionJson>, v_both_args.c_str(), "ok"},
      {"downloads without client", outcome<VersionJson>, v_no_client.c_str(), "missing field `client`"},
      {"size 1.0", outcome<VersionJson>, v_size_float.c_str(), "invalid type: floating point `1.0`, expected u64"},
      {"size -1", outcome<VersionJson>, v_size_neg.c_str(), "invalid value: integer `-1`, expected u64"},
      {"size as string", outcome<VersionJson>, v_size_str.c_str(), "invalid type: string \"1\", expected u64"},
      {"size 0", outcome<VersionJson>, v_size_zero.c_str(), "ok"},
      {"version without libraries", outcome<VersionJson>,
       R"({"id":"1","mainClass":"M","assetIndex":{"id":"1","url":"u","sha1":"s","totalSize":5},"downloads":{"client":{"url":"u","sha1":"s","size":1}}})",
       "missing field `libraries`"},
      {"capitalised mainClass", outcome<VersionJson>,
       R"({"id":"1","MainClass":"M","libraries":[],"assetIndex":{"id":"1","url":"u","sha1":"s","totalSize":5},"downloads":{"client":{"url":"u","sha1":"s","size":1}}})",
       "missing field `mainClass`"},
      {"version not an object", outcome<VersionJson>, "5", "invalid type: integer `5`, expected struct VersionJson"},
      {"version as short array", outcome<VersionJson>, R"(["1","M",[],{"id":"1","url":"u","sha1":"s","totalSize":5}])",
       "invalid length 4, expected struct VersionJson with 7 elements"},
      {"version as array of five", outcome<VersionJson>,
       R"(["1","M",[],{"id":"1","url":"u","sha1":"s","totalSize":5},{"client":["u","s",1]}])", "ok"},
      {"download info short array", outcome<VersionJson>,
       R"(["1","M",[],{"id":"1","url":"u","sha1":"s","totalSize":5},{"client":["u","s"]}])",
       "invalid length 2, expected struct DownloadInfo with 3 elements"},
      // Loader profiles.
      {"forge without libraries", outcome<ForgeProfile>, R"({"id":"f","mainClass":"M"})", "ok"},
      {"forge libraries null", outcome<ForgeProfile>, R"({"id":"f","mainClass":"M","libraries":null})",
       "invalid type: null, expected a sequence"},
      {"forge short array", outcome<ForgeProfile>, R"(["f"])",
       "invalid length 1, expected struct ForgeProfile with 5 elements"},
      {"neoforge not an object", outcome<NeoForgeInstalledProfile>, "true",
       "invalid type: boolean `true`, expected struct NeoForgeInstalledProfile"},
      {"neoforge as array of two", outcome<NeoForgeInstalledProfile>, R"(["n","M"])", "ok"},
      // Library records.
      {"library with name only", outcome<Library>, R"({"name":"a:b:1"})", "ok"},
      {"library as one-element array", outcome<Library>, R"(["a:b:1"])", "ok"},
      {"library empty array", outcome<Library>, "[]", "invalid length 0, expected struct Library with 5 elements"},
      {"library name null", outcome<Library>, R"({"name":null})", "invalid type: null, expected a string"},
      {"library capitalised Name", outcome<Library>, R"({"Name":"a"})", "missing field `name`"},
      {"library natives twice", outcome<Library>, R"({"name":"a","natives":{},"natives":{}})",
       "duplicate field `natives`"},
      {"library natives value number", outcome<Library>, R"({"name":"a","natives":{"windows":5}})",
       "invalid type: integer `5`, expected a string"},
      {"library nulls", outcome<Library>, R"({"name":"a","downloads":null,"rules":null,"natives":null,"extract":null})",
       "ok"},
      {"library unknown nested key", outcome<Library>, R"({"name":"a","x":{"y":[1,{"z":null}]}})", "ok"},
      {"library not an object", outcome<Library>, R"("a")", "invalid type: string \"a\", expected struct Library"},
      {"classifiers null", outcome<Library>, R"({"name":"a","downloads":{"classifiers":null}})",
       "invalid type: null, expected a map"},
      {"exclude null", outcome<Library>, R"({"name":"a","extract":{"exclude":null}})",
       "invalid type: null, expected a sequence"},
      {"downloads empty array", outcome<Library>, R"({"name":"a","downloads":[]})",
       "invalid length 0, expected struct LibraryDownloads with 2 elements"},
      {"extract empty array", outcome<Library>, R"({"name":"a","extract":[]})", "ok"},
      {"downloads not an object", outcome<Library>, R"({"name":"a","downloads":3})",
       "invalid type: integer `3`, expected struct LibraryDownloads"},
      {"extract not an object", outcome<Library>, R"({"name":"a","extract":"x"})",
       "invalid type: string \"x\", expected struct LibraryExtract"},
      // Artifacts.
      {"artifact without sha1", outcome<LibraryArtifact>, R"({"path":"p","url":"u","size":1})", "missing field `sha1`"},
      {"artifact without size", outcome<LibraryArtifact>, R"({"path":"p","url":"u","sha1":"s"})",
       "missing field `size`"},
      {"artifact sha1 null", outcome<LibraryArtifact>, R"({"path":"p","url":"u","sha1":null,"size":1})",
       "invalid type: null, expected a string"},
      {"artifact path twice", outcome<LibraryArtifact>, R"({"path":"p","path":"p","url":"u","sha1":"s","size":1})",
       "duplicate field `path`"},
      {"artifact extra key", outcome<LibraryArtifact>, R"({"path":"p","url":"u","sha1":"s","size":1,"sha256":"x"})",
       "ok"},
      {"artifact size -1", outcome<LibraryArtifact>, R"({"path":"p","url":"u","sha1":"s","size":-1})",
       "invalid value: integer `-1`, expected u64"},
      {"artifact size 1.5", outcome<LibraryArtifact>, R"({"path":"p","url":"u","sha1":"s","size":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {"artifact as array", outcome<LibraryArtifact>, R"(["p","u","s",0])", "ok"},
      {"artifact as three texts", outcome<LibraryArtifact>, R"(["p","u","s"])",
       "invalid length 3, expected struct LibraryArtifact with 4 elements"},
      {"artifact not an object", outcome<LibraryArtifact>, "null",
       "invalid type: null, expected struct LibraryArtifact"},
      {"neoforge artifact path and url", outcome<NeoForgeArtifact>, R"({"path":"p","url":"u","size":null})", "ok"},
      {"neoforge artifact short array", outcome<NeoForgeArtifact>, R"(["p","u"])",
       "invalid length 2, expected struct NeoForgeArtifact with 4 elements"},
      {"neoforge downloads empty", outcome<NeoForgeLibDownloads>, "{}", "ok"},
      {"neoforge downloads empty array", outcome<NeoForgeLibDownloads>, "[]",
       "invalid length 0, expected struct NeoForgeLibDownloads with 1 element"},
      {"neoforge downloads not an object", outcome<NeoForgeLibDownloads>, "1",
       "invalid type: integer `1`, expected struct NeoForgeLibDownloads"},
      // Rules and arguments.
      {"rule without action", outcome<Rule>, R"({"os":{"name":"windows"}})", "missing field `action`"},
      {"rule short array", outcome<Rule>, R"(["allow"])", "invalid length 1, expected struct Rule with 2 elements"},
      {"rule os empty array", outcome<Rule>, R"({"action":"allow","os":[]})",
       "invalid length 0, expected struct RuleOs with 1 element"},
      {"rule as full array", outcome<Rule>, R"(["allow",["windows"]])", "ok"},
      {"rule os not object", outcome<Rule>, R"({"action":"allow","os":"windows"})",
       "invalid type: string \"windows\", expected struct RuleOs"},
      {"rule os with extras", outcome<Rule>, R"({"action":"allow","os":{"version":"^10","arch":"x86"},"features":{}})",
       "ok"},
      {"arguments game null", outcome<Arguments>, R"({"game":null})", "invalid type: null, expected a sequence"},
      {"arguments empty array", outcome<Arguments>, "[]", "ok"},
      {"arguments mixed entries", outcome<Arguments>, R"({"game":["a",1,null,{"value":"b"},[2]]})", "ok"},
      // Asset index.
      {"index without objects", outcome<AssetIndex>, R"({"map_to_resources":true})", "missing field `objects`"},
      {"asset size -1", outcome<AssetIndex>, R"({"objects":{"a":{"hash":"h","size":-1}}})",
       "invalid value: integer `-1`, expected u64"},
      {"asset size 1.5", outcome<AssetIndex>, R"({"objects":{"a":{"hash":"h","size":1.5}}})",
       "invalid type: floating point `1.5`, expected u64"},
      {"asset extra keys", outcome<AssetIndex>, R"({"virtual":false,"objects":{"a":{"hash":"h","size":1,"x":2}}})",
       "ok"},
      {"asset without hash", outcome<AssetIndex>, R"({"objects":{"a":{"size":1}}})", "missing field `hash`"},
  };
  // EXPECT lets the loop go on after a failing row, so one run reports all rows that differ, each
  // with its label.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.json), c.expected) << c.what;
}

TEST(Records, ValuesAndDefaults) {
  // The key "windows" appears twice inside natives. That is a map and not a record, so the repeat
  // is accepted here, unlike a repeated field of the library itself.
  auto lib = json::read_text<Library>(R"({"name":"a:b:1","rules":[],"downloads":{},"extract":{},
    "natives":{"windows":"x","windows":"y"}})");
  ASSERT_TRUE(lib) << lib.error().text();
  // The difference between an empty list and no list survives reading, so later code can tell the
  // two apart.
  ASSERT_TRUE(lib->rules.has_value());  // an empty rule list stays apart from no rules
  EXPECT_TRUE(lib->rules->empty());
  // An empty object gives a downloads record that is present but has no artifact and no
  // classifiers.
  ASSERT_TRUE(lib->downloads);
  EXPECT_FALSE(lib->downloads->artifact);
  EXPECT_TRUE(lib->downloads->classifiers.empty());
  ASSERT_TRUE(lib->extract);
  // An extract record without keys has an empty exclude list. The default exclusion of META-INF/
  // is not filled in while reading; it belongs to the planning of libraries.
  EXPECT_TRUE(lib->extract->exclude.empty());
  EXPECT_EQ(lib->natives->at("windows"), "y");  // a repeated map key keeps the later value

  auto only_name = json::read_text<Library>(R"({"name":"a"})");
  ASSERT_TRUE(only_name);
  // Joins the four optional fields with "or", so a single one that is set would fail the check.
  EXPECT_FALSE(only_name->downloads || only_name->rules || only_name->natives || only_name->extract);

  // The same classifier is given first as an array and then as an object. Both forms may be mixed
  // in one map, and the later one wins whatever its form.
  auto classifiers = json::read_text<LibraryDownloads>(
      R"({"classifiers":{"natives-windows":["p1","u","s",1],"natives-windows":{"path":"p2","url":"u","sha1":"s","size":2}}})");
  ASSERT_TRUE(classifiers);
  EXPECT_EQ(classifiers->classifiers.at("natives-windows").path, "p2");

  // This is the largest 64-bit unsigned number, 2^64 - 1. A double cannot hold it exactly, so an
  // equal result shows that sizes are read as integers all the way.
  auto artifact = json::read_text<LibraryArtifact>(R"(["p","u","s",18446744073709551615])");
  ASSERT_TRUE(artifact);
  EXPECT_EQ(*artifact, (LibraryArtifact{"p", "u", "s", 18446744073709551615ull}));

  auto neo = json::read_text<NeoForgeLibDownloads>(R"({"artifact":null})");
  // A null artifact reads as no artifact, just as if the key were absent.
  ASSERT_TRUE(neo);
  EXPECT_FALSE(neo->artifact);

  // Only the older argument text is given. Its ${b} comes back unchanged, because placeholders are
  // not replaced while reading.
  auto version = parse_version_json(version_doc(R"(,"minecraftArguments":"--a ${b}")"));
  ASSERT_TRUE(version);
  EXPECT_EQ(version->main_class, "M");
  EXPECT_EQ(version->asset_index.total_size, 5u);
  EXPECT_EQ(version->minecraft_arguments, "--a ${b}");
  // The newer argument list stays unset and is not derived from the older text.
  EXPECT_FALSE(version->arguments);
}

TEST(Records, DocumentLevelFailuresCarryPositions) {
  // Trailing text and a byte-order mark are refused; the text names where reading stopped.
  auto trailing = parse_version_json(version_doc("") + " x");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().message, "trailing characters");
  auto bom = parse_version_json("\xEF\xBB\xBF" + version_doc(""));
  ASSERT_FALSE(bom);
  EXPECT_EQ(bom.error().text(), "expected value at line 1 column 1");
  auto missing = parse_forge_profile("{\n  \"id\": \"f\"\n}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "missing field `mainClass` at line 3 column 1");
  // The byte 0xFF cannot occur in valid UTF-8. Only the failure is checked, not its wording.
  auto bad_utf8 = parse_version_json(R"({"id":")" + std::string("\xff") + R"("})");
  ASSERT_FALSE(bad_utf8);
  // A bad library fails the whole document: nothing partial is returned.
  auto bad_lib = parse_version_json(
      R"({"id":"1","mainClass":"M","libraries":[{"name":"ok"},{"nam":"x"}],"assetIndex":{"id":"1","url":"u","sha1":"s","totalSize":5},"downloads":{"client":{"url":"u","sha1":"s","size":1}}})");
  ASSERT_FALSE(bad_lib);
  // The message names the field but not the library it belongs to; only the position in the full
  // text points to the place.
  EXPECT_EQ(bad_lib.error().message, "missing field `name`");
}

}  // namespace
