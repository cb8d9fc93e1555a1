// The browser sign-in: the PKCE pair and authorization URL, the loopback callback listener with
// its state check, and the whole sign-in against the fake platform with a fake browser.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/auth/quillory_login.hpp"
#include "core/runtime/event_queue.hpp"
#include "core/util/base64url.hpp"
#include "tests/auth/quillory_support.hpp"
#include "tests/fakes/platform/fake_browser.hpp"
#include "tests/fakes/platform/fake_platform.hpp"

namespace torv::auth {
namespace {

using namespace std::chrono_literals;
using quillory_testing::CapturedLog;
using quillory_testing::StoreFixture;

// Computes the S256 challenge separately from the code under test. A SHA-256 digest has 32 bytes,
// which become 43 base64url characters without padding.
std::string sha256_base64url(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  return util::encode_base64url_no_pad(std::string_view(reinterpret_cast<const char*>(digest), len));
}

// The padding sign is not in the list, so padded text fails. An empty string passes, which is why
// callers check the length as well.
bool base64url_alphabet(const std::string& s) {
  return s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos;
}

TEST(BrowserLoginPieces, PkcePairAndStateAreFreshBase64UrlWithoutPadding) {
  const PkcePair a = make_pkce_pair();
  const PkcePair b = make_pkce_pair();
  for (const auto* p : {&a, &b}) {
    EXPECT_EQ(p->verifier.size(), 43u);
    EXPECT_TRUE(base64url_alphabet(p->verifier)) << p->verifier;
    // The challenge is the hash of the verifier's text, not of the bytes that text decodes to.
    EXPECT_EQ(p->challenge, sha256_base64url(p->verifier));
  }
  EXPECT_NE(a.verifier, b.verifier);
  const std::string state = make_login_state();
  EXPECT_EQ(state.size(), 43u);
  EXPECT_TRUE(base64url_alphabet(state));
  EXPECT_NE(state, make_login_state());
}

TEST(BrowserLoginPieces, AuthorizationUrl) {
  const std::string redirect = "http://127.0.0.1:5000/callback";
  EXPECT_EQ(
      authorization_url("https://p.example", "abc", redirect, "C", "S").value(),
      "https://p.example/api/auth/torv/authorize?response_type=code&client_id=abc&redirect_uri=http%3A%2F%2F127.0."
      "0.1%3A5000%2Fcallback&code_challenge=C&code_challenge_method=S256&scope=torv%3Aread&state=S");
  // The base is used as given: a trailing slash makes two.
  EXPECT_TRUE(
      authorization_url("http://h:1/", "abc", redirect, "C", "S").value().starts_with("http://h:1//api/auth/torv/"));
  // Text that is no URL, an empty base and a scheme other than HTTP must each come back as an
  // error value.
  for (const char* bad : {"not a url", "", "ftp://h"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(authorization_url(bad, "abc", redirect, "C", "S").has_value());
  }
  // This is form encoding: a space becomes a plus sign, a literal plus becomes %2B, and the tilde
  // is escaped too. The accented letter is escaped byte by byte, giving two escapes.
  EXPECT_EQ(form_urlencode("a b*-._~:/&=+\xC3\xA9"), "a+b*-._%7E%3A%2F%26%3D%2B%C3%A9");
}

// ---- the listener, driven over raw sockets ------------------------------------------------

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // ADD_FAILURE is used because the ASSERT macros return without a value and so do not compile in
  // a function returning int. The descriptor is returned even after a failed connect.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ADD_FAILURE() << "connect failed";
  return fd;
}

// Everything the listener wrote before it closed the connection.
std::string read_all(int fd) {
  // Takes over the descriptor and closes it. A result of 0 means the peer closed and a negative
  // one means an error such as a reset; both end the loop, so the caller gets whatever arrived
  // until then.
  std::string out;
  char buf[1024];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

constexpr const char* kState = "the-state";

// Each case opens its stray connections first and then, if it has one, the real callback, all
// against a fresh listener. The outcome is flattened to one string so that a code, an error and a
// timeout can be compared in the same way.
TEST(BrowserLoginCallback, OnlyARequestWithTheStateEndsTheWait) {
  struct Case {
    std::string label;
    std::vector<std::string> strays;  // sent first; "" stays idle
    std::string callback;             // then this ("" for none)
    std::string result;               // "code:<code>", "error:<text>" or "timeout"
  };
  // Ends with the blank line that closes a request head. Cases that need an unfinished head write
  // their bytes out instead.
  const std::string head = " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: x\r\n\r\n";
  auto get = [&](const std::string& target) { return "GET " + target + head; };
  // The strays cover a wrong state, a missing state, silence, junk, an empty line and a 9000-byte
  // line. The last one carries a state one character short, so a prefix match must not be enough,
  // and its error must not end the sign-in.
  const std::vector<Case> cases = {
      {"code", {}, get("/callback?code=abc&state=the-state"), "code:abc"},
      {"decoded code", {}, get("/callback?state=the-state&code=a%2Bb+c"), "code:a+b c"},
      {"empty code", {}, get("/callback?code=&state=the-state"), "code:"},
      {"any path, any method", {}, "POST /favicon.ico?code=abc&state=the-state" + head, "code:abc"},
      {"code wins over error", {}, get("/callback?error=x&code=abc&state=the-state"), "code:abc"},
      {"end of stream ends the head", {}, "GET /callback?code=abc&state=the-state HTTP/1.1\r\nHost: x\r\n", "code:abc"},
      {"error",
       {},
       get("/callback?error=access_denied&state=the-state"),
       "error:Auth error: OAuth error: access_denied"},
      {"neither", {}, get("/callback?state=the-state"), "error:Auth error: OAuth error: unknown"},
      {"wrong state, idle, junk and a long line first",
       {get("/callback?code=stolen&state=guess"), get("/callback?code=stolen"), "", "hello\r\n", "\r\n",
        std::string(9000, 'A') + "\r\n", get("/callback?error=access_denied&state=the-stat")},
       get("/callback?code=abc&state=the-state"),
       "code:abc"},
      {"nothing but strays", {"", get("/callback?code=stolen&state=x")}, "", "timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto listener = CallbackListener::bind();
    ASSERT_TRUE(listener.has_value());
    EXPECT_EQ(listener->redirect_uri(), "http://127.0.0.1:" + std::to_string(listener->port()) + "/callback");
    CallbackLimits limits;
    // A case without a callback has to run its wait out, so it gets 500 ms. The others end as soon
    // as the callback is read, and 20 s only leaves room for a slow machine.
    limits.wait = c.callback.empty() ? 500ms : 20s;
    // Kept well below the wait so that a silent connection cannot use up the time the real
    // callback needs.
    limits.read_limit = 200ms;
    // serve() blocks until it has a result, so it runs on another thread while this one plays the
    // clients. The listener and limits are captured by reference and outlive it, because get() is
    // called before the round ends.
    auto served = std::async(std::launch::async, [&] { return listener->serve(kState, limits); });
    std::vector<int> strays;
    for (const auto& bytes : c.strays) {
      strays.push_back(connect_to(listener->port()));
      // An empty entry sends nothing and leaves the connection open. MSG_NOSIGNAL turns a write to
      // an already closed connection into an error return, where SIGPIPE would end the test
      // process.
      if (!bytes.empty()) ::send(strays.back(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    int callback = -1;
    if (!c.callback.empty()) {
      callback = connect_to(listener->port());
      ::send(callback, c.callback.data(), c.callback.size(), MSG_NOSIGNAL);
      // This request has no blank line, so the end of the stream must mark the end of its head.
      // Closing only the sending side keeps the socket able to receive the answer.
      if (c.label == "end of stream ends the head") ::shutdown(callback, SHUT_WR);
    }
    auto result = served.get();
    std::string got;
    // There are three outcomes: a failed result is an error, an empty optional is a timeout, and a
    // set optional holds the code, which may be an empty string.
    if (!result)
      got = "error:" + result.error().display();
    else
      got = *result ? "code:" + **result : "timeout";
    EXPECT_EQ(got, c.result);
    // Only the callback with a code is answered, with the page; every other connection is
    // closed without a byte.
    if (callback >= 0) {
      EXPECT_EQ(read_all(callback), c.result.starts_with("code:") ? callback_answer() : "");
    }
    // These sockets stayed open on this side until now, so an empty read shows that the listener
    // hung up without answering.
    for (int fd : strays) EXPECT_EQ(read_all(fd), "");
  }
}

TEST(BrowserLoginCallback, TheAnswerIsThePageWithItsLength) {
  // Pins the page size that the literal Content-Length below relies on. Any edit to the page has
  // to change both numbers.
  EXPECT_EQ(kSignedInPage.size(), 351u);
  EXPECT_EQ(callback_answer(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 351\r\nConnection: close\r\n\r\n" +
                std::string(kSignedInPage));
  EXPECT_NE(kSignedInPage.find("<h1 style=\"color: #818cf8;\">Signed in to Torv</h1>\n"), std::string::npos);
  EXPECT_TRUE(kSignedInPage.ends_with("</body>\n</html>"));
}

// ---- the whole sign-in ---------------------------------------------------------------------

struct SignIn : ::testing::Test {
  // Declared before the visits, so it is destroyed after them and a browser thread still running
  // never meets a dead server.
  fakes::FakePlatform platform;
  StoreFixture store;
  net::HttpClient http{{"Torv-test", ""}};
  runtime::EventQueue events;
  // One future for each time the opener was called, so an empty list also proves that no browser
  // was started.
  std::vector<std::future<fakes::FakeBrowserVisit>> visits;
  fakes::FakeBrowserOptions browser;

  void SetUp() override {
    platform.set_identity({"user-7", "ann@example.test", "Ann", 3600, true});
    platform.start();
  }
  void TearDown() override {
    // Waiting on a future whose value was already taken is undefined, so a test that calls get()
    // must clear the list before it ends.
    for (auto& v : visits) v.wait();
  }
  // A browser that goes through the consent page in the background, as a real one would.
  UrlOpener browser_opener() {
    // Returns at once and leaves the visit to another thread, since the sign-in must go on to
    // serve the callback that the visit leads to. The options are copied when the opener is
    // called, so a test sets them before it starts the login.
    return [this](const std::string& url) -> Result<void> {
      visits.push_back(std::async(std::launch::async, [url, o = browser] { return fakes::visit_login_page(url, o); }));
      return {};
    };
  }
  // The result holds on to the fixture's own database, secrets, client and event queue, so it must
  // not outlive the test. Only the opener and the wait differ between tests.
  QuilloryLoginServices services(UrlOpener opener, std::chrono::milliseconds wait = 20s) {
    CallbackLimits limits;
    limits.wait = wait;
    limits.read_limit = 500ms;
    return QuilloryLoginServices{*store.db,
                                 *store.secrets,
                                 http,
                                 platform.base_url(),
                                 fakes::FakePlatform::kClientId,
                                 &events,
                                 runtime::system_clock(),
                                 std::move(opener),
                                 limits};
  }
  std::vector<std::string> event_names() {
    // Draining empties the queue, so a second call reports only events queued since the first.
    std::vector<std::string> out;
    while (auto e = events.try_pop()) out.push_back(e->name + " " + e->props_json);
    return out;
  }
};

TEST_F(SignIn, StoresTheAccountQueuesTheEventAndSendsTheCodeOnce) {
  CapturedLog log;
  // Makes the fake browser send stray requests as well, so the full sign-in has to get past them
  // too.
  browser.strays = true;
  auto info = login_quillory(services(browser_opener()));
  ASSERT_TRUE(info.has_value()) << info.error().display();
  EXPECT_EQ(*info, (QuilloryAccountInfo{"user-7", "ann@example.test", "Ann", true}));
  auto stored = store.must_load();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->access_token, platform.last_access_token());
  EXPECT_EQ(stored->refresh_token, platform.last_refresh_token());
  EXPECT_EQ(event_names(), (std::vector<std::string>{R"(login_succeeded {"method":"oauth"})"}));

  // get() needs exactly one visit to exist and leaves its future without a value, hence the
  // clear() right after it.
  ASSERT_EQ(visits.size(), 1u);
  const auto visit = visits[0].get();
  visits.clear();
  EXPECT_EQ(visit.callback_status, 200);
  EXPECT_EQ(visit.page, kSignedInPage);

  // The exchange: five form fields in order, no Authorization header.
  std::optional<fakes::LoggedRequest> exchange;
  // The log also holds the other requests of the sign-in, so the exchange is picked out by its
  // path.
  for (const auto& r : platform.server().requests())
    if (r.path == fakes::FakePlatform::kTokenPath) exchange = r;
  ASSERT_TRUE(exchange.has_value());
  EXPECT_EQ(exchange->headers.count("authorization"), 0u);
  const auto fields = decode_query_pairs(exchange->body);
  // The count is checked first because the fields are read by index from here on.
  ASSERT_EQ(fields.size(), 5u);
  const std::vector<std::string> names = {"grant_type", "code", "client_id", "redirect_uri", "code_verifier"};
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(fields[i].first, names[i]);
  EXPECT_EQ(fields[0].second, "authorization_code");
  // Only the start is compared, since the port differs from run to run.
  EXPECT_TRUE(fields[3].second.starts_with("http://127.0.0.1:")) << fields[3].second;

  // Neither the code, the verifier nor a token reaches the log.
  const std::vector<std::string> secrets = {fields[1].second, fields[4].second, stored->access_token,
                                            *stored->refresh_token};
  for (const auto& line : log.messages())
    for (const auto& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  EXPECT_EQ(quillory_testing::lines_with(log, "Quillory login successful for user user-7").size(), 1u);
}

TEST_F(SignIn, ATokenCloseToItsEndIsStoredWithAWarningAndShowsSignedOut) {
  CapturedLog log;
  // The token lasts 300 seconds and comes without a refresh token, email or name. The login still
  // succeeds and is stored, but the account reads as signed out; the absent email becomes an empty
  // string while the absent name stays empty as an optional.
  platform.set_identity({"user-8", std::nullopt, std::nullopt, 300, false});
  auto info = login_quillory(services(browser_opener()));
  ASSERT_TRUE(info.has_value()) << info.error().display();
  EXPECT_EQ(*info, (QuilloryAccountInfo{"user-8", "", std::nullopt, false}));
  auto stored = store.must_load();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->refresh_token, std::nullopt);
  EXPECT_EQ(event_names().size(), 1u);
  EXPECT_EQ(quillory_testing::lines_with(log, "Quillory login for user-8 produced a token already expired").size(), 1u);
}

// Every case starts from an account that is already stored, so "nothing stored" means that the
// earlier account is still there unchanged.
TEST_F(SignIn, FailuresStoreNothingAndQueueNothing) {
  struct Case {
    std::string label;
    std::function<void(fakes::FakePlatform&)> arrange;
    std::function<UrlOpener(SignIn&)> opener;
    // Only the case where nobody comes back runs this out, so it alone has 300 ms.
    std::chrono::milliseconds wait;
    std::string error;
  };
  auto real = [](SignIn& t) { return t.browser_opener(); };
  const std::vector<Case> cases = {
      {"token endpoint refuses",
       [](auto& p) {
         p.script_token_reply(fakes::ScriptedReply{400, R"({"error":"invalid_grant"})", "application/json", {}});
       },
       real, 20s, R"(Auth error: Token exchange failed (400 Bad Request): {"error":"invalid_grant"})"},
      {"token response without token_type",
       [](auto& p) {
         p.script_token_reply(
             fakes::ScriptedReply{200, R"({"access_token":"a.b.c","expires_in":1})", "application/json", {}});
       },
       real, 20s, "Auth error: Failed to parse token response: "},
      {"access token not a JWT",
       [](auto& p) {
         p.script_token_reply(fakes::ScriptedReply{
             200, R"({"access_token":"opaque","token_type":"Bearer","expires_in":1})", "application/json", {}});
       },
       real, 20s, "Auth error: Invalid JWT format"},
      {"consent refused", [](auto& p) { p.deny_consent(true); }, real, 20s,
       "Auth error: Callback error: Auth error: OAuth error: access_denied"},
      {"browser cannot be opened", [](auto&) {},
       [](SignIn&) -> UrlOpener {
         return [](const std::string&) { return fail(CoreError::io("no display").without_prefix()); };
       },
       20s, "Auth error: Failed to open browser: no display"},
      {"nobody comes back", [](auto&) {},
       [](SignIn&) -> UrlOpener { return [](const std::string&) -> Result<void> { return {}; }; }, 300ms,
       "Auth error: Login timed out (5 minutes)"},
  };
  // Valid for another two hours (7200 s).
  const auto before = quillory_testing::make_account("earlier", quillory_testing::unix_now() + 7200);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(store.save(before));
    c.arrange(platform);
    auto info = login_quillory(services(c.opener(*this), c.wait));
    // The browser thread must be done before the scripted reply and the refusal are taken back, or
    // a late request could see the next case's setup.
    for (auto& v : visits) v.wait();
    visits.clear();
    platform.script_token_reply(std::nullopt);
    platform.deny_consent(false);
    ASSERT_FALSE(info.has_value());
    // Compared by its beginning, because the parse error goes on with detail that the case does
    // not spell out.
    EXPECT_TRUE(info.error().display().starts_with(c.error)) << info.error().display();
    EXPECT_EQ(store.must_load(), before);
    EXPECT_TRUE(event_names().empty());
  }
}

TEST_F(SignIn, AnInvalidPlatformUrlFailsBeforeTheBrowserOpens) {
  auto s = services(browser_opener());
  // Only this field of an otherwise working setup is spoiled, so the failure can come from nothing
  // else. No visit and no logged request show that the URL is checked before anything leaves the
  // process.
  s.buildloft_url = "not a url";
  auto info = login_quillory(s);
  ASSERT_FALSE(info.has_value());
  EXPECT_TRUE(info.error().display().starts_with("Auth error: Invalid buildloft URL: ")) << info.error().display();
  EXPECT_TRUE(visits.empty());
  EXPECT_TRUE(platform.server().requests().empty());
}

}  // namespace
}  // namespace torv::auth
