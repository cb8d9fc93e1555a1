#include "core/net/http_client.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/net/hosts.hpp"
#include "tests/fakes/kit/fake_server.hpp"

using namespace torv;

namespace {
net::HttpClient client() { return net::HttpClient({net::product_user_agent("https://quillory.dev"), ""}); }
}  // namespace

TEST(HttpClient, StatusTextsUseTheReasonTable) {
  EXPECT_EQ(net::status_text(404), "404 Not Found");
  EXPECT_EQ(net::status_text(429), "429 Too Many Requests");
  EXPECT_EQ(net::status_text(599), "599 <unknown status code>");
  EXPECT_EQ(net::product_user_agent("https://quillory.dev"), "Torv/0.1.0 (quillory.dev)");
}

TEST(HttpClient, SendsUserAgentFormsAndFollowsRedirects) {
  fakes::FakeServer fake;
  fake.on("POST", "/form",
          [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "text/plain"); });
  fake.on("GET", "/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/final"); });
  fake.reply("/final", 200, "{\"ok\":true}");
  fake.start();

  auto c = client();
  auto r = c.post_form(fake.url("/form"), {{"grant_type", "refresh_token"}, {"a b", "c&d"}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "grant_type=refresh_token&a%20b=c%26d");

  auto g = c.get(fake.url("/moved"));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->status, 200);
  EXPECT_EQ(g->body, "{\"ok\":true}");
  EXPECT_EQ(*g->header("Content-Type"), "application/json");

  auto reqs = fake.requests();
  ASSERT_GE(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].headers["user-agent"], "Torv/0.1.0 (quillory.dev)");
  EXPECT_EQ(reqs[0].headers["content-type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(fake.count("/final"), 1u);
}

TEST(HttpClient, TransportErrorsHideTheQueryAndOnlyHttpIsSpoken) {
  fakes::FakeServer fake;
  fake.start();
  int port = fake.port();
  fake.stop();  // nothing listens there any more
  auto c = client();
  auto r = c.get("http://127.0.0.1:" + std::to_string(port) + "/x?sig=secret");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, net::TransportError::Kind::Connect);
  EXPECT_EQ(r.error().message.find("secret"), std::string::npos);
  EXPECT_NE(r.error().message.find("/x"), std::string::npos);

  auto f = c.get("file:///etc/passwd");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().kind, net::TransportError::Kind::Protocol);
}

TEST(HttpClient, CancellationAndStreamingAbort) {
  fakes::FakeServer fake;
  fake.on("GET", "/slow", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return sink.write("x", 1);
    });
  });
  fake.start();
  auto c = client();
  runtime::CancellationToken token;
  net::HttpRequest req;
  req.url = fake.url("/slow");
  req.cancel = &token;
  int chunks = 0;
  req.on_data = [&](std::string_view) {
    if (++chunks == 3) token.cancel();
    return true;
  };
  auto r = c.send(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, net::TransportError::Kind::Cancelled);

  net::HttpRequest abort_req;
  abort_req.url = fake.url("/slow");
  abort_req.on_data = [](std::string_view) { return false; };
  auto a = c.send(abort_req);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind, net::TransportError::Kind::Aborted);
}

TEST(FakeServer, SequencesLogAndMeter) {
  fakes::FakeServer fake;
  fake.sequence("GET", "/s", {{503, "busy"}, {200, "ok"}});
  fake.start();
  auto c = client();
  EXPECT_EQ(c.get(fake.url("/s?x=1"))->status, 503);
  EXPECT_EQ(c.get(fake.url("/s"))->status, 200);
  EXPECT_EQ(c.get(fake.url("/s"))->status, 200);
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].path, "/s");
  EXPECT_EQ(reqs[0].query, "x=1");
  EXPECT_EQ(fake.max_concurrent(), 1);
  EXPECT_EQ(c.get(fake.url("/missing"))->status, 404);
}

TEST(Hosts, UrlHelpers) {
  EXPECT_EQ(net::url_host("https://a.b:8080/x?y"), "a.b");
  EXPECT_EQ(net::url_host("http://user@[::1]:80/"), "[::1]");
  EXPECT_EQ(net::strip_query("https://x/y?sig=1#f"), "https://x/y");
}
