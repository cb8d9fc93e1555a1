// The fake platform over HTTPS, as torv-fakeworld serves it: the HTTP client reaches it only when
// it trusts the test CA through its extra CA file, and refuses it otherwise.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/parties/platform.hpp"
#include "tests/fakes/kit/test_tls.hpp"
#include "tests/fakes/platform/fake_platform.hpp"
#include "tests/support/temp_dir.hpp"

namespace torv::platform_client {
namespace {

TEST(PlatformTls, TheHttpsFakeIsTrustedOnlyThroughTheExtraCaFile) {
  fakes::FakePlatform fake(fakes::FakeServer::Scheme::Https);
  fake.script("GET", "/api/torv/users/search",
              fakes::ScriptedReply{200, R"({"users":[{"user_id":"u1","handle":"ann"}]})", "application/json", {}});
  fake.start();
  ASSERT_TRUE(fake.base_url().starts_with("https://127.0.0.1:")) << fake.base_url();

  testing::TempDir dir;
  // This file has PEM markers around a body that does not decode, so it opens but yields no
  // certificate. none.pem, by contrast, is never written, so the table covers both an unreadable
  // path and unusable content.
  testing::write_file(dir / "junk.pem", "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
  struct Case {
    std::string label;
    std::string ca_file;
    bool reaches;
  };
  // The trusted case runs first, so the refusals after it are measured against a server that has
  // already answered.
  const std::vector<Case> cases = {
      {"test CA", fakes::test_tls().ca_file, true},
      {"no extra CA", "", false},
      {"missing file", (dir / "none.pem").string(), false},
      {"not a certificate", (dir / "junk.pem").string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new client per case ties trust to that case's ca_file; no earlier connection can be
    // reused.
    PlatformContext ctx{net::HttpClient({"Torv-test", c.ca_file}), fake.base_url(), ""};
    // One server logs requests across all cases, so each case is judged by how far the count moves
    // from here.
    const std::size_t before = fake.server().requests().size();
    auto r = parties::search_users(ctx, "tok", "ann");
    if (c.reaches) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      ASSERT_EQ(r->users.size(), 1u);
      EXPECT_EQ(r->users[0].handle, "ann");
      auto log = fake.server().requests();
      ASSERT_EQ(log.size(), before + 1);
      EXPECT_EQ(log.back().headers["authorization"], "Bearer tok");
    } else {
      ASSERT_FALSE(r.has_value());
      // The prefix places the failure in sending, before any reply could be parsed.
      EXPECT_TRUE(r.error().message().starts_with("search_users send: ")) << r.error().message();
      EXPECT_EQ(fake.server().requests().size(), before) << "a request got through an untrusted connection";
    }
  }
}

}  // namespace
}  // namespace torv::platform_client
