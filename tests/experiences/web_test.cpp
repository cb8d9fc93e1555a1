/*
 * Tests the rules a web manifest must pass, the refusals made before any network request, and the
 * rows that record web experiences. A small document builder starts from a valid manifest, and
 * each case changes it. The rule cases call validate_web_manifest directly, the refusal cases go
 * through the app's commands, and the row test writes and lists against a migrated database. The
 * validated manifest, with its id rewritten to include the host, is also the input of the row
 * test.
 */
#include "core/experiences/web.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tests/experiences/experiences_support.hpp"
#include "tests/support/test_db.hpp"

using namespace torv;
using namespace torv::experiences;
using namespace torv::experience_testing;

namespace {

// Parentheses pick the count-and-character constructor. A SHA-512 is 512 bits at 4 bits per hex
// digit, hence 128.
const std::string kSha(128, 'a');

// An empty `download` produces an empty array rather than an array holding an empty string, which
// is how the "downloads[] is empty" case is reached.
std::string file_json(const std::string& path, const std::string& download = "https://cdn.test/a.jar",
                      const std::string& sha = kSha, const std::string& size = "10") {
  return R"({"path":")" + path + R"(","hashes":{"sha1":"x","sha512":")" + sha +
         R"("},"env":{"client":"required","server":"required"},"downloads":[)" +
         (download.empty() ? "" : "\"" + download + "\"") + R"(],"fileSize":)" + size + "}";
}

// The defaults satisfy all the rules, so a case fails only because of what it changes. `format` is
// raw JSON and may carry its own quotes; the other strings are placed between quotes unescaped, so
// special characters must be written as JSON escapes. The version stays first in the text because
// one expected error names column 20.
struct Doc {
  std::string format = "1";
  std::string id = "Demo.Pack-1";
  std::string name = "Demo";
  std::string revision = "r1";
  std::string loader = "fabric";
  std::string summary = "";
  std::vector<std::string> files = {file_json("mods/a.jar")};
  std::string text() const {
    std::string list;
    for (const auto& f : files) list += (list.empty() ? "" : ",") + f;
    return R"({"formatVersion":)" + format + R"(,"experienceId":")" + id + R"(","revisionId":")" + revision +
           R"(","name":")" + name + R"(","summary":")" + summary + R"(","minecraft":{"version":"1.21","loader":")" +
           loader + R"("},"mods":[],"files":[)" + list + "]}";
  }
};

// Applies one change to a fresh default document, so cases cannot affect one another.
template <class F>
Doc doc(F change) {
  Doc d;
  change(d);
  return d;
}

}  // namespace

TEST(WebManifest, RulesInOrder) {
  struct Case {
    Doc doc;
    std::string detail;  // empty: passes
  };
  // The second and third documents pass because the id is trimmed and lower-cased, a leading "./"
  // is allowed, and the URL scheme and hex digits may be upper case. Limits are tried just
  // outside: 65 characters for the id, 127 and 129 for the hash. The name " \\t" becomes a space
  // and a JSON tab, so it is blank only after decoding.
  const Case cases[] = {
      {Doc{}, ""},
      {doc([](Doc& d) { d.id = "  MiXed.Case_id-9 "; }), ""},
      {doc([](Doc& d) { d.files = {file_json("./mods/a.jar", "HTTPS://cdn.test/a", std::string(128, 'F'))}; }), ""},
      {doc([](Doc& d) { d.format = "2"; }), "unsupported formatVersion 2"},
      {doc([](Doc& d) { d.format = "\"1\""; }),
       "manifest is not valid ExperienceManifest JSON: invalid type: string "
       "\"1\", expected u32 at line 1 column 20"},
      {doc([](Doc& d) { d.id = ""; }), "experienceId must be a 1-64 char slug of [a-z0-9._-] for web manifests"},
      {doc([](Doc& d) { d.id = std::string(65, 'a'); }),
       "experienceId must be a 1-64 char slug of [a-z0-9._-] for web manifests"},
      {doc([](Doc& d) { d.id = "a b"; }), "experienceId must be a 1-64 char slug of [a-z0-9._-] for web manifests"},
      {doc([](Doc& d) { d.id = "a/b"; }), "experienceId must be a 1-64 char slug of [a-z0-9._-] for web manifests"},
      {doc([](Doc& d) { d.id = "caf\xc3\xa9"; }),
       "experienceId must be a 1-64 char slug of [a-z0-9._-] for web manifests"},
      {doc([](Doc& d) { d.name = " \\t"; }), "name is empty"},
      {doc([](Doc& d) { d.revision = ""; }), "revisionId is empty"},
      {doc([](Doc& d) { d.loader = "Fabric"; }), "loader 'Fabric' is not supported (fabric or neoforge)"},
      {doc([](Doc& d) { d.files = {}; }), "files[] is empty; nothing to install"},
      {doc([](Doc& d) { d.files = {file_json("/abs.jar")}; }), "files[].path '/abs.jar' is not a safe relative path"},
      {doc([](Doc& d) { d.files = {file_json("mods//a.jar")}; }),
       "files[].path 'mods//a.jar' is not a safe relative path"},
      {doc([](Doc& d) { d.files = {file_json("mods/")}; }), "files[].path 'mods/' is not a safe relative path"},
      {doc([](Doc& d) { d.files = {file_json("a/../../b.jar")}; }),
       "files[].path 'a/../../b.jar' is not a safe relative path"},
      {doc([](Doc& d) { d.files = {file_json("a.jar", "")}; }), "a.jar: downloads[] is empty"},
      {doc([](Doc& d) { d.files = {file_json("a.jar", " https://cdn.test/a")}; }), "a.jar: download URL is invalid"},
      {doc([](Doc& d) { d.files = {file_json("a.jar", "http://cdn.test/a")}; }), "a.jar: downloads must be https"},
      {doc([](Doc& d) { d.files = {file_json("a.jar", "https://x/a", std::string(127, 'a'))}; }),
       "a.jar: sha512 must be 128 hex chars"},
      {doc([](Doc& d) { d.files = {file_json("a.jar", "https://x/a", std::string(129, 'a'))}; }),
       "a.jar: sha512 must be 128 hex chars"},
      {doc([](Doc& d) { d.files = {file_json("a.jar", "https://x/a", std::string(127, 'a') + "g")}; }),
       "a.jar: sha512 must be 128 hex chars"},
      {doc([](Doc& d) {
         // The first file is valid and the second is not, so the checks must go through the whole
         // list and name the file that failed.
         d.files = {file_json("a.jar"), file_json("b.jar", "https://x/b", kSha, "0")};
       }),
       "b.jar: fileSize must be > 0"},
  };
  for (const auto& c : cases) {
    auto r = validate_web_manifest(c.doc.text(), "sites.test");
    if (c.detail.empty()) {
      ASSERT_TRUE(r) << c.doc.text() << "\n" << r.error().display();
      continue;
    }
    ASSERT_FALSE(r) << c.doc.text();
    EXPECT_EQ(r.error().display(), "Experience error: web manifest: " + c.detail) << c.doc.text();
  }
  auto ok = validate_web_manifest(doc([](Doc& d) { d.id = "  MiXed.Case_id-9 "; }).text(), "sites.test");
  ASSERT_TRUE(ok);
  // The stored id is "web:", the host passed in, a slash and the normalised slug, which keeps
  // equal slugs from different sites apart.
  EXPECT_EQ(ok->experience_id, "web:sites.test/mixed.case_id-9");
  EXPECT_EQ(ok->name, "Demo");
}

// Refusals that need no server: an untrusted host before any request, http before any request.
TEST_F(PlatformApp, WebRefusalsBeforeAnyRequest) {
  const std::string url = platform.server().url("/m.json");
  // The server's port is not part of the host, so the expected error leaves it out.
  const std::string host = "127.0.0.1";
  // The origin is checked before the scheme: this http URL is refused as untrusted first, and the
  // https rule shows only once approval is given below.
  EXPECT_EQ(app->call("install_web_experience", R"({"manifestUrl":")" + url + "\"}"), "err:untrusted_origin:" + host);
  EXPECT_EQ(app->call("install_web_experience", R"({"manifestUrl":")" + url + R"(","approveOrigin":false})"),
            "err:untrusted_origin:" + host);
  EXPECT_EQ(app->call("install_web_experience", R"({"manifestUrl":")" + url + R"(","approveOrigin":true})"),
            "err:Experience error: web manifest: manifest URL must be https");
  // A preview asks for no trust, so it goes straight to the https rule.
  EXPECT_EQ(app->call("preview_web_experience", R"({"manifestUrl":")" + url + "\"}"),
            "err:Experience error: web manifest: manifest URL must be https");
  EXPECT_EQ(app->call("install_web_experience", R"({"manifestUrl":"nope"})"),
            "err:Experience error: web manifest: manifest URL is not a valid URL");
  EXPECT_TRUE(platform.server().requests().empty());
  // Approval applies to that one call and does not add the host to the stored list.
  EXPECT_EQ(app->call("list_trusted_web_origins"), "ok:[]");
  // The failed rule left no row.
  EXPECT_EQ(db([](state::Connection& c) { return c.query_one<std::int64_t>("SELECT count(*) FROM web_experience"); }),
            0);
}

TEST(WebExperienceRows, UpsertAndList) {
  auto db = torv::testing::migrated_database();
  auto manifest = validate_web_manifest(Doc{}.text(), "sites.test");
  ASSERT_TRUE(manifest);
  // A second copy of the file makes two entries while the mods list stays empty, so the mod_count
  // of 2 expected below comes from the files.
  manifest->files.push_back(manifest->files.front());
  // The sizes are now 2^64 - 1 and 10. Plain unsigned addition would wrap to 9, and the true sum
  // does not fit a signed 64-bit database column, so the total is expected to stop at the signed
  // maximum.
  manifest->files[0].file_size = std::numeric_limits<std::uint64_t>::max();
  auto other = *manifest;
  other.experience_id = "web:other.test/x";
  other.summary = "  Something  ";
  auto r = db->with([&](state::Connection& c) -> Result<std::vector<WebExperienceRow>> {
    TORV_TRY_VOID(upsert_web_experience(c, *manifest, " https://sites.test/m.json ", "sites.test"));
    // With no WHERE clause this touches every row, so it has to run before the second experience
    // is saved.
    TORV_TRY_VOID(c.execute("UPDATE web_experience SET created_at = 100, updated_at = 100"));
    TORV_TRY_VOID(upsert_web_experience(c, other, "https://other.test/m.json", "other.test"));
    // The old time places this row behind the first one, which is saved again below and so gets a
    // current updated_at.
    TORV_TRY_VOID(c.execute("UPDATE web_experience SET updated_at = 50 WHERE experience_id = 'web:other.test/x'"));
    TORV_TRY_VOID(
        c.execute("INSERT INTO profile (id, name, mc_version, loader, game_dir, status) "
                  "VALUES ('p1', 'P', '1.21', 'fabric', '/tmp/x', 'stopped')"));
    // Only this experience gets an install record, so its row lists revision "r9" while the other
    // one's is empty.
    TORV_TRY_VOID(upsert_experience_install(c, "web:other.test/x", "p1", "r9"));
    // Saved again: created_at stays, updated_at moves on.
    TORV_TRY_VOID(upsert_web_experience(c, *manifest, "https://sites.test/m2.json", "sites.test"));
    return list_web_experiences(c);
  });
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->size(), 2u);
  const auto& first = (*r)[0];
  EXPECT_EQ(first.experience_id, "web:sites.test/demo.pack-1");
  EXPECT_EQ(first.manifest_url, "https://sites.test/m2.json");
  // An empty summary comes back as no value, whereas the other row keeps its text with the
  // surrounding spaces.
  EXPECT_EQ(first.summary, std::nullopt);
  EXPECT_EQ(first.revision_id, "");
  EXPECT_EQ(first.mod_count, 2);
  EXPECT_EQ(first.total_bytes, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ((*r)[1].revision_id, "r9");
  EXPECT_EQ((*r)[1].summary, "  Something  ");
  // Times are stored as Unix seconds and listed as UTC text, so 50 is fifty seconds past the start
  // of 1970.
  EXPECT_EQ((*r)[1].updated_at, "1970-01-01T00:00:50Z");
  auto created = db->with([](state::Connection& c) {
    return c.query_one<std::int64_t>("SELECT created_at FROM web_experience WHERE origin = 'sites.test'");
  });
  EXPECT_EQ(*created, 100);
}
