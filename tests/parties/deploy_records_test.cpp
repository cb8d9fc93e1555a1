// The deploy manifest's two written forms and the readers of manifests and deployment answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/parties/deploy/records.hpp"

using namespace torv;
using namespace torv::parties;

namespace {

DeployManifest instance_manifest() {
  DeployManifest m;
  m.party_id = "p\"1";
  m.loader = "fabric";
  m.loader_version = "0.16.5";
  m.mc_version = "1.21.1";
  m.generation_id = "gen-1";
  m.mod_name = "Example";
  m.mod_version = -4;
  m.mods = {{"a.jar", "bundle", std::nullopt, std::nullopt, std::nullopt}};
  return m;
}

TEST(DeployManifestForms, FileFormIsIndentedWithEveryKeyAndNoFinalBreak) {
  EXPECT_EQ(write_manifest_file(instance_manifest()),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"party_id\": \"p\\\"1\",\n"
            "  \"kind\": \"instance\",\n"
            "  \"loader\": \"fabric\",\n"
            "  \"loader_version\": \"0.16.5\",\n"
            "  \"mc_version\": \"1.21.1\",\n"
            "  \"generation_id\": \"gen-1\",\n"
            "  \"mod_name\": \"Example\",\n"
            "  \"mod_version\": -4,\n"
            "  \"mods\": [\n"
            "    {\n"
            "      \"file_name\": \"a.jar\",\n"
            "      \"source\": \"bundle\",\n"
            "      \"modrinth_project_id\": null,\n"
            "      \"modrinth_version_id\": null,\n"
            "      \"sha512\": null\n"
            "    }\n"
            "  ]\n"
            "}");
  DeployManifest profile;
  profile.party_id = "p";
  profile.kind = DeployableKind::Profile;
  profile.loader = "vanilla";
  profile.mc_version = "1.20.4";
  profile.mod_name = "My profile";
  const std::string file = write_manifest_file(profile);
  EXPECT_NE(file.find("  \"generation_id\": null,\n  \"mod_name\": \"My profile\",\n  \"mod_version\": null,\n"),
            std::string::npos);
  EXPECT_TRUE(file.ends_with("  \"mods\": []\n}")) << file;
  EXPECT_EQ(write_manifest_value(profile),
            R"({"generation_id":null,"kind":"profile","loader":"vanilla","loader_version":null,"mc_version":"1.20.4",)"
            R"("mod_name":"My profile","mod_version":null,"mods":[],"party_id":"p","schema_version":1})");
  EXPECT_NE(write_manifest_value(instance_manifest())
                .find(R"("mods":[{"file_name":"a.jar","modrinth_project_id":null,"modrinth_version_id":null,)"
                      R"("sha512":null,"source":"bundle"}])"),
            std::string::npos);
}

TEST(DeployManifestForms, ReadsManifestValuesWithDefaultsAndRanges) {
  auto read = [](const std::string& text) -> std::string {
    auto v = json::parse(text);
    if (!v) return "not json";
    auto r = read_manifest(*v);
    return r ? "ok" : r.error().text();
  };
  const std::string base = R"("party_id":"p","loader":"fabric","mc_version":"1.21.1")";
  struct Case {
    std::string text;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"{" + base + R"(,"schema_version":2,"extra":{"x":[1]}})", "ok"},
      {R"({"loader":"fabric"})", "missing field `schema_version`"},
      {"{" + base + R"(,"schema_version":-1})", "invalid value: integer `-1`, expected u32"},
      {"{" + base + R"(,"schema_version":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {"{" + base + R"(,"schema_version":1,"kind":"Profile"})",
       "unknown variant `Profile`, expected `instance` or `profile`"},
      {"{" + base + R"(,"schema_version":1,"kind":{"profile":null}})", "ok"},
      {"{" + base + R"(,"schema_version":1,"mods":null})", "invalid type: null, expected a sequence"},
      {"{" + base + R"(,"schema_version":1,"mods":[{"file_name":"a.jar"}]})", "missing field `source`"},
      {"{" + base + R"(,"schema_version":1,"mod_version":2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {"null", "invalid type: null, expected struct DeployManifest"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.text), c.outcome) << c.text;

  auto v = json::parse("{" + base +
                       R"(,"schema_version":1,"mods":[{"file_name":"a.jar","source":"x","sha512":null,"k":1}]})");
  auto m = read_manifest(*v);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, DeployableKind::Instance);
  ASSERT_EQ(m->mods.size(), 1u);
  EXPECT_FALSE(m->mods[0].sha512);
  EXPECT_EQ(display_name(DeployableKind::Profile), std::string("Profile"));
}

TEST(DeployManifestForms, ReadsTheDeploymentAnswers) {
  auto deployment = [](const std::string& tail) {
    return R"({"id":"d1","party_id":"p1","announced_by_user_id":"u1","sequence":-2,"size_bytes":10,)"
           R"("zip_sha256":"ab","manifest":null,"status":"committed","created_at":"c")" +
           tail + "}";
  };
  auto current = [](const std::string& dep) {
    auto r = read_current_deployment_response(R"({"deployment":)" + dep + R"(,"download_url":"u","expires_in":60})");
    return r ? std::string("ok") : r.error().text();
  };
  EXPECT_EQ(current(deployment("")), "ok");
  EXPECT_EQ(current(deployment(R"(,"committed_at":null)")), "ok");
  EXPECT_EQ(current(std::string(deployment("")).replace(deployment("").find(R"(,"status":"committed")"), 21, "")),
            "missing field `status` at line 1 column 150");
  EXPECT_EQ(current(std::string(deployment("")).replace(deployment("").find(":10,"), 4, ":9223372036854775808,")),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 115");

  auto answer = read_current_deployment_response(R"({"deployment":)" + deployment(R"(,"manifest2":1)") +
                                                 R"(,"download_url":"u","expires_in":60,"new":[1]})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->deployment.sequence, -2);
  EXPECT_TRUE(answer->deployment.manifest.is_null());
  EXPECT_FALSE(read_manifest(answer->deployment.manifest));

  auto twice = read_commit_response(R"({"deployment":)" + deployment("") + R"(,"deployment":)" + deployment("") + "}");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "duplicate field `deployment`");
  auto short_form = read_register_response(R"([)" + deployment("") + R"(,"url","key"])");
  ASSERT_FALSE(short_form);
  EXPECT_EQ(short_form.error().message, "invalid length 3, expected struct RegisterDeploymentResponse with 4 elements");
  auto nested = read_commit_response(R"({"deployment":["d"]})");
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().message, "invalid length 1, expected struct PartyDeployment with 10 elements");
}

}  // namespace
