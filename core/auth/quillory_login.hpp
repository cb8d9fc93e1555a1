#pragma once
// Browser sign-in to the Quillory platform: the authorization-code grant with PKCE (S256), the
// code received on a loopback listener at 127.0.0.1, the code exchanged at the token endpoint.
//
// The authorization request carries a `state` of 32 random bytes, and only a request that
// brings the same state back counts as the callback. Anything else that reaches the listener
// (a browser's idle pre-connection, a port probe, another program's guess) is closed unanswered
// and the sign-in keeps waiting, so a stray connection can neither end nor hijack it. Each
// connection has a read limit and caps on line length and header count.
//
// The code, the verifier, the state and the tokens never reach a log line or an error text.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/auth/microsoft.hpp"  // kLoginTimedOut, the same text for both sign-ins
#include "core/auth/quillory.hpp"
#include "core/error.hpp"
#include "core/net/form.hpp"
#include "core/net/http_client.hpp"
#include "core/os/fd.hpp"
#include "core/runtime/clock.hpp"
#include "core/secrets/secret_store.hpp"
#include "core/state/db.hpp"

namespace torv::runtime {
class EventQueue;
}

namespace torv::auth {

// ---- texts ---------------------------------------------------------------------------------

inline constexpr const char* kFailedToBindCallbackServer = "Failed to bind callback server: {}";
inline constexpr const char* kFailedToGetLocalAddress = "Failed to get local address: {}";
inline constexpr const char* kInvalidBuildloftUrl = "Invalid buildloft URL: {}";
inline constexpr const char* kFailedToOpenBrowser = "Failed to open browser: {}";
inline constexpr const char* kCallbackError = "Callback error: {}";
inline constexpr const char* kAcceptFailed = "Accept failed: {}";
inline constexpr const char* kReadFailed = "Read failed: {}";
inline constexpr const char* kOAuthError = "OAuth error: {}";
inline constexpr const char* kWriteResponseFailed = "Write response failed: {}";
inline constexpr const char* kTokenExchangeRequestFailed = "Token exchange request failed: {}";
inline constexpr const char* kTokenExchangeFailed = "Token exchange failed ({}): {}";
inline constexpr const char* kFailedToParseTokenResponse = "Failed to parse token response: {}";

inline constexpr const char* kOpeningBrowserLog = "Opening browser for Quillory login...";
inline constexpr const char* kReceivedCodeLog = "Received authorization code, exchanging for token...";
inline constexpr const char* kLoginSuccessfulLog = "Quillory login successful for user {}";
inline constexpr const char* kLoginTokenNotFreshWarning =
    "Quillory login for {} produced a token already expired or within the refresh grace window (token_expires_at={})";

inline constexpr const char* kLoginScope = "torv:read";

// The page the browser shows once the code has arrived (351 bytes), and the whole answer.
extern const std::string_view kSignedInPage;
std::string callback_answer();

// ---- pieces --------------------------------------------------------------------------------

struct PkcePair {
  std::string verifier;   // 32 random bytes, base64url without padding: 43 characters
  std::string challenge;  // SHA-256 of the verifier's characters, encoded the same way
};
PkcePair make_pkce_pair();

// A new `state` for one sign-in: 32 random bytes, base64url without padding.
std::string make_login_state();

// application/x-www-form-urlencoded as browsers write it: letters, digits and "*-._" stay,
// a space becomes "+", every other byte "%XX".
using net::form_urlencode;

// "{buildloft}/api/auth/torv/authorize?response_type=code&client_id=...&redirect_uri=...
// &code_challenge=...&code_challenge_method=S256&scope=torv%3Aread&state=...". Fails with the
// URL parser's message (an Input error) when the base does not make an absolute http(s) URL.
Result<std::string> authorization_url(const std::string& buildloft_url, const std::string& client_id,
                                      const std::string& redirect_uri, const std::string& challenge,
                                      const std::string& state);

// The name/value pairs of a query, with "+" and percent-escapes decoded.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;
QueryPairs decode_query_pairs(std::string_view query);
// The value of the first pair named `name`.
std::optional<std::string> take_query_value(const QueryPairs& pairs, std::string_view name);
// The code when there is one; else Auth "OAuth error: {}" with the `error` value or "unknown".
Result<std::string> read_oauth_callback_error(const std::optional<std::string>& code, const QueryPairs& pairs);

// Waits and limits of the callback listener; the defaults are the product's.
struct CallbackLimits {
  std::chrono::milliseconds wait{300'000};       // the whole sign-in wait
  std::chrono::milliseconds read_limit{10'000};  // one connection's request head
  std::size_t max_line_bytes = 8192;
  std::size_t max_header_lines = 100;
  std::size_t max_connections = 32;  // open side by side; more are closed at once
};

// The loopback listener of one sign-in, bound to 127.0.0.1 on a port the system picks.
class CallbackListener {
 public:
  static Result<CallbackListener> bind();
  CallbackListener(CallbackListener&& other) noexcept = default;
  CallbackListener& operator=(CallbackListener&&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:{port}/callback"
  std::string redirect_uri() const;

  // Accepts connections until one brings `state` back. With a code, that one is answered with
  // the page and the code returned; without, the sign-in fails with "OAuth error: {}". None
  // when `limits.wait` runs out first.
  Result<std::optional<std::string>> serve(const std::string& state, const CallbackLimits& limits) const;

 private:
  CallbackListener(os::Fd fd, int port) : fd_(std::move(fd)), port_(port) {}
  os::Fd fd_;
  int port_ = 0;
};

// Opens a URL in the user's browser; the display text of a failure is the opener's own words.
using UrlOpener = std::function<Result<void>(const std::string& url)>;

// The whole sign-in up to the new account (nothing stored). Failures are Auth errors, or the
// claims reader's error as it is.
Result<QuilloryAccount> login_via_browser(const net::HttpClient& http, const std::string& buildloft_url,
                                          const std::string& client_id, const UrlOpener& open_url,
                                          const CallbackLimits& limits = {});

// What the sign-in command needs of the application.
struct QuilloryLoginServices {
  state::Database& db;
  const secrets::SecretStore& secrets;
  const net::HttpClient& http;
  std::string buildloft_url;
  std::string client_id;
  runtime::EventQueue* analytics = nullptr;  // "login_succeeded" goes here when set
  const runtime::Clock& clock = runtime::system_clock();
  UrlOpener open_url;
  CallbackLimits limits;
};

// Signs in, stores the account (tokens sealed), queues "login_succeeded" and returns the view;
// a token with 300 seconds or less left is stored with a warning and shows logged_in false.
Result<QuilloryAccountInfo> login_quillory(const QuilloryLoginServices& services);

}  // namespace torv::auth
