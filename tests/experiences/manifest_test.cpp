/*
 * Checks what the manifest parser accepts and the exact text and position of its refusals. Helpers
 * assemble one-line JSON documents from raw fragments, so a test can swap in one odd value and
 * keep the rest valid. The tests pass the text to parse_experience_manifest, or wrap it in an
 * outer object for parse_experience_manifest_response, and compare the parsed fields or the error.
 * Expected positions are literal columns for short fixed texts and are computed from the document
 * for built ones.
 */
#include "core/experiences/manifest.hpp"

#include <gtest/gtest.h>

using namespace torv;
using namespace torv::experiences;

namespace {

// A minimal valid document on one line, so columns are byte offsets plus one.
const std::string kMinecraft = R"({"version":"1.21","loader":"fabric"})";
// The arguments are pasted in as raw JSON, which lets a case pass "null" or "[null]" where an
// array belongs. `extra` lands between two members, so a non-empty value must start with its own
// comma and must not end with one.
std::string doc_with(const std::string& files, const std::string& extra = "", const std::string& mods = "[]") {
  return R"({"formatVersion":1,"experienceId":"e","revisionId":"r","name":"N","summary":"","minecraft":)" + kMinecraft +
         extra + R"(,"mods":)" + mods + R"(,"files":)" + files + "}";
}

// Both arguments are JSON text, not plain values: a string variant needs its own quotes, and
// `size` can be negative or too large for any C++ integer.
std::string file_with(const std::string& env_client, const std::string& size = "10") {
  return R"({"path":"mods/a.jar","hashes":{"sha1":"s","sha512":"S"},"env":{"client":)" + env_client +
         R"(,"server":"optional"},"downloads":["https://x/a.jar"],"fileSize":)" + size + "}";
}

// Where a message ends up: the column right after `needle`'s last byte in `text`.
std::string at_end_of(const std::string& text, const std::string& needle) {
  // find() gives a zero-based offset, so adding the length yields the one-based column of the
  // needle's last byte: a three-byte needle at offset 0 gives column 3. The first occurrence
  // counts, and the needle must be present, because npos plus the length wraps round to a small
  // number.
  return " at line 1 column " + std::to_string(text.find(needle) + needle.size());
}

}  // namespace

TEST(ExperienceManifest, ReadsEveryField) {
  std::string mod =
      R"({"projectId":"p","slug":"s","title":"T","author":"A","iconUrl":null,"lane":"l","reason":"r",)"
      R"("isDependency":true,"requiredBy":["x"],"versionId":"v","versionNumber":"1.0","fileName":"s.jar"})";
  // The client requirement is written as an object with one null member, which must read the same
  // as the plain string used for the server. The size is 2^64 - 1, the largest value the field can
  // hold.
  std::string text = doc_with("[" + file_with(R"({"optional":null})", "18446744073709551615") + "]",
                              R"(,"worldSeed":"42","unknown":{"any":[1,{"deep":null}]})", "[" + mod + "]");
  // White space after the closing brace is allowed, unlike the "x" refused as trailing characters
  // in the next test.
  auto m = parse_experience_manifest(text + "\n");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->experience_id, "e");
  EXPECT_EQ(m->minecraft.loader, "fabric");
  EXPECT_EQ(m->world_seed, "42");
  ASSERT_EQ(m->mods.size(), 1u);
  EXPECT_TRUE(m->mods[0].is_dependency);
  EXPECT_EQ(m->mods[0].icon_url, std::nullopt);
  EXPECT_EQ(m->mods[0].required_by, std::vector<std::string>{"x"});
  ASSERT_EQ(m->files.size(), 1u);
  EXPECT_EQ(m->files[0].env.client, EnvRequirement::Optional);
  EXPECT_EQ(m->files[0].env.server, EnvRequirement::Optional);
  EXPECT_EQ(m->files[0].file_size, 18446744073709551615u);

  auto envelope = parse_experience_manifest_response(R"({"other":[1],"manifest":)" + doc_with("[]") + "}");
  ASSERT_TRUE(envelope) << envelope.error().text();
  EXPECT_EQ(envelope->manifest.revision_id, "r");
}

TEST(ExperienceManifest, RefusalsWithTheirPositions) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string empty_files = doc_with("[]");
  // A wrong type is reported at the end of the offending value: in {"formatVersion":"1"} the value
  // fills columns 18 to 20, hence column 20. It also wins over the fields still missing, which are
  // reported only at the closing brace. A repeated name is refused at the end of the second key,
  // here column 18, before its value is read. Field names are case-sensitive, so "ExperienceId"
  // counts as unknown and experienceId as missing.
  std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", "missing field `formatVersion` at line 1 column 2"},
      {"\xEF\xBB\xBF" + empty_files, "expected value at line 1 column 1"},
      {empty_files + "x", "trailing characters at line 1 column " + std::to_string(empty_files.size() + 1)},
      {"{\n\"formatVersion\":1}", "missing field `experienceId` at line 2 column 18"},
      {R"({"formatVersion":"1"})", R"(invalid type: string "1", expected u32 at line 1 column 20)"},
      {R"({"formatVersion":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 20"},
      {R"({"formatVersion":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 19"},
      {R"({"formatVersion":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
      {R"({"formatVersion":1,"ExperienceId":"e","revisionId":"r"})",
       "missing field `experienceId` at line 1 column 55"},
      {R"({"name":"a","name":"a"})", "duplicate field `name` at line 1 column 18"},
      {doc_with("[]", R"(,"worldSeed":5)"), "invalid type: integer `5`, expected a string" +
                                                at_end_of(doc_with("[]", R"(,"worldSeed":5)"), "\"worldSeed\":5")},
      {doc_with("[" + file_with(R"("Required")") + "]"),
       "unknown variant `Required`, expected one of `required`, `optional`, `unsupported`" +
           at_end_of(doc_with("[" + file_with(R"("Required")") + "]"), R"("Required")")},
      {doc_with("[" + file_with("null") + "]"),
       "expected value" + at_end_of(doc_with("[" + file_with("null") + "]"), R"("client":null)")},
      {doc_with("[" + file_with(R"("required")", "-1") + "]"),
       "invalid value: integer `-1`, expected u64" +
           at_end_of(doc_with("[" + file_with(R"("required")", "-1") + "]"), R"("fileSize":-1)")},
      {doc_with("[]", "", "[null]"),
       "invalid type: null, expected struct ManifestMod" + at_end_of(doc_with("[]", "", "[null]"), "[null")},
      {doc_with("null"), "invalid type: null, expected a sequence" + at_end_of(doc_with("null"), R"("files":null)")},
      {R"({"formatVersion":1,"experienceId":"e","revisionId":"r","name":"N","summary":"","minecraft":)"
       R"({"version":"1.21","loader":"fabric"},"mods":[{"projectId":"p","isDependency":1}]})",
       "invalid type: integer `1`, expected a boolean at line 1 column 169"},
      {R"({"manifest":{}})", "missing field `formatVersion` at line 1 column 15"},
  };
  for (const auto& c : cases) {
    auto r = parse_experience_manifest(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.error) << c.text;
  }
  auto envelope = parse_experience_manifest_response("{}");
  ASSERT_FALSE(envelope);
  EXPECT_EQ(envelope.error().text(), "missing field `manifest` at line 1 column 2");
  // The second manifest has the wrong type as well, yet the duplicate is what gets reported, since
  // the key is refused before its value is looked at.
  envelope = parse_experience_manifest_response(R"({"manifest":)" + empty_files + R"(,"manifest":1})");
  ASSERT_FALSE(envelope);
  EXPECT_EQ(envelope.error().message, "duplicate field `manifest`");
}

// Read values are bounded at 127 levels; a member nobody reads may nest without bound.
TEST(ExperienceManifest, NestingBound) {
  const std::string head = R"({"formatVersion":1,"worldSeed":)";
  auto nested = [&](std::size_t n) { return head + std::string(n, '[') + std::string(n, ']') + "}"; };
  // The value is read to its end before its type is refused, so the column lies past all 126
  // opening and 126 closing brackets: head plus 252.
  auto fits = parse_experience_manifest(nested(126));  // 127 levels with the document
  ASSERT_FALSE(fits);
  EXPECT_EQ(fits.error().text(),
            "invalid type: sequence, expected a string at line 1 column " + std::to_string(head.size() + 252));
  // One more bracket makes 128 levels with the document, and the refusal comes at the 127th
  // bracket itself, without reading on to the closing ones.
  auto deep = parse_experience_manifest(nested(127));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column " + std::to_string(head.size() + 127));

  // At this depth, a skipper that called itself once per level could exhaust the stack, so unread
  // members have to be passed over without such recursion.
  const std::size_t n = 100000;
  std::string skipped = doc_with("[]", R"(,"deep":)" + std::string(n, '[') + std::string(n, ']'));
  auto ok = parse_experience_manifest(skipped);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->name, "N");
  // Unbalanced far below: still a syntax refusal.
  auto broken =
      parse_experience_manifest(doc_with("[]", R"(,"deep":)" + std::string(n, '[') + std::string(n - 1, ']')));
  // With one closing bracket too few, the outermost array is still open when the "mods" member
  // follows. Its comma and name pass as another array element, and the colon after them is where a
  // comma or bracket was expected.
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message == "expected `,` or `]`") << broken.error().text();
}
