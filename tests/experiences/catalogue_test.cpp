/*
 * Checks the replies of list_experiences and redeem_experience_code, called through the app
 * against the fake platform. The list combines rows saved by web installs, the platform's own list
 * and the local install records, which supply the installed revision and profile id. Redeeming
 * trims the code, claims it on the platform and then installs the revision the invite names. Each
 * test starts signed out, so sign_in has to run before a command can reach the platform.
 */
#include <gtest/gtest.h>

#include "core/experiences/web.hpp"
#include "tests/experiences/experiences_support.hpp"

using namespace torv;
using namespace torv::experience_testing;
using fakes::FakeRevision;

namespace {

using Catalogue = PlatformApp;

// A SHA-512 digest is 64 bytes, so its hex form has 128 digits.
const std::string kSha(128, 'a');

// A web experience row as a web install leaves it (no install row yet).
void add_web_row(PlatformApp& t, const std::string& slug, std::int64_t updated_at) {
  // The blank summary is listed as null, the single file gives mod_count 1 although mods is empty,
  // and fileSize gives total_bytes 7.
  std::string text =
      R"({"formatVersion":1,"experienceId":")" + slug +
      R"(","revisionId":"w1","name":"Web","summary":" ","minecraft":{"version":"1.21","loader":"fabric"},)"
      R"("mods":[],"files":[{"path":"a.jar","hashes":{"sha1":"x","sha512":")" +
      kSha +
      R"("},"env":{"client":"required","server":"required"},"downloads":["https://c.test/a"],)"
      R"("fileSize":7}]})";
  auto m = experiences::validate_web_manifest(text, "sites.test");
  // A failed ASSERT leaves only this helper; the calling test goes on without the row.
  ASSERT_TRUE(m) << m.error().display();
  t.db([&](state::Connection& c) -> Result<std::int64_t> {
    TORV_TRY_VOID(experiences::upsert_web_experience(c, *m, "https://sites.test/" + slug, "sites.test"));
    // Runs after the upsert so that this fixed time is what stays in the row.
    return c.execute("UPDATE web_experience SET updated_at = ?1 WHERE experience_id = ?2", updated_at,
                     m->experience_id);
  });
}

// The revision_id is expected empty although the manifest says w1; with no install row,
// installed_revision_id and profile_id are null.
std::string web_entry(const std::string& slug, const std::string& updated) {
  return R"({"experience_id":"web:sites.test/)" + slug +
         R"(","name":"Web","summary":null,"loader":"fabric","mc_version":"1.21","revision_id":"","mod_count":1,)"
         R"("total_bytes":7,"role":"web","updated_at":")" +
         updated + R"(","origin":"sites.test","installed_revision_id":null,"profile_id":null,"needs_update":false})";
}

}  // namespace

TEST_F(Catalogue, SignedOutListsWebExperiencesOnly) {
  EXPECT_EQ(app->call("list_experiences"), "ok:[]");
  add_web_row(*this, "older", 1714564800);
  add_web_row(*this, "newer", 1714564900);
  // The newer row comes first although it was added last; 1714564900 is 100 seconds after
  // 12:00:00, hence 12:01:40.
  EXPECT_EQ(app->call("list_experiences"), "ok:[" + web_entry("newer", "2024-05-01T12:01:40Z") + "," +
                                               web_entry("older", "2024-05-01T12:00:00Z") + "]");
  EXPECT_TRUE(platform.server().requests().empty());
}

TEST_F(Catalogue, PlatformEntriesWithTheirInstalls) {
  sign_in();
  experiences().add("exp-same", {FakeRevision{"rev-1", "Same", "torv-fake-1.0", "fabric", {}, {}}});
  experiences().add("exp-case", {FakeRevision{"rev-a", "Case", "torv-fake-1.0", "fabric", {}, {}}});
  // Both installs run first so that the scripted list has install records to match; the profile
  // ids are not known beforehand and are read back.
  ASSERT_TRUE(app->call("install_experience", R"({"experienceId":"exp-same"})").starts_with("ok:"));
  ASSERT_TRUE(app->call("install_experience", R"({"experienceId":"exp-case"})").starts_with("ok:"));
  const std::string same_profile = profile_of("exp-same")->id;
  const std::string case_profile = profile_of("exp-case")->id;
  experiences().script_list_reply(fakes::ScriptedReply{
      200,
      R"({"experiences":[)"
      R"({"experience_id":"exp-same","name":"Same","summary":"s","loader":"fabric","mc_version":"1.21",)"
      R"("revision_id":"rev-1","mod_count":2,"total_bytes":30,"role":"owner","updated_at":"t1","origin":"o1"},)"
      R"({"experience_id":"exp-case","name":"Case","loader":"fabric","mc_version":"1.21","revision_id":"REV-A",)"
      R"("role":"joined","updated_at":"t2","origin":null,"extra":[1]},)"
      R"({"experience_id":"exp-new","name":"New","summary":null,"loader":"neoforge","mc_version":"1.21",)"
      R"("revision_id":"r","mod_count":null,"role":"joined","updated_at":"t3"}]})",
      "application/json"});
  add_web_row(*this, "web-one", 1714564800);
  // Absent summary, mod_count and total_bytes come out as null, while a null or absent origin is
  // left out and the unknown extra field is dropped. Revisions are compared with case, so REV-A
  // against the installed rev-a gives needs_update true. Without an install, exp-new needs no
  // update. The web row follows the platform entries.
  EXPECT_EQ(app->call("list_experiences"),
            R"(ok:[{"experience_id":"exp-same","name":"Same","summary":"s","loader":"fabric","mc_version":"1.21",)"
            R"("revision_id":"rev-1","mod_count":2,"total_bytes":30,"role":"owner","updated_at":"t1","origin":"o1",)"
            R"("installed_revision_id":"rev-1","profile_id":")" +
                same_profile +
                R"(","needs_update":false},)"
                R"({"experience_id":"exp-case","name":"Case","summary":null,"loader":"fabric","mc_version":"1.21",)"
                R"("revision_id":"REV-A","mod_count":null,"total_bytes":null,"role":"joined","updated_at":"t2",)"
                R"("installed_revision_id":"rev-a","profile_id":")" +
                case_profile +
                R"(","needs_update":true},)"
                R"({"experience_id":"exp-new","name":"New","summary":null,"loader":"neoforge","mc_version":"1.21",)"
                R"("revision_id":"r","mod_count":null,"total_bytes":null,"role":"joined","updated_at":"t3",)"
                R"("installed_revision_id":null,"profile_id":null,"needs_update":false},)" +
                web_entry("web-one", "2024-05-01T12:00:00Z") + "]");

  struct Case {
    fakes::ScriptedReply reply;
    std::string error;
  };
  // Column 118 is the closing brace of the entry, where a missing role is first certain; column 31
  // is the end of the second experiences key.
  const Case failures[] = {
      {{401, R"({"error":"unauthorized"})", "application/json"},
       R"(err:HTTP error: list_experiences (401 Unauthorized): {"error":"unauthorized"})"},
      {{200,
        R"({"experiences":[{"experience_id":"a","name":"A","loader":"fabric","mc_version":"1","revision_id":"r",)"
        R"("updated_at":"t"}]})",
        "application/json"},
       "err:HTTP error: list_experiences parse: missing field `role` at line 1 column 118"},
      {{200, R"({"experiences":[],"experiences":[]})", "application/json"},
       "err:HTTP error: list_experiences parse: duplicate field `experiences` at line 1 column 31"},
  };
  // A bad platform reply fails the whole call: web-one is still stored, yet no partial list comes
  // back.
  for (const auto& f : failures) {
    experiences().script_list_reply(f.reply);
    EXPECT_EQ(app->call("list_experiences"), f.error);
  }
}

TEST_F(Catalogue, RedeemClaimsTheTrimmedCodeAndInstalls) {
  EXPECT_EQ(app->call("redeem_experience_code", R"({"code":"ABC"})"),
            "err:Not signed in to Quillory. Please sign in again.");
  EXPECT_TRUE(platform.server().requests().empty());

  sign_in();
  experiences().add("exp-1", {FakeRevision{"rev-1", "One", "torv-fake-1.0", "fabric", {}, {}},
                              FakeRevision{"rev-2", "One", "torv-fake-1.0", "fabric", {}, {}}});
  // The invite names rev-1, and that is what gets installed although the experience also has
  // rev-2.
  experiences().add_invite("AbC-1", "exp-1", "rev-1");
  experiences().add_invite("BROKEN", "exp-1", "rev-missing");

  auto first = app->call("redeem_experience_code", R"({"code":" \u00a0AbC-1\n"})");
  EXPECT_EQ(first, R"(ok:{"experience_id":"exp-1","revision_id":"rev-1","profile_id":")" + profile_of("exp-1")->id +
                       R"(","installed_files":0})");
  EXPECT_EQ(payloads("experiences-changed").size(), 1u);
  // Claimed before: installed like a new claim.
  EXPECT_TRUE(app->call("redeem_experience_code", R"({"code":"AbC-1"})").starts_with("ok:"));

  app->events().clear();
  EXPECT_EQ(app->call("redeem_experience_code", R"({"code":"BROKEN"})"),
            R"(err:HTTP error: get_experience_manifest (404 Not Found): {"error":"revision not found"})");
  EXPECT_TRUE(payloads("experiences-changed").empty());
  // A blank code is not refused locally: it is trimmed to an empty string and sent.
  EXPECT_EQ(app->call("redeem_experience_code", R"({"code":"   "})"),
            R"(err:HTTP error: claim_experience_invite (404 Not Found): {"error":"invite not found"})");
  // Codes arrive trimmed and in call order, including the two whose redemption failed; ABC, tried
  // while signed out, is absent.
  EXPECT_EQ(experiences().claimed_codes(), (std::vector<std::string>{"AbC-1", "AbC-1", "BROKEN", ""}));
}
