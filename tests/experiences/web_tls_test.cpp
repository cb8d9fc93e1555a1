// Web experiences fetched over HTTPS from a fake web site that the test CA vouches for.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/experiences/web.hpp"
#include "tests/experiences/experiences_support.hpp"
#include "tests/fakes/kit/test_tls.hpp"
#include "tests/fakes/web_experience/fake_web_experience.hpp"

using namespace torv;
using namespace torv::experience_testing;
using fakes::FakeWebExperience;
using fakes::ScriptedReply;

namespace fs = std::filesystem;

namespace {

FakeWebExperience::Manifest demo(const std::string& slug, const std::string& revision) {
  return {slug, revision, fakes::FakeExperiences::demo_jars()};
}

std::string json_reply_body(std::size_t size) {
  // "{}" padded with white space to exactly `size` bytes: valid JSON, not a manifest.
  return "{}" + std::string(size - 2, ' ');
}

struct WebSite : ::testing::Test {
  FakeWebExperience site;
  std::unique_ptr<torv::testing::TestApp> app;
  experiences::WebFetchOptions options;

  void SetUp() override {
    // Misbehaving answers, set before the site starts.
    site.server().reply("/cap.json", ScriptedReply{200, json_reply_body(experiences::kMaxWebManifestBytes)});
    site.server().reply("/cap-plus-one.json",
                        ScriptedReply{200, json_reply_body(experiences::kMaxWebManifestBytes + 1)});
    site.server().reply("/missing.json", ScriptedReply{404, "gone", "text/plain"});
    auto redirect = [](const std::string& to) {
      ScriptedReply r{302, "", "text/plain"};
      r.headers = {{"Location", to}};
      return r;
    };
    site.server().reply("/moved.json", redirect("/m.json"));
    site.server().reply("/to-http.json", redirect("http://127.0.0.1:9/m.json"));
    site.server().reply("/to-other-host.json", redirect("https://localhost:9/m.json?sig=secret"));
    for (int i = 0; i < 11; ++i)
      site.server().reply("/hop" + std::to_string(i), redirect("/hop" + std::to_string(i + 1)));
    site.server().reply("/hop11", redirect("/m.json"));
    ScriptedReply slow{200, json_reply_body(400), "application/json"};
    slow.chunk_size = 10;
    // 40 s of trickle (cut short when the site stops), far past the limit the fetch is given.
    slow.chunk_delay = std::chrono::seconds(1);
    site.server().reply("/slow.json", slow);
    site.publish("/m.json", demo("Fabric-Demo", "w1"));
    site.start();
    options.extra_ca_file = fakes::test_tls().ca_file;
    app = std::make_unique<torv::testing::TestApp>(
        [](app::AppConfig& c) { c.hosts.extra_ca_file = fakes::test_tls().ca_file; });
  }
  std::string install(const std::string& url, bool approve) {
    return app->call("install_web_experience", nlohmann::json{{"manifestUrl", url}, {"approveOrigin", approve}}.dump());
  }
  std::vector<std::string> stages() {
    std::vector<std::string> out;
    for (const auto& e : app->events().named("experience-install-progress")) {
      auto stage = nlohmann::json::parse(e.payload)["stage"];
      out.push_back(stage.is_string() ? stage.get<std::string>() : stage.begin().key());
    }
    return out;
  }
};

}  // namespace

TEST_F(WebSite, FetchLimitsAndRedirects) {
  struct Case {
    std::string path;
    std::string error;  // empty: fetched and valid
  };
  const std::string at_cap_error =
      "Experience error: web manifest: manifest is not valid ExperienceManifest JSON: missing field `formatVersion` at "
      "line 1 column 2";
  const Case cases[] = {
      {"/m.json", ""},
      {"/moved.json", ""},
      {"/hop2", ""},  // ten redirects
      {"/hop1", "Experience error: fetch manifest: more than 10 redirects from 127.0.0.1"},
      {"/to-http.json",
       "Experience error: fetch manifest: redirect to http://127.0.0.1:9/m.json refused: only https on 127.0.0.1 is "
       "followed"},
      {"/to-other-host.json",
       "Experience error: fetch manifest: redirect to https://localhost:9/m.json refused: only https on 127.0.0.1 is "
       "followed"},
      {"/cap.json", at_cap_error},
      {"/cap-plus-one.json", "Experience error: web manifest: manifest exceeds 1 MB; not a manifest"},
      {"/missing.json", "Experience error: fetch manifest: 127.0.0.1 returned HTTP 404"},
  };
  for (const auto& c : cases) {
    auto r = experiences::fetch_web_manifest(options, site.url(c.path));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.path << ": " << r.error().display();
      EXPECT_EQ(r->host, "127.0.0.1");
      EXPECT_EQ(r->manifest.experience_id, "web:127.0.0.1/fabric-demo");
      continue;
    }
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().display(), c.error) << c.path;
  }
  // No user agent, an accept header, and no request beyond the other host's refusal.
  for (const auto& req : site.server().requests()) {
    EXPECT_EQ(req.headers.count("user-agent"), 0u) << req.path;
    EXPECT_EQ(req.headers.at("accept"), "application/json");
  }

  // A body that trickles past the time limit is cut off as a failed read. The limit leaves the
  // answer's head time to arrive on a loaded machine, so the cut falls inside the body.
  options.timeout = std::chrono::seconds(5);
  auto slow = experiences::fetch_web_manifest(options, site.url("/slow.json"));
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().display().starts_with("Experience error: read manifest: ")) << slow.error().display();
  // Without the test CA the site is not trusted at all.
  auto untrusted = experiences::fetch_web_manifest(experiences::WebFetchOptions{}, site.url("/m.json"));
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().display().starts_with("Experience error: fetch manifest: "));
}

TEST_F(WebSite, ApprovedInstallThenAgain) {
  const std::string url = "  " + site.url("/m.json") + "  ";
  EXPECT_EQ(app->call("preview_web_experience", nlohmann::json{{"manifestUrl", url}}.dump()),
            R"(ok:{"host":"127.0.0.1","name":"Web Fabric-Demo","summary":"Published on a web site","loader":"fabric",)"
            R"("mc_version":"torv-fake-1.0","mod_count":2,"total_bytes":)" +
                std::to_string(fakes::FakeExperiences::demo_jars()[0].bytes.size() +
                               fakes::FakeExperiences::demo_jars()[1].bytes.size()) +
                "}");
  EXPECT_EQ(install(url, false), "err:untrusted_origin:127.0.0.1");
  EXPECT_EQ(site.file_requests(), 0u);

  auto first = install(url, true);
  ASSERT_TRUE(first.starts_with("ok:")) << first;
  auto installed = nlohmann::json::parse(first.substr(3));
  EXPECT_EQ(installed["experience_id"], "web:127.0.0.1/fabric-demo");
  EXPECT_EQ(installed["installed_files"], 2);
  EXPECT_EQ(site.file_requests(), 2u);
  EXPECT_EQ(app->call("list_trusted_web_origins"), "ok:[]");
  auto first_event = nlohmann::json::parse(app->events().named("experience-install-progress").front().payload);
  EXPECT_EQ(first_event["experience_id"], url);
  EXPECT_EQ(app->events().named("experiences-changed").size(), 1u);
  auto row = app->call("list_experiences");
  EXPECT_NE(row.find(R"("revision_id":"w1")"), std::string::npos) << row;
  EXPECT_NE(row.find(R"("installed_revision_id":"w1")"), std::string::npos) << row;

  // The same revision again: nothing downloaded, FetchingManifest then Done.
  app->events().clear();
  auto again = install(url, true);
  EXPECT_EQ(again, R"(ok:{"experience_id":"web:127.0.0.1/fabric-demo","revision_id":"w1","profile_id":)" +
                       installed["profile_id"].dump() + R"(,"installed_files":0})");
  EXPECT_EQ(stages(), (std::vector<std::string>{"FetchingManifest", "Done"}));
  EXPECT_EQ(site.file_requests(), 2u);
  EXPECT_EQ(app->events().named("experiences-changed").size(), 1u);

  // Unless the game folder is gone.
  fs::remove_all(app->data_dir() / "profiles" / installed["profile_id"].get<std::string>());
  app->events().clear();
  ASSERT_TRUE(install(url, true).ends_with(R"("installed_files":2})"));
  EXPECT_EQ(site.file_requests(), 4u);

  // A manifest that fails a rule leaves no row; a stored host is trusted without approval.
  site.publish("/bad.json", FakeWebExperience::Manifest{"bad", "b1", {}, "fabric"});
  EXPECT_EQ(install(site.url("/bad.json"), true),
            "err:Experience error: web manifest: files[] is empty; nothing to install");
  ASSERT_EQ(app->call("trust_web_experience_origin", R"({"host":"127.0.0.1"})"), "ok:null");
  EXPECT_TRUE(install(site.url("/m.json"), false).starts_with("ok:"));
  auto rows = app->state().db->with(
      [](state::Connection& c) { return c.query_one<std::int64_t>("SELECT count(*) FROM web_experience"); });
  EXPECT_EQ(*rows, 1);
}
