/*
 * Runs one authorization-code sign-in from the first random byte to the stored account.
 * `login_quillory` calls `login_via_browser`, which binds the listener before building the URL
 * because the redirect address needs the port, then opens the browser, serves the callback and
 * exchanges the code. The PKCE verifier, state and redirect address live in that one call and tie
 * its steps together. The listener is a single-threaded poll loop: bytes go through `read_from`
 * and `take_in`, and the resulting `Verdict` tells `serve` whether to wait, close one connection,
 * answer or end the sign-in.
 */
#include "core/auth/quillory_login.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/net/url.hpp"
#include "core/runtime/event_queue.hpp"
#include "core/util/base64url.hpp"
#include "core/util/hex.hpp"
#include "core/util/os_error.hpp"
#include "core/util/percent.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace torv::auth {

const std::string_view kSignedInPage =
    "<!DOCTYPE html>\n"
    "<html>\n"
    "<head><title>Torv</title></head>\n"
    "<body style=\"font-family: system-ui; text-align: center; padding-top: 80px; background: #0a0a0a; color: "
    "#e5e5e5;\">\n"
    "<h1 style=\"color: #818cf8;\">Signed in to Torv</h1>\n"
    "<p>This window will close automatically...</p>\n"
    "<script>setTimeout(function() { window.close(); }, 1500);</script>\n"
    "</body>\n"
    "</html>";

// Content-Length counts the bytes of the string_view, which leaves out the literal's closing NUL,
// so editing the page keeps the header right.
std::string callback_answer() {
  return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                     kSignedInPage.size(), kSignedInPage);
}

PkcePair make_pkce_pair() {
  PkcePair pair;
  pair.verifier = util::encode_base64url_no_pad(util::random_bytes(32));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(pair.verifier.data(), pair.verifier.size(), digest, &len, EVP_sha256(), nullptr);
  // The hash covers the encoded verifier text, not the 32 raw bytes, since that text is what the
  // token endpoint later receives and hashes. A 32-byte digest gives 43 characters here too.
  pair.challenge = util::encode_base64url_no_pad(std::string_view(reinterpret_cast<const char*>(digest), len));
  return pair;
}

std::string make_login_state() { return util::encode_base64url_no_pad(util::random_bytes(32)); }

namespace {

// The URL parser's message when `text` is not an absolute http(s) URL.
std::optional<std::string> url_problem(const std::string& text) {
  // Parsing alone is not enough: a well-formed URL with another scheme would pass it, so the
  // scheme is checked apart.
  auto url = net::read_url(text);
  if (!url) return url.error().message();
  if (url->scheme != "http" && url->scheme != "https") return std::string("unsupported scheme");
  return std::nullopt;
}

}  // namespace

Result<std::string> authorization_url(const std::string& buildloft_url, const std::string& client_id,
                                      const std::string& redirect_uri, const std::string& challenge,
                                      const std::string& state) {
  std::string url = fmt::format("{}/api/auth/torv/authorize", buildloft_url);
  // Checked before the parameters are added, so a failure here concerns the base and not the
  // values appended below.
  if (auto problem = url_problem(url)) return fail(CoreError::input(std::move(*problem)));
  // `redirect_uri` must be the very string that `exchange_code` sends later, because the token
  // endpoint compares the two. The challenge goes out here; the verifier stays behind until the
  // exchange.
  const std::pair<const char*, std::string> params[] = {
      {"response_type", "code"},
      {"client_id", client_id},
      {"redirect_uri", redirect_uri},
      {"code_challenge", challenge},
      {"code_challenge_method", "S256"},
      {"scope", kLoginScope},
      {"state", state},
  };
  // A base that already holds a "?" gets its parameters joined with "&" from the start, so the URL
  // never gains a second "?".
  char sep = url.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [name, value] : params) {
    url += sep;
    url += form_urlencode(name) + "=" + form_urlencode(value);
    sep = '&';
  }
  return url;
}

QueryPairs decode_query_pairs(std::string_view query) {
  QueryPairs pairs;
  // Decoding comes after the split, so an escaped separator stays inside its value: "code=a%26b"
  // yields the one pair code, "a&b".
  for (const auto& [name, value] : util::split_query(query))
    pairs.emplace_back(util::form_decode(name), util::form_decode(value));
  return pairs;
}

// With "state=a&state=b" the result is "a". A pair that is present with an empty value returns an
// empty string, which differs from none.
std::optional<std::string> take_query_value(const QueryPairs& pairs, std::string_view name) {
  for (const auto& [k, v] : pairs)
    if (k == name) return v;
  return std::nullopt;
}

Result<std::string> read_oauth_callback_error(const std::optional<std::string>& code, const QueryPairs& pairs) {
  // A code wins even when an `error` value stands beside it.
  if (code) return *code;
  return fail(CoreError::auth(fmt::format(kOAuthError, take_query_value(pairs, "error").value_or("unknown"))));
}

// ---- the callback listener ------------------------------------------------------------------

namespace {

using Steady = std::chrono::steady_clock;

// One accepted connection while its request head is read.
struct Connection {
  // Owned here, so erasing the connection from the list closes the socket.
  os::Fd fd;
  // Fixed when the connection is accepted and not moved by later bytes, so a peer sending one byte
  // at a time gains no extra time.
  Steady::time_point deadline;
  // Received bytes not yet taken out as whole lines.
  std::string buffer;
  bool request_line_seen = false;
  // Also decides how trouble is handled: before it is set a bad connection is merely dropped,
  // afterwards a read problem fails the whole sign-in.
  std::optional<std::string> code;  // set once this connection is the callback
  std::size_t header_lines = 0;
};

// What a connection's bytes so far come to.
struct Verdict {
  // Wait asks for more bytes, Drop closes this connection while the others go on, Answer means the
  // head is complete, and Fail ends `serve`. Answer is given only once `code` is set, which
  // `serve` relies on when it dereferences it.
  enum class Kind { Wait, Drop, Answer, Fail } kind = Kind::Wait;
  // Set with Fail and empty for the other kinds.
  std::optional<CoreError> error;
};

Verdict drop() { return {Verdict::Kind::Drop, std::nullopt}; }
Verdict failure(CoreError e) { return {Verdict::Kind::Fail, std::move(e)}; }
Verdict read_failure(const std::string& what) { return failure(CoreError::auth(fmt::format(kReadFailed, what))); }

// The raw query of a request target, or none when "http://localhost{target}" is no URL.
std::optional<std::string> target_query(const std::string& target) {
  // A request target such as "/callback?code=x&state=y" is not absolute, so a host is put in front
  // for the parser. A target without a query gives "", which later fails the state check.
  auto url = net::read_url("http://localhost" + target);
  if (!url) return std::nullopt;
  return url->query.value_or("");
}

// The request line decides whether the connection is the callback: only with the right state.
Verdict examine_request_line(Connection& c, std::string_view line, const std::string& state) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (!util::is_valid_utf8(line)) return drop();
  std::vector<std::string_view> words;
  // Splits on runs of whitespace: "GET /callback?state=y HTTP/1.1" gives three words, of which the
  // second is the target. The cast to unsigned char is needed because `isspace` is undefined for
  // negative values.
  for (std::size_t i = 0; i < line.size();) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    std::size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  if (words.size() < 2) return drop();
  auto query = target_query(std::string(words[1]));
  if (!query) return drop();
  QueryPairs pairs = decode_query_pairs(*query);
  auto sent_state = take_query_value(pairs, "state");
  // The length is fixed by `make_login_state` and no secret, so it may be compared early; the
  // characters are compared in constant time so that timing does not show how many matched.
  if (!sent_state || sent_state->size() != state.size() || !util::constant_time_equal(*sent_state, state))
    return drop();
  // The state has matched, so a missing code is now the platform's answer and ends the sign-in:
  // "error=access_denied" becomes "OAuth error: access_denied".
  auto code = read_oauth_callback_error(take_query_value(pairs, "code"), pairs);
  if (!code) return failure(std::move(code).error());
  c.code = std::move(*code);
  return {};
}

// Takes in what arrived on `c` (ending with end of stream when `eof`).
Verdict take_in(Connection& c, bool eof, const std::string& state, const CallbackLimits& limits) {
  // One read can bring several lines or part of one, so whole lines are consumed until none is
  // left and the rest stays in the buffer.
  for (;;) {
    auto nl = c.buffer.find('\n');
    if (nl == std::string::npos) {
      // At the end of the stream an unterminated request line is still taken whole: 7 buffered
      // bytes give nl = 6 and a line of 7. The empty check keeps `size() - 1` from wrapping.
      if (eof && !c.request_line_seen && !c.buffer.empty())
        nl = c.buffer.size() - 1;  // a last line without '\n'
      else
        break;
    }
    std::string line = c.buffer.substr(0, nl + 1);
    c.buffer.erase(0, nl + 1);
    // The length includes the line ending.
    if (line.size() > limits.max_line_bytes) return c.code ? read_failure("header line too long") : drop();
    if (!c.request_line_seen) {
      // Set before the examination, so later lines count as headers. Anything but Wait returns at
      // once, so past this block `code` is always set.
      c.request_line_seen = true;
      Verdict v = examine_request_line(c, line, state);
      if (v.kind != Verdict::Kind::Wait) return v;
      continue;
    }
    // "\r\n" and a bare "\n" both trim to nothing and end the head.
    if (util::trim_ascii(line).empty()) return {Verdict::Kind::Answer, std::nullopt};
    if (++c.header_lines > limits.max_header_lines) return read_failure("too many header lines");
  }
  // A partial line is measured too, so a peer that never sends '\n' cannot grow the buffer. With
  // the default limit and 4096-byte reads it stays within 12288 bytes.
  if (c.buffer.size() > limits.max_line_bytes) return c.code ? read_failure("header line too long") : drop();
  // The end of the stream counts as the blank line that ends the head.
  if (eof) return c.code ? Verdict{Verdict::Kind::Answer, std::nullopt} : drop();
  return {};
}

Verdict read_from(Connection& c, const std::string& state, const CallbackLimits& limits) {
  char buf[4096];
  // One read per wake-up is enough, because poll reports the socket again while bytes remain.
  ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, 0);
  if (n < 0) {
    // Readiness can prove empty or a signal can interrupt; neither says anything about the peer,
    // so the connection keeps waiting.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {};
    return c.code ? read_failure(util::os_message(errno)) : drop();
  }
  c.buffer.append(buf, static_cast<std::size_t>(n));
  // Zero bytes from `recv` means the peer has finished sending, which `take_in` must know to
  // settle an unfinished head.
  return take_in(c, n == 0, state, limits);
}

// Writes the page in one piece (the socket blocks for at most the read limit).
std::optional<CoreError> write_answer(int fd, std::chrono::milliseconds limit) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000. The timeout
  // bounds each `send`; when it expires the call fails and the answer counts as unwritten.
  timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  const std::string answer = callback_answer();
  std::size_t sent = 0;
  while (sent < answer.size()) {
    // MSG_NOSIGNAL turns a browser that has already closed the connection into an error return;
    // without it SIGPIPE could end the process. A short send continues from `sent`.
    ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      return CoreError::auth(
          fmt::format(kWriteResponseFailed, n == 0 ? std::string("no bytes written") : util::os_message(errno)));
    sent += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// The connections being read; every one still open is closed when this goes.
struct Connections {
  std::vector<Connection> list;
  // Later elements move down by one, so loops that close while walking go from the back.
  void close_at(std::size_t i) { list.erase(list.begin() + static_cast<std::ptrdiff_t>(i)); }
};

// Accepts what waits on the listener; a failure other than a passing one ends the sign-in.
std::optional<CoreError> accept_all(int listener, Connections& open, const CallbackLimits& limits) {
  for (;;) {
    // The flags are given again because accepted sockets do not inherit them on Linux. A blocking
    // socket could stall the whole loop, and close-on-exec keeps started programs from holding it
    // open.
    os::Fd fd{::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)};
    if (!fd.valid()) {
      // Returning after an interrupted or aborted accept loses nothing: poll reports the listener
      // again if more connections wait.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return std::nullopt;
      return CoreError::auth(fmt::format(kAcceptFailed, util::os_message(errno)));
    }
    // Leaving the scope closes the surplus socket, and going on empties the queue so that poll
    // does not keep waking for it.
    if (open.list.size() >= limits.max_connections) continue;
    open.list.push_back(Connection{std::move(fd), Steady::now() + limits.read_limit, {}, false, std::nullopt, 0});
  }
}

int poll_timeout_ms(Steady::time_point until) {
  // Rounded up, since 0.4 ms cut to 0 would make poll return at once and spin until the deadline.
  // The 60-second cap merely causes an extra round, as `serve` works out the time again.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Steady::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

Result<CallbackListener> CallbackListener::bind() {
  os::Fd fd{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  if (!fd.valid()) return fail(CoreError::auth(fmt::format(kFailedToBindCallbackServer, util::os_message(errno))));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; `getsockname` below reads back the choice.
  addr.sin_port = 0;
  // Listening starts here, before the browser opens, so an early callback queues until `serve`
  // accepts it.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 64) != 0)
    return fail(CoreError::auth(fmt::format(kFailedToBindCallbackServer, util::os_message(errno))));
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return fail(CoreError::auth(fmt::format(kFailedToGetLocalAddress, util::os_message(errno))));
  return CallbackListener(std::move(fd), ntohs(addr.sin_port));
}

// The numeric address matches the IPv4 socket, whereas "localhost" may resolve to ::1, where
// nothing listens.
std::string CallbackListener::redirect_uri() const { return fmt::format("http://127.0.0.1:{}/callback", port_); }

Result<std::optional<std::string>> CallbackListener::serve(const std::string& state,
                                                           const CallbackLimits& limits) const {
  // A fixed end point, so traffic from stray connections does not lengthen the wait.
  const Steady::time_point end = Steady::now() + limits.wait;
  Connections open;
  for (;;) {
    const auto now = Steady::now();
    if (now >= end) return std::optional<std::string>();
    // A connection that keeps its head back past the read limit is let go; the callback's is a
    // read failure.
    Steady::time_point wake = end;
    // Closes expired connections and, among the rest, finds the earliest deadline, so poll wakes
    // in time for it.
    for (std::size_t i = open.list.size(); i-- > 0;) {
      if (open.list[i].deadline > now) {
        wake = std::min(wake, open.list[i].deadline);
        continue;
      }
      if (open.list[i].code) return fail(read_failure("no complete request in time").error.value());
      open.close_at(i);
    }
    // The listener takes slot 0, so connection i sits at `fds[i + 1]`.
    std::vector<pollfd> fds{{fd_.get(), POLLIN, 0}};
    for (const auto& c : open.list) fds.push_back({c.fd.get(), POLLIN, 0});
    // After an interruption the zeroed `revents` show no events, so the round passes through and
    // the deadlines are checked again.
    if (::poll(fds.data(), fds.size(), poll_timeout_ms(wake)) < 0 && errno != EINTR)
      return fail(CoreError::auth(fmt::format(kAcceptFailed, util::os_message(errno))));
    // Connections first (their indices match `fds`), newest last so closing keeps indices valid.
    for (std::size_t i = open.list.size(); i-- > 0;) {
      // Hang-ups and errors go to `recv` as well, which turns them into an end of stream or an
      // errno; left alone, they would wake poll without end.
      if (!(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Verdict v = read_from(open.list[i], state, limits);
      if (v.kind == Verdict::Kind::Fail) return fail(std::move(*v.error));
      if (v.kind == Verdict::Kind::Drop) open.close_at(i);
      // After a Drop, element i no longer exists, so nothing below may touch it.
      if (v.kind != Verdict::Kind::Answer) continue;
      // The page goes out before the code is returned, and a failed write fails the sign-in
      // although the code has arrived.
      if (auto err = write_answer(open.list[i].fd.get(), limits.read_limit)) return fail(std::move(*err));
      return std::optional<std::string>(std::move(*open.list[i].code));
    }
    // Accepting comes last, because new entries in the list have no slot in this round's `fds`.
    if (fds[0].revents & POLLIN)
      if (auto err = accept_all(fd_.get(), open, limits)) return fail(std::move(*err));
  }
}

// ---- the sign-in ---------------------------------------------------------------------------

namespace {

// The format arrives as a runtime pointer, so fmt cannot check it while compiling; it needs
// exactly one placeholder. Braces inside `value` are harmless, as it is passed as an argument.
CoreError auth_error(const char* format, const std::string& value) {
  return CoreError::auth(fmt::format(fmt::runtime(format), value));
}

// The code exchange at the token endpoint, up to the new account.
Result<QuilloryAccount> exchange_code(const net::HttpClient& http, const std::string& buildloft_url,
                                      const std::string& client_id, const std::string& code,
                                      const std::string& redirect_uri, const std::string& verifier) {
  auto resp =
      http.post_form(fmt::format("{}/api/auth/torv/token", buildloft_url), {{"grant_type", "authorization_code"},
                                                                            {"code", code},
                                                                            {"client_id", client_id},
                                                                            {"redirect_uri", redirect_uri},
                                                                            {"code_verifier", verifier}});
  if (!resp) return fail(auth_error(kTokenExchangeRequestFailed, resp.error().message));
  // The body may hold any bytes, so invalid UTF-8 is replaced before it enters the error text.
  if (!resp->ok())
    return fail(CoreError::auth(fmt::format(kTokenExchangeFailed, resp->status_text(), util::utf8_lossy(resp->body))));
  auto tokens = parse_token_response(resp->body);
  if (!tokens) return fail(auth_error(kFailedToParseTokenResponse, tokens.error().text()));
  // The claims are read before the token is moved into the account below; the other way round this
  // would decode a moved-from string.
  TORV_TRY(JwtClaims claims, decode_jwt_claims(tokens->access_token));
  QuilloryAccount account;
  account.id = std::move(claims.sub);
  account.email = claims.email.value_or("");
  account.display_name = std::move(claims.display_name);
  account.access_token = std::move(tokens->access_token);
  account.refresh_token = std::move(tokens->refresh_token);
  // The expiry is the token's own; expires_in plays no part.
  account.token_expires_at = claims.exp;
  return account;
}

}  // namespace

Result<QuilloryAccount> login_via_browser(const net::HttpClient& http, const std::string& buildloft_url,
                                          const std::string& client_id, const UrlOpener& open_url,
                                          const CallbackLimits& limits) {
  const PkcePair pkce = make_pkce_pair();
  TORV_TRY(CallbackListener listener, CallbackListener::bind());
  const std::string redirect_uri = listener.redirect_uri();
  const std::string state = make_login_state();
  auto url = authorization_url(buildloft_url, client_id, redirect_uri, pkce.challenge, state);
  if (!url) return fail(auth_error(kInvalidBuildloftUrl, url.error().display()));

  spdlog::info(kOpeningBrowserLog);
  // Calling an empty `std::function` would throw, so a missing opener becomes an ordinary failure.
  if (!open_url) return fail(auth_error(kFailedToOpenBrowser, "no way to open a browser here"));
  if (auto opened = open_url(*url); !opened) return fail(auth_error(kFailedToOpenBrowser, opened.error().display()));

  // The wait starts once the opener has returned, so time spent there does not count against
  // `limits.wait`.
  auto code = listener.serve(state, limits);
  if (!code) return fail(auth_error(kCallbackError, code.error().display()));
  // The outer result holds a failure and the inner optional is empty when time ran out, hence
  // `**code` below for the code itself.
  if (!*code) return fail(CoreError::auth(kLoginTimedOut));
  spdlog::info(kReceivedCodeLog);

  TORV_TRY(QuilloryAccount account, exchange_code(http, buildloft_url, client_id, **code, redirect_uri, pkce.verifier));
  spdlog::info(kLoginSuccessfulLog, account.id);
  return account;
}

Result<QuilloryAccountInfo> login_quillory(const QuilloryLoginServices& s) {
  TORV_TRY(QuilloryAccount account, login_via_browser(s.http, s.buildloft_url, s.client_id, s.open_url, s.limits));
  // The database is entered only now, so the wait for the browser does not hold it. A failed save
  // returns here, before any event is queued.
  TORV_TRY_VOID(s.db.with([&](state::Connection& c) { return save_quillory_account(c, s.secrets, account); }));
  if (s.analytics) runtime::track_event(*s.analytics, "login_succeeded", {{"method", "oauth"}}, s.clock);
  // With the clock at 1000, an expiry of 1300 is not fresh and 1301 is. The account is already
  // saved either way.
  const bool fresh = is_quillory_token_fresh(account, s.clock);
  if (!fresh) spdlog::warn(kLoginTokenNotFreshWarning, account.id, account.token_expires_at);
  return quillory_account_info(account, fresh);
}

}  // namespace torv::auth
