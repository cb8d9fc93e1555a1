/*
 * Runs the HTTP client against fake servers in the same process and checks both ends: what the
 * caller gets back and what the server's log says arrived. A server gets its handlers, is started,
 * and is then asked for its URLs; redirects mostly lead to a second server, whose log shows
 * whether a hop was really sent. Where cases share a server, its log is cleared before each one.
 * Failures of the transport are told apart by their kind, while a status such as 503 is still a
 * response.
 */
#include "core/net/http_client.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "core/net/url.hpp"
#include "tests/fakes/kit/fake_server.hpp"
#include "tests/fakes/kit/test_tls.hpp"
#include "tests/support/temp_dir.hpp"

using namespace torv;

namespace {
// The empty second option is the CA file. Plain http needs none; the https test builds its own
// client with the test CA.
net::HttpClient client() { return net::HttpClient({net::product_user_agent("https://quillory.dev"), ""}); }
}  // namespace

TEST(HttpClient, StatusTextsUseTheReasonTable) {
  EXPECT_EQ(net::status_text(404), "404 Not Found");
  EXPECT_EQ(net::status_text(429), "429 Too Many Requests");
  // A code outside the table still gives its number and a fixed text, so messages built from it
  // are never empty.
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
  // The pairs keep their order, and a space is written as %20 here, unlike net::form_urlencode,
  // which writes "+".
  EXPECT_EQ(r->body, "grant_type=refresh_token&a%20b=c%26d");

  auto g = c.get(fake.url("/moved"));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->status, 200);
  EXPECT_EQ(g->body, "{\"ok\":true}");
  // The headers are those of the last response, not of the redirect that led to it.
  EXPECT_EQ(*g->header("Content-Type"), "application/json");

  auto reqs = fake.requests();
  // The form post, the redirect and its target are logged as three requests, in that order, so
  // index 0 is the post. Header names are looked up in lower case.
  ASSERT_GE(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].headers["user-agent"], "Torv/0.1.0 (quillory.dev)");
  EXPECT_EQ(reqs[0].headers["content-type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(fake.count("/final"), 1u);
}

// A request made over https is redirected over https only: a 307 or 308 from the https address a
// rule checked to plain http would send the body (a deployment bundle, a crash report) in the
// clear. A request made over plain http still follows redirects.
TEST(HttpClient, AnHttpsRequestIsNeverRedirectedToPlainHttp) {
  // The handlers below keep a reference to this server to build their Location, so it is declared
  // first and destroyed last.
  fakes::FakeServer clear;
  for (const char* method : {"GET", "POST", "PUT"})
    clear.on(method, "/sink",
             [](const httplib::Request&, httplib::Response& res) { res.set_content("in", "text/plain"); });
  clear.start();
  auto moved_to_clear = [&](fakes::FakeServer& from) {
    for (const char* method : {"GET", "POST", "PUT"})
      from.on(method, R"(^/moved/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        // The status to answer with is taken from the path: "/moved/307" redirects with 307.
        res.status = std::stoi(req.matches[1]);
        res.set_header("Location", clear.url("/sink"));
      });
  };
  fakes::FakeServer tls(fakes::FakeServer::Scheme::Https);
  moved_to_clear(tls);
  tls.start();
  fakes::FakeServer plain;
  moved_to_clear(plain);
  plain.start();

  // Without the test CA the https requests would end at the handshake, before the redirect that
  // the cases are about.
  const net::HttpClient c({"Torv-test", fakes::test_tls().ca_file});
  struct Case {
    const char* method;
    int status;
  };
  for (const Case k : {Case{"PUT", 307}, Case{"PUT", 308}, Case{"POST", 307}, Case{"POST", 308}, Case{"GET", 302}}) {
    // Each case also runs over plain http, which shows that the redirect itself works and that
    // only the https start stops it.
    for (bool over_https : {true, false}) {
      const std::string where = fmt::format("{} {} over {}", k.method, k.status, over_https ? "https" : "http");
      clear.clear_log();
      net::HttpRequest req;
      req.method = k.method;
      req.url = (over_https ? tls : plain).url(fmt::format("/moved/{}", k.status));
      if (req.method != "GET") req.body = "the leader's bundle";
      auto r = c.send(req);
      if (over_https) {
        // Either a transport error or an unsuccessful response will do; the next check holds the
        // real rule, that nothing reached the plain server.
        EXPECT_FALSE(r && r->ok()) << where;
        EXPECT_TRUE(clear.requests().empty()) << where;
      } else {
        ASSERT_TRUE(r) << where << ": " << r.error().message;
        EXPECT_EQ(r->body, "in") << where;
        EXPECT_EQ(clear.requests().size(), 1u) << where;
      }
    }
  }
}

// Redirects are followed hop by hop with the method rules libcurl keeps: a POST becomes a GET
// without its body after 301, 302 and 303, any other method after 303; 307 and 308 keep the method
// and send the body again, from its file too. Credentials go only to the first URL's origin.
TEST(HttpClient, RedirectsKeepOrChangeTheMethodAndTheBody) {
  // A second server has another port and is therefore another origin, which is what makes the
  // Authorization header drop out.
  fakes::FakeServer other;
  for (const char* method : {"GET", "POST", "PUT"})
    other.on(method, "/sink",
             [](const httplib::Request&, httplib::Response& res) { res.set_content("in", "text/plain"); });
  other.start();
  fakes::FakeServer fake;
  for (const char* method : {"GET", "POST", "PUT"}) {
    fake.on(method, R"(^/moved/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_header("Location", other.url("/sink"));
      // If the client passed on the body of an intermediate response, this text would show up in
      // the result, which must be just "in".
      res.set_content("a redirect's own body", "text/plain");
    });
  }
  fake.start();
  torv::testing::TempDir dir;
  const auto body_file = dir.path() / "bundle.zip";
  // This text differs from the body held in memory, so what arrives tells which source was sent.
  torv::testing::write_file(body_file, "the bundle from its file");

  struct Case {
    const char* method;
    int status;
    bool from_file;
    const char* arrives_as;
    const char* body_there;
  };
  // POST turns into GET after 301, but PUT stays PUT with its body; only 303 turns PUT into GET.
  // In the rows that use a file its content is needed twice, once for each hop, so the second hop
  // must read it from the start again.
  const Case cases[] = {
      {"POST", 301, false, "GET", ""},          {"POST", 302, false, "GET", ""},
      {"POST", 303, false, "GET", ""},          {"PUT", 303, false, "GET", ""},
      {"PUT", 301, false, "PUT", "the body"},   {"PUT", 302, true, "PUT", "the bundle from its file"},
      {"POST", 307, false, "POST", "the body"}, {"PUT", 308, true, "PUT", "the bundle from its file"},
  };
  auto c = client();
  for (const Case& k : cases) {
    const std::string where = fmt::format("{} {}{}", k.method, k.status, k.from_file ? " from a file" : "");
    other.clear_log();
    net::HttpRequest req;
    req.method = k.method;
    req.url = fake.url(fmt::format("/moved/{}", k.status));
    req.headers = {{"Authorization", "Bearer secret"}};
    if (k.from_file)
      req.body_file = body_file;
    else
      req.body = "the body";
    auto r = c.send(req);
    ASSERT_TRUE(r) << where << ": " << r.error().message;
    EXPECT_EQ(r->status, 200) << where;
    EXPECT_EQ(r->body, "in") << where;
    auto arrived = other.requests();
    // Exactly one request may arrive; a hop sent twice would already be an error.
    ASSERT_EQ(arrived.size(), 1u) << where;
    EXPECT_EQ(arrived[0].method, k.arrives_as) << where;
    EXPECT_EQ(arrived[0].body, k.body_there) << where;
    EXPECT_EQ(arrived[0].headers.count("authorization"), 0u) << where;
  }
}

// A request whose URL passed for being https or this machine holds every hop to that rule: a hop
// to plain http elsewhere ends it with the caller's own failure for that address, and nothing is
// sent there; a hop within the rule is followed. Ten hops are followed, the eleventh is not.
TEST(HttpClient, ARedirectIsHeldToTheRuleTheFirstUrlPassed) {
  fakes::FakeServer elsewhere(fakes::FakeServer::Scheme::Http, "127.0.0.2");
  elsewhere.on("PUT", "/in", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  elsewhere.start();
  fakes::FakeServer fake;
  fake.on("PUT", "/to-elsewhere", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", elsewhere.url("/in?sig=secret"));
  });
  fake.on("PUT", "/to-here", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    // The same server under the name "localhost": the rule accepts the name, and the hop is
    // followed over plain http.
    res.set_header("Location", "http://localhost:" + std::to_string(fake.port()) + "/in");
  });
  fake.on("PUT", "/in", [](const httplib::Request&, httplib::Response& res) { res.set_content("in", "text/plain"); });
  // "/hop/<n>/<last>" redirects to "/hop/<n+1>/<last>" up to "/hop/<last>/<last>".
  fake.on("GET", R"(^/hop/(\d+)/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    const int n = std::stoi(req.matches[1]);
    const int last = std::stoi(req.matches[2]);
    // "/hop/0/10" takes ten redirects, and its eleventh request gets "end"; "/hop/0/11" would need
    // one redirect more.
    if (n == last) return res.set_content("end", "text/plain");
    res.status = 302;
    res.set_header("Location", fmt::format("/hop/{}/{}", n + 1, last));
  });
  fake.start();

  auto c = client();
  auto put = [&](const std::string& path) {
    net::HttpRequest req;
    req.method = "PUT";
    req.url = fake.url(path);
    req.body = "config/private.txt";
    // Setting this callback turns the rule on for every hop, and what it returns becomes the
    // caller's own error. It is given the refused URL and puts only the host in its message, so
    // the signature in the query stays out.
    req.https_or_loopback = [](std::string_view url) {
      return CoreError::party(fmt::format("refusing to send to {}", net::url_host(std::string(url))));
    };
    return c.send(req);
  };
  auto refused = put("/to-elsewhere");
  ASSERT_FALSE(refused);
  // A refusal has its own kind and carries the callback's error beside the transport message, so a
  // caller can show the first unchanged.
  EXPECT_EQ(refused.error().kind, net::TransportError::Kind::Refused);
  ASSERT_TRUE(refused.error().refusal);
  EXPECT_EQ(refused.error().refusal->display(), "Party error: refusing to send to 127.0.0.2");
  EXPECT_EQ(refused.error().message.find("secret"), std::string::npos) << refused.error().message;
  EXPECT_TRUE(elsewhere.requests().empty());

  auto followed = put("/to-here");
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(followed->body, "in");
  // The 307 sent the body again: the last request in the log is the second hop, not the first.
  EXPECT_EQ(fake.requests().back().body, "config/private.txt");

  // Without the rule the same hop is followed, as before.
  net::HttpRequest plain;
  plain.method = "PUT";
  plain.url = fake.url("/to-elsewhere");
  ASSERT_TRUE(c.send(plain));
  EXPECT_EQ(elsewhere.count("/in"), 1u);

  auto ten = c.get(fake.url("/hop/0/10"));
  ASSERT_TRUE(ten) << ten.error().message;
  EXPECT_EQ(ten->body, "end");
  auto eleven = c.get(fake.url("/hop/0/11"));
  ASSERT_FALSE(eleven);
  EXPECT_NE(eleven.error().message.find("Maximum (10) redirects followed"), std::string::npos)
      << eleven.error().message;
}

TEST(HttpClient, TransportErrorsHideTheQueryAndOnlyHttpIsSpoken) {
  fakes::FakeServer fake;
  fake.start();
  int port = fake.port();
  // Starting and stopping the server gives a port where nothing answers, so the attempt fails at
  // the connection.
  fake.stop();  // nothing listens there any more
  auto c = client();
  auto r = c.get("http://127.0.0.1:" + std::to_string(port) + "/x?sig=secret");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, net::TransportError::Kind::Connect);
  // The message keeps the path, which helps to find the request, but drops the query, where
  // signatures travel.
  EXPECT_EQ(r.error().message.find("secret"), std::string::npos);
  EXPECT_NE(r.error().message.find("/x"), std::string::npos);

  auto f = c.get("file:///etc/passwd");
  ASSERT_FALSE(f);
  // The scheme is refused as a protocol error, so a URL can't make the client read a local file.
  EXPECT_EQ(f.error().kind, net::TransportError::Kind::Protocol);
}

TEST(HttpClient, CancellationAndStreamingAbort) {
  fakes::FakeServer fake;
  fake.on("GET", "/slow", [](const httplib::Request&, httplib::Response& res) {
    // The response has no end of its own: one byte about every 20 ms until the write fails because
    // the client has gone. A send that ignored the token or the callback would hang here.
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
  // The request holds only a pointer, so the token must live until send() returns.
  req.cancel = &token;
  int chunks = 0;
  req.on_data = [&](std::string_view) {
    // Cancelling comes from inside the callback, which still returns true; the Cancelled kind is
    // therefore the token's doing and not the callback's.
    if (++chunks == 3) token.cancel();
    return true;
  };
  auto r = c.send(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, net::TransportError::Kind::Cancelled);

  net::HttpRequest abort_req;
  abort_req.url = fake.url("/slow");
  // Returning false at the first chunk ends the transfer too, but as Aborted, so a caller can tell
  // its own stop from a cancellation.
  abort_req.on_data = [](std::string_view) { return false; };
  auto a = c.send(abort_req);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind, net::TransportError::Kind::Aborted);
}

TEST(FakeServer, SequencesLogAndMeter) {
  fakes::FakeServer fake;
  // The replies are used up in order and the last one repeats: three requests get 503, 200 and
  // 200.
  fake.sequence("GET", "/s", {{503, "busy"}, {200, "ok"}});
  fake.start();
  auto c = client();
  EXPECT_EQ(c.get(fake.url("/s?x=1"))->status, 503);
  EXPECT_EQ(c.get(fake.url("/s"))->status, 200);
  EXPECT_EQ(c.get(fake.url("/s"))->status, 200);
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The handler is found by path alone, and the log keeps the query apart from it.
  EXPECT_EQ(reqs[0].path, "/s");
  EXPECT_EQ(reqs[0].query, "x=1");
  // The client waits for each answer before the next request, so no two overlap.
  EXPECT_EQ(fake.max_concurrent(), 1);
  EXPECT_EQ(c.get(fake.url("/missing"))->status, 404);
}

TEST(Hosts, UrlHelpers) {
  EXPECT_EQ(net::url_host("https://a.b:8080/x?y"), "a.b");
  // User name and port are left out, but an IPv6 address keeps its brackets.
  EXPECT_EQ(net::url_host("http://user@[::1]:80/"), "[::1]");
  // The cut is at the "?", so a fragment after the query goes with it.
  EXPECT_EQ(net::strip_query("https://x/y?sig=1#f"), "https://x/y");
}
