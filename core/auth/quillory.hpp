#pragma once
// The device's one Quillory platform account: its row in `quillory_account`, the claims read
// from its access token, the freshness rule, the refresh grant at the platform's token
// endpoint, the token hand-out every platform feature uses, and the developer sign-in.
//
// Access and refresh tokens are sealed by the secret store before they reach the table and
// opened when read; the columns keep their names. No log line and no error text carries a
// token.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/net/http_client.hpp"
#include "core/runtime/clock.hpp"
#include "core/secrets/secret_store.hpp"
#include "core/state/db.hpp"

namespace torv::auth {

// ---- texts ---------------------------------------------------------------------------------

inline constexpr const char* kStaleQuilloryRowsWarning =
    "Removed {} stale quillory_account row(s) for prior identities while saving {}";
inline constexpr const char* kInvalidJwtFormat = "Invalid JWT format";
inline constexpr const char* kJwtBase64DecodeError = "JWT base64 decode error: {}";

inline constexpr const char* kNoRefreshTokenStored = "No refresh token stored — re-login required";
inline constexpr const char* kRefreshingQuilloryTokensLog = "Refreshing Quillory tokens for user {}";
inline constexpr const char* kRefreshRequestFailed = "Refresh request failed: {}";
inline constexpr const char* kTokenRefreshFailed = "Token refresh failed ({}): {}";
inline constexpr const char* kFailedToParseRefreshResponse = "Failed to parse refresh response: {}";

inline constexpr const char* kLoadAccountFailedLog = "load_account failed: {}";
inline constexpr const char* kQuilloryRefreshFailedLog = "Quillory refresh failed: {}";
inline constexpr const char* kPersistRefreshedTokenFailedLog = "Failed to persist refreshed Quillory token: {}";
inline constexpr const char* kQuilloryAutoRefreshFailedLog = "Quillory auto-refresh failed: {}";
inline constexpr const char* kNotSignedInToQuillory = "Not signed in to Quillory. Please sign in again.";

inline constexpr const char* kDevModeNotEnabled = "Dev mode is not enabled. Set TORV_DEV_MODE=1";
inline constexpr const char* kDefaultDevUsername = "dev_user_001";
inline constexpr const char* kDevLoginRequestFailed = "Dev login request failed: {}";
inline constexpr const char* kDevLoginRejected = "Dev login rejected ({}): {}";
inline constexpr const char* kDevLoginResponseParse = "Dev login response parse: {}";

// A token counts as fresh only while it has more than this many seconds left.
inline constexpr std::int64_t kQuilloryFreshnessMarginSeconds = 300;
// How much of a rejected developer sign-in's answer goes into the failure text (characters).
inline constexpr std::size_t kDevLoginBodyExcerptChars = 200;

// The refresh lock is held while the refresh request runs, so the request is bounded: a
// stalled platform must not hold every other token user forever.
inline constexpr std::chrono::milliseconds kDefaultQuilloryRefreshTimeout{60'000};

// ---- records -------------------------------------------------------------------------------

// The stored account (tokens in the clear here; the store seals them).
struct QuilloryAccount {
  std::string id;  // the platform user id
  std::string email;
  std::optional<std::string> display_name;
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::int64_t token_expires_at = 0;  // Unix seconds
  bool operator==(const QuilloryAccount&) const = default;
};

// What the window and local tools are told about the account (never its tokens).
struct QuilloryAccountInfo {
  std::string id;
  std::string email;
  std::optional<std::string> display_name;
  bool logged_in = false;
  bool operator==(const QuilloryAccountInfo&) const = default;
};
TORV_JSON_RECORD(QuilloryAccountInfo, id, email, display_name, logged_in)

QuilloryAccountInfo quillory_account_info(const QuilloryAccount& account, bool logged_in);

// The claims the launcher reads from an access token's payload.
struct JwtClaims {
  std::string sub;
  std::int64_t exp = 0;
  std::optional<std::string> email;
  std::optional<std::string> display_name;
};
TORV_JSON_RECORD(JwtClaims, sub, exp, email, display_name)

// The answer of the platform's OAuth token endpoint (code exchange and refresh grant).
struct TokenResponse {
  std::string access_token;
  std::string token_type;
  std::int64_t expires_in = 0;
  std::optional<std::string> refresh_token;
};
TORV_JSON_RECORD(TokenResponse, access_token, token_type, expires_in, refresh_token)

// The answer of the developer sign-in endpoint.
struct DevLoginResponse {
  std::string access_token;
  std::int64_t expires_in = 0;
  std::string user_id;
  std::string email;
  std::string handle;
};
TORV_JSON_RECORD(DevLoginResponse, access_token, expires_in, user_id, email, handle)

json::ReadResult<TokenResponse> parse_token_response(std::string_view body);

// ---- table access (the caller holds the database lock) -----------------------------------

// The newest row (by updated_at, then token_expires_at), or none when the table is empty.
Result<std::optional<QuilloryAccount>> load_quillory_account(state::Connection& c, const secrets::SecretStore& s);
// Stores the account as the only row, in one transaction; other identities' rows are removed
// (with a warning naming how many).
Result<void> save_quillory_account(state::Connection& c, const secrets::SecretStore& s, const QuilloryAccount& a);
// Removes every row (sign-out).
Result<void> delete_quillory_account(state::Connection& c);

// ---- tokens --------------------------------------------------------------------------------

// True while the access token has more than 300 seconds left.
bool is_quillory_token_fresh(const QuilloryAccount& a, const runtime::Clock& clock = runtime::system_clock());
// The stored account's access token while it is fresh; none when signed out, stale or
// unreadable. Never refreshes (for background senders that must not sign anyone in).
std::optional<std::string> stored_fresh_quillory_token(state::Connection& c, const secrets::SecretStore& s,
                                                       const runtime::Clock& clock = runtime::system_clock());

// Reads the payload of a JWT (base64url without padding). The signature is not checked: the
// launcher only reads who it is and when the token runs out; the platform checks the rest.
Result<JwtClaims> decode_jwt_claims(std::string_view token);

// One refresh grant at "{buildloft_url}/api/auth/torv/token". Touches no database. Failures are
// Auth errors; a failure reading the new token's claims is passed on as it is.
Result<QuilloryAccount> refresh_quillory_token(const net::HttpClient& http, const std::string& buildloft_url,
                                               const std::string& client_id, const QuilloryAccount& account,
                                               std::chrono::milliseconds timeout = kDefaultQuilloryRefreshTimeout);

// What the stored account's token looks like after the stale-token rule ran.
struct QuilloryTokenState {
  enum class Status {
    SignedOut,       // no account stored
    Fresh,           // `account` is the stored account, its token fresh
    NoRefreshToken,  // `account` is stored, stale, and cannot be refreshed
    RefreshFailed,   // `account` is the stored (old) account; `error` is the refresh failure
    Refreshed,       // `account` is the new account; `error` is set when storing it failed
  };
  Status status = Status::SignedOut;
  std::optional<QuilloryAccount> account;
  std::optional<CoreError> error;
};

// Everything a token user needs from the database, the platform and the clock.
struct QuilloryTokenSource {
  state::Database& db;
  const secrets::SecretStore& secrets;
  const net::HttpClient& http;
  std::string buildloft_url;
  std::string client_id;
  const runtime::Clock& clock = runtime::system_clock();
  std::chrono::milliseconds refresh_timeout = kDefaultQuilloryRefreshTimeout;
};

// Loads the stored account and, when its token is stale and a refresh token is stored,
// refreshes and stores it. The database lock is held only for each load and save, never across
// the request. Refreshes of one account are single-flight: a caller that finds another refresh
// under way waits for it and re-reads the row, so one refresh token is never spent twice. The
// failure is a failed load.
Result<QuilloryTokenState> ensure_fresh_quillory_account(const QuilloryTokenSource& src);

// The access token to send to the platform, refreshed when stale; none when signed out or not
// renewable. Never fails: problems are logged at warn level.
std::optional<std::string> get_valid_quillory_token(const QuilloryTokenSource& src);

// The account view of `get_quillory_account`: none when nothing is stored; a stale token is
// renewed on the way and a failed renewal shows as logged_in false.
Result<std::optional<QuilloryAccountInfo>> get_quillory_account(const QuilloryTokenSource& src);

// Sign-out: local only; the tokens are not revoked.
Result<void> logout_quillory(state::Database& db);

// ---- developer sign-in ---------------------------------------------------------------------

// The JSON body of the developer sign-in: {"email": name} when the name contains "@", else
// {"username": name}; the name is sent unchanged.
std::string dev_login_request_body(const std::string& name);

// Signs in through "{buildloft_url}/api/torv/dev/login" (only in developer mode), stores the
// account without a refresh token and returns its view. Failures are the plain texts above
// (Auth errors shown without the prefix), or the failed save's error.
Result<QuilloryAccountInfo> dev_login_quillory(state::Database& db, const secrets::SecretStore& s,
                                               const net::HttpClient& http, const std::string& buildloft_url,
                                               bool dev_mode, const std::optional<std::string>& username,
                                               const runtime::Clock& clock = runtime::system_clock());

// The automatic developer sign-in name, handed out only in developer mode.
std::optional<std::string> auto_dev_login_name(bool dev_mode, const std::optional<std::string>& configured);

}  // namespace torv::auth
