/*
 * Checks which hosts the app trusts as sources of web experiences. Trust comes from two places:
 * built-in hosts taken from the configuration, which include their subdomains, and hosts the user
 * stores in the database, which match exactly. The tests go through the app's commands to check,
 * add, list and revoke, and look into the table directly where a timestamp matters. Replies are
 * compared as whole strings, so member order counts.
 */
#include "core/experiences/trust.hpp"

#include <gtest/gtest.h>

#include "core/net/hosts.hpp"
#include "tests/experiences/experiences_support.hpp"

using namespace torv;
using namespace torv::experience_testing;

namespace {
using Trust = PlatformApp;

std::string status(const std::string& host, bool trusted, bool by_default) {
  return R"(ok:{"host":")" + host + R"(","trusted":)" + (trusted ? "true" : "false") + R"(,"default_trusted":)" +
         (by_default ? "true" : "false") + "}";
}

// The URL is pasted into the JSON without escaping, so it must not contain quotes or backslashes.
std::string check(torv::testing::TestApp& app, const std::string& url) {
  return app.call("check_web_experience_origin", R"({"manifestUrl":")" + url + "\"}");
}
}  // namespace

TEST_F(Trust, BuiltInHostsAndTheirSubdomains) {
  struct Case {
    std::string url;
    std::string answer;
  };
  // A subdomain matches only at a dot, so "notquillory.dev" fails although it ends in the same
  // letters, and a trailing dot makes a different host. The port, path and query are dropped, and
  // the host is lower-cased. Plain http is answered normally here; this command does not require
  // https.
  const Case cases[] = {
      {"https://QUILLORY.dev/m.json", status("quillory.dev", true, true)},
      {"https://a.b.quillory.dev/m.json", status("a.b.quillory.dev", true, true)},
      {"https://www.Brambleflit.quillory.dev/m.json", status("www.brambleflit.quillory.dev", true, true)},
      {"https://notquillory.dev/m.json", status("notquillory.dev", false, false)},
      {"https://quillory.dev./m.json", status("quillory.dev.", false, false)},
      {"https://quillory.dev.evil.test/m.json", status("quillory.dev.evil.test", false, false)},
      {"  https://Example.COM:8443/a/m.json?x=1  ", status("example.com", false, false)},
      {"http://example.com/m.json", status("example.com", false, false)},
      {"https://[::1]:8080/m.json", status("[::1]", false, false)},
      {"not a url", "err:Experience error: web manifest: manifest URL is not a valid URL"},
      {"https://exa mple.com/m.json", "err:Experience error: web manifest: manifest URL is not a valid URL"},
      {"file:///etc/passwd", "err:Experience error: web manifest: manifest URL has no host"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(*app, c.url), c.answer) << c.url;

  // The built-in hosts come from the configuration.
  torv::testing::TestApp other([](app::AppConfig& c) { c.hosts.official_experience_url = "https://Official.test:9"; });
  // Only the host of the configured URL counts: it is lower-cased and port 9 is ignored. Replacing
  // this one setting leaves the other built-in host trusted.
  EXPECT_EQ(check(other, "https://x.official.test/m.json"), status("x.official.test", true, true));
  EXPECT_EQ(check(other, "https://brambleflit.quillory.dev/m.json"), status("brambleflit.quillory.dev", true, true));
  EXPECT_EQ(check(other, "https://official.test.example/m.json"), status("official.test.example", false, false));
}

TEST_F(Trust, StoredHosts) {
  EXPECT_EQ(app->call("list_trusted_web_origins"), "ok:[]");
  EXPECT_EQ(app->call("trust_web_experience_origin", R"({"host":"  Example.COM \u3000"})"), "ok:null");
  auto first_added = db([](state::Connection& c) {
    return c.query_one<std::int64_t>("SELECT added_at FROM trusted_web_origin WHERE host = 'example.com'");
  });
  // A recognisable old time is planted so that trusting the host again would show if it overwrote
  // the row. The query without a WHERE clause also relies on there being a single row.
  db([](state::Connection& c) { return c.execute("UPDATE trusted_web_origin SET added_at = 5"); });
  EXPECT_EQ(app->call("trust_web_experience_origin", R"({"host":"example.com"})"), "ok:null");
  EXPECT_EQ(
      db([](state::Connection& c) { return c.query_one<std::int64_t>("SELECT added_at FROM trusted_web_origin"); }), 5);
  // A real clock value is far above 5, which shows that the first insert stored its own time.
  EXPECT_GT(first_added, 5);
  EXPECT_EQ(check(*app, "https://EXAMPLE.com/m.json"), status("example.com", true, false));
  // Neither a subdomain nor the parent "com" gains anything from the stored "example.com".
  EXPECT_EQ(check(*app, "https://sub.example.com/m.json"), status("sub.example.com", false, false));
  EXPECT_EQ(check(*app, "https://com/m.json"), status("com", false, false));

  for (const char* empty : {R"({"host":""})", R"({"host":" \t "})"})
    EXPECT_EQ(app->call("trust_web_experience_origin", empty), "err:Experience error: trust: host is empty");
  // The first 16 characters are exactly "err:invalid args"; the rest of the message is not pinned.
  // A missing host is thus told apart from a blank one.
  EXPECT_EQ(app->call("trust_web_experience_origin", "{}").substr(0, 16), "err:invalid args");

  EXPECT_EQ(app->call("trust_web_experience_origin", R"({"host":"b.org"})"), "ok:null");
  EXPECT_EQ(app->call("trust_web_experience_origin", R"({"host":"1.net"})"), "ok:null");
  // The list is in ascending host order, digits before letters, although example.com was stored
  // first.
  EXPECT_EQ(app->call("list_trusted_web_origins"), R"(ok:["1.net","b.org","example.com"])");

  // Revoking: unknown hosts and built-in hosts change nothing; a stored host goes however written.
  EXPECT_EQ(app->call("revoke_trusted_web_origin", R"({"host":"unknown.test"})"), "ok:null");
  EXPECT_EQ(app->call("revoke_trusted_web_origin", R"({"host":"quillory.dev"})"), "ok:null");
  EXPECT_EQ(check(*app, "https://quillory.dev/m.json"), status("quillory.dev", true, true));
  // Revoking trims and lower-cases just as adding does, otherwise this spelling would miss the
  // stored row.
  EXPECT_EQ(app->call("revoke_trusted_web_origin", R"({"host":" EXAMPLE.com "})"), "ok:null");
  EXPECT_EQ(app->call("list_trusted_web_origins"), R"(ok:["1.net","b.org"])");
  EXPECT_EQ(check(*app, "https://example.com/m.json"), status("example.com", false, false));
}
