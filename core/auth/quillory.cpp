/*
 * Keeps one Quillory account in a SQLite table with its tokens sealed, and renews its access token
 * when that is close to expiry. Callers that need a token or the account info go through
 * ensure_fresh_quillory_account, which loads the row, refreshes it over HTTP if needed, saves the
 * result and reports a status that each caller turns into its own answer. Refreshes are serialized
 * per account id, and the row is read again under that lock, so a refresh token is not spent twice
 * by concurrent callers. The developer sign-in fills the same table by another route and leaves no
 * refresh token.
 */
#include "core/auth/quillory.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/runtime/keyed_mutex.hpp"
#include "core/util/base64url.hpp"
#include "core/util/utf8.hpp"

namespace torv::auth {

// The form of the account without its tokens. logged_in is decided by the caller, since it depends
// on the refresh result and not on the row alone.
QuilloryAccountInfo quillory_account_info(const QuilloryAccount& a, bool logged_in) {
  return {a.id, a.email, a.display_name, logged_in};
}

json::ReadResult<TokenResponse> parse_token_response(std::string_view body) {
  return json::read_text<TokenResponse>(body);
}

// ---- table access ----------------------------------------------------------------------------

namespace {

// updated_at counts whole seconds, so two rows can tie; the one whose token expires later then
// wins. read_account_row reads these columns by position, so their order must match its indexes.
constexpr const char* kLoadSql =
    "SELECT id, email, display_name, access_token, refresh_token, token_expires_at\n"
    "FROM quillory_account\n"
    "ORDER BY updated_at DESC, token_expires_at DESC\n"
    "LIMIT 1";

// Run before the upsert, so that the table holds only the saved identity afterwards.
constexpr const char* kDeleteOtherIdentitiesSql = "DELETE FROM quillory_account WHERE id <> ?1";

// On a known id every column is overwritten, including refresh_token: saving an account without
// one replaces the stored value with NULL.
constexpr const char* kUpsertSql =
    "INSERT INTO quillory_account (id, email, display_name, access_token, refresh_token, token_expires_at, "
    "updated_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, unixepoch())\n"
    "ON CONFLICT(id) DO UPDATE SET\n"
    "email = excluded.email,\n"
    "display_name = excluded.display_name,\n"
    "access_token = excluded.access_token,\n"
    "refresh_token = excluded.refresh_token,\n"
    "token_expires_at = excluded.token_expires_at,\n"
    "updated_at = unixepoch()";

constexpr const char* kDeleteAllSql = "DELETE FROM quillory_account";

// SQLite hands text back as stored; text that is not UTF-8 makes the row unreadable like a
// value of the wrong type would.
Result<std::string> utf8_column(const state::Row& r, int index) {
  TORV_TRY(std::string v, r.get<std::string>(index));
  if (!util::is_valid_utf8(v))
    return fail(
        CoreError::database(fmt::format("Invalid UTF-8 text at index: {}, name: {}", index, r.column_name(index))));
  return v;
}

// NULL becomes an empty optional and is no error; text that is present must still be valid UTF-8.
Result<std::optional<std::string>> optional_utf8_column(const state::Row& r, int index) {
  if (r.is_null(index)) return std::optional<std::string>();
  TORV_TRY(std::string v, utf8_column(r, index));
  return std::optional<std::string>(std::move(v));
}

// Indexes follow the column order of kLoadSql. The first column that cannot be read, or token that
// cannot be unsealed, fails the whole row, so no half-filled account gets out.
Result<QuilloryAccount> read_account_row(const state::Row& r, const secrets::SecretStore& s) {
  QuilloryAccount a;
  TORV_TRY(a.id, utf8_column(r, 0));
  TORV_TRY(a.email, utf8_column(r, 1));
  TORV_TRY(a.display_name, optional_utf8_column(r, 2));
  TORV_TRY(std::string sealed_access, utf8_column(r, 3));
  TORV_TRY(std::optional<std::string> sealed_refresh, optional_utf8_column(r, 4));
  TORV_TRY(a.token_expires_at, r.get<std::int64_t>(5));
  TORV_TRY(a.access_token, s.open_sealed(sealed_access));
  // A missing refresh token is stored as NULL and must not be passed to open_sealed.
  if (sealed_refresh) {
    TORV_TRY(std::string refresh, s.open_sealed(*sealed_refresh));
    a.refresh_token = std::move(refresh);
  }
  return a;
}

}  // namespace

// An empty table is a success with an empty optional; an error means that the row could not be
// read or unsealed.
Result<std::optional<QuilloryAccount>> load_quillory_account(state::Connection& c, const secrets::SecretStore& s) {
  TORV_TRY(auto rows, c.query_map(kLoadSql, [&](const state::Row& r) { return read_account_row(r, s); }));
  if (rows.empty()) return std::optional<QuilloryAccount>();
  return std::optional<QuilloryAccount>(std::move(rows.front()));
}

Result<void> save_quillory_account(state::Connection& c, const secrets::SecretStore& s, const QuilloryAccount& a) {
  std::optional<std::string> sealed_refresh;
  // Sealed only if present, so that "no refresh token" stays NULL in the table and can be told
  // from a sealed value.
  if (a.refresh_token) sealed_refresh = s.seal(*a.refresh_token);
  // One transaction: a failure anywhere leaves the table as it was.
  return c.transaction([&](state::Connection& c) -> Result<void> {
    // With rows A and B stored, saving B removes one row, logs the warning and then updates B. The
    // first save into an empty table removes none and stays silent.
    TORV_TRY(std::int64_t removed, c.execute(kDeleteOtherIdentitiesSql, a.id));
    if (removed > 0) spdlog::warn(kStaleQuilloryRowsWarning, removed, a.id);
    TORV_TRY_VOID(c.execute(kUpsertSql, a.id, a.email, a.display_name, s.seal(a.access_token), sealed_refresh,
                            a.token_expires_at));
    return {};
  });
}

Result<void> delete_quillory_account(state::Connection& c) {
  TORV_TRY_VOID(c.execute(kDeleteAllSql));
  return {};
}

// ---- tokens ------------------------------------------------------------------------------------

bool is_quillory_token_fresh(const QuilloryAccount& a, const runtime::Clock& clock) {
  // The comparison is strict: a token that expires exactly at now plus the margin is already
  // stale. The margin leaves the receiver of a token some time to use it.
  return a.token_expires_at > clock.unix_seconds() + kQuilloryFreshnessMarginSeconds;
}

// Looks only at the database and sends no request. A load error, an empty table and a stale token
// all give nullopt, so the caller cannot tell them apart.
std::optional<std::string> stored_fresh_quillory_token(state::Connection& c, const secrets::SecretStore& s,
                                                       const runtime::Clock& clock) {
  auto account = load_quillory_account(c, s);
  if (!account || !*account || !is_quillory_token_fresh(**account, clock)) return std::nullopt;
  return (*account)->access_token;
}

Result<JwtClaims> decode_jwt_claims(std::string_view token) {
  // Exactly two dots are required. In "aa.bb.cc" they are at 2 and 5, so the payload is the 2
  // characters from index 3, "bb". With a single dot second is npos, and a third dot is refused as
  // well.
  std::size_t first = token.find('.');
  std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return fail(CoreError::auth(kInvalidJwtFormat));
  // Only the middle part is decoded; the header and the signature part are not read.
  auto payload = util::decode_base64url_no_pad(token.substr(first + 1, second - first - 1));
  if (!payload) return fail(CoreError::auth(fmt::format(kJwtBase64DecodeError, payload.error())));
  auto claims = json::read_text<JwtClaims>(*payload);
  if (!claims) return fail(CoreError::json(claims.error().text()));
  return std::move(*claims);
}

namespace {

// Keys and values are both encoded, so an & or = inside a token cannot split the form. Pairs a, 1
// and b, x&y give a=1&b=x%26y.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& form) {
  std::string body;
  for (const auto& [k, v] : form) {
    if (!body.empty()) body += '&';
    body += net::url_encode_component(k) + "=" + net::url_encode_component(v);
  }
  return body;
}

}  // namespace

// Sends the refresh request and builds a new account from the answer, without touching the
// database or taking a lock. Callers who may run at the same time must go through
// ensure_fresh_quillory_account, which does both.
Result<QuilloryAccount> refresh_quillory_token(const net::HttpClient& http, const std::string& buildloft_url,
                                               const std::string& client_id, const QuilloryAccount& account,
                                               std::chrono::milliseconds timeout) {
  if (!account.refresh_token) return fail(CoreError::auth(kNoRefreshTokenStored));
  spdlog::info(kRefreshingQuilloryTokensLog, account.id);

  net::HttpRequest req;
  req.method = "POST";
  req.url = fmt::format("{}/api/auth/torv/token", buildloft_url);
  req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  req.body =
      form_body({{"grant_type", "refresh_token"}, {"refresh_token", *account.refresh_token}, {"client_id", client_id}});
  req.timeout = timeout;
  auto resp = http.send(req);
  if (!resp) return fail(CoreError::auth(fmt::format(kRefreshRequestFailed, resp.error().message)));
  // The body may hold any bytes, so it is made valid UTF-8 before it goes into the message.
  if (!resp->ok())
    return fail(CoreError::auth(fmt::format(kTokenRefreshFailed, resp->status_text(), util::utf8_lossy(resp->body))));
  auto tokens = parse_token_response(resp->body);
  if (!tokens) return fail(CoreError::auth(fmt::format(kFailedToParseRefreshResponse, tokens.error().text())));
  TORV_TRY(JwtClaims claims, decode_jwt_claims(tokens->access_token));

  QuilloryAccount fresh;
  // Identity and expiry come from the claims of the new access token, not from the old row. If sub
  // differs from the old id, the later save removes the old row as another identity.
  fresh.id = std::move(claims.sub);
  // Claims that are absent keep the known email and display name, so a token with fewer claims
  // does not erase them.
  fresh.email = claims.email ? std::move(*claims.email) : account.email;
  fresh.display_name = claims.display_name ? std::move(claims.display_name) : account.display_name;
  fresh.access_token = std::move(tokens->access_token);
  // An answer without a refresh token means the old one is kept; dropping it would have the next
  // save write NULL over it.
  fresh.refresh_token = tokens->refresh_token ? std::move(tokens->refresh_token) : account.refresh_token;
  fresh.token_expires_at = claims.exp;
  return fresh;
}

namespace {

// One lock per platform account id, held while that account's refresh request runs. It is not
// the database lock: other database work goes on during the request.
std::mutex& refresh_lock_for(const std::string& id) {
  // Static, so that all callers in the process share the same set of locks.
  static runtime::KeyedMutexes locks;
  return locks.for_key(id);
}

}  // namespace

// The outer Result fails only when the row cannot be loaded. A failed refresh is a status with its
// error and the old account, and a failed save is Refreshed with the new account and an error.
Result<QuilloryTokenState> ensure_fresh_quillory_account(const QuilloryTokenSource& src) {
  using Status = QuilloryTokenState::Status;
  // The database is held only for the length of one load, so it is not blocked while the refresh
  // request runs.
  auto load = [&] { return src.db.with([&](state::Connection& c) { return load_quillory_account(c, src.secrets); }); };
  TORV_TRY(std::optional<QuilloryAccount> stored, load());
  // A lap ends in a return or starts over with the row just read again, so that signed out, fresh
  // and no refresh token are decided in one place.
  for (;;) {
    if (!stored) return QuilloryTokenState{Status::SignedOut, std::nullopt, std::nullopt};
    if (is_quillory_token_fresh(*stored, src.clock)) return QuilloryTokenState{Status::Fresh, std::move(stored), {}};
    if (!stored->refresh_token) return QuilloryTokenState{Status::NoRefreshToken, std::move(stored), {}};

    // Held until this lap ends, and so through the save as well. The next caller to get the lock
    // then finds the new row and not the spent refresh token.
    std::lock_guard refresh_guard(refresh_lock_for(stored->id));
    // Whoever waited for the lock reads the row again: the caller before it may have refreshed
    // (and spent) the refresh token this caller loaded, or the player may have signed out.
    TORV_TRY(std::optional<QuilloryAccount> current, load());
    // The request is sent only if the row is still the same account, still stale and still has a
    // refresh token. Say two callers load the same stale row: the second waits, reads the row the
    // first one saved, finds it fresh and sends nothing.
    if (!current || current->id != stored->id || is_quillory_token_fresh(*current, src.clock) ||
        !current->refresh_token) {
      stored = std::move(current);
      // Leaving the lap releases the lock. If the account id has changed, the next lap takes the
      // lock of the new id.
      continue;
    }
    auto fresh = refresh_quillory_token(src.http, src.buildloft_url, src.client_id, *current, src.refresh_timeout);
    // Carries the account as read under the lock, so that callers can still show who it is.
    if (!fresh) return QuilloryTokenState{Status::RefreshFailed, std::move(current), std::move(fresh).error()};
    auto saved = src.db.with([&](state::Connection& c) { return save_quillory_account(c, src.secrets, *fresh); });
    QuilloryTokenState out{Status::Refreshed, std::move(*fresh), std::nullopt};
    // The old refresh token may be spent by now, so the new account is returned even though the
    // table does not have it.
    if (!saved) out.error = std::move(saved).error();
    return out;
  }
}

// Gives a usable access token or nullopt. Failures are only logged, so a caller who needs the
// reason must use ensure_fresh_quillory_account.
std::optional<std::string> get_valid_quillory_token(const QuilloryTokenSource& src) {
  using Status = QuilloryTokenState::Status;
  auto st = ensure_fresh_quillory_account(src);
  if (!st) {
    spdlog::warn(kLoadAccountFailedLog, st.error().display());
    return std::nullopt;
  }
  switch (st->status) {
    case Status::SignedOut:
    case Status::NoRefreshToken:
      return std::nullopt;
    case Status::Fresh:
      return st->account->access_token;
    case Status::RefreshFailed:
      spdlog::warn(kQuilloryRefreshFailedLog, st->error->display());
      return std::nullopt;
    case Status::Refreshed:
      // The new token works even when it could not be stored; the next call refreshes again.
      if (st->error) spdlog::warn(kPersistRefreshedTokenFailedLog, st->error->display());
      return st->account->access_token;
  }
  return std::nullopt;
}

// Being signed out gives an empty optional, while an account that cannot be renewed is still
// returned, with logged_in false.
Result<std::optional<QuilloryAccountInfo>> get_quillory_account(const QuilloryTokenSource& src) {
  using Status = QuilloryTokenState::Status;
  TORV_TRY(QuilloryTokenState st, ensure_fresh_quillory_account(src));
  switch (st.status) {
    case Status::SignedOut:
      return std::optional<QuilloryAccountInfo>();
    case Status::Fresh:
      return std::optional(quillory_account_info(*st.account, true));
    case Status::NoRefreshToken:
      return std::optional(quillory_account_info(*st.account, false));
    case Status::RefreshFailed:
      spdlog::warn(kQuilloryAutoRefreshFailedLog, st.error->display());
      return std::optional(quillory_account_info(*st.account, false));
    case Status::Refreshed:
      // Unlike get_valid_quillory_token, a refresh that could not be saved is an error here,
      // because the table does not hold the account that would be reported.
      if (st.error) return fail(std::move(*st.error));
      return std::optional(quillory_account_info(*st.account, true));
  }
  return std::optional<QuilloryAccountInfo>();
}

Result<void> logout_quillory(state::Database& db) {
  return db.with([](state::Connection& c) { return delete_quillory_account(c); });
}

// ---- developer sign-in -----------------------------------------------------------------------

std::string dev_login_request_body(const std::string& name) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  // A name with an @ is sent as an email, any other as a username: "a@b" gives {"email":"a@b"},
  // "dev" gives {"username":"dev"}.
  body[name.find('@') != std::string::npos ? "email" : "username"] = name;
  // With the replace handler, invalid UTF-8 in the name becomes the replacement character; the
  // default handler would throw.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

// The first `n` characters (code points) of valid UTF-8 text.
std::string first_chars(const std::string& text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so only the others are counted. The cut is
    // made where character n + 1 starts: "héllo" with n = 2 is cut at byte 3 and gives "hé", never
    // half of the é.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == n) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  // Overflow is possible only when both have the same sign, so the sign of b tells which limit was
  // passed. INT64_MAX - 1 plus 5 gives INT64_MAX.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

}  // namespace

// Saves through save_quillory_account, so a developer login replaces whichever account was stored.
// The info is returned only after the save has succeeded.
Result<QuilloryAccountInfo> dev_login_quillory(state::Database& db, const secrets::SecretStore& s,
                                               const net::HttpClient& http, const std::string& buildloft_url,
                                               bool dev_mode, const std::optional<std::string>& username,
                                               const runtime::Clock& clock) {
  if (!dev_mode) return fail(CoreError::auth(kDevModeNotEnabled).without_prefix());
  // The default applies only when no name is given; an empty string is sent as it is.
  const std::string name = username.value_or(kDefaultDevUsername);
  auto resp = http.post_json(fmt::format("{}/api/torv/dev/login", buildloft_url), dev_login_request_body(name));
  if (!resp) return fail(CoreError::auth(fmt::format(kDevLoginRequestFailed, resp.error().message)).without_prefix());
  if (!resp->ok())
    return fail(CoreError::auth(fmt::format(kDevLoginRejected, resp->status_text(),
                                            first_chars(util::utf8_lossy(resp->body), kDevLoginBodyExcerptChars)))
                    .without_prefix());
  auto parsed = json::read_text<DevLoginResponse>(resp->body);
  if (!parsed)
    return fail(CoreError::auth(fmt::format(kDevLoginResponseParse, parsed.error().text())).without_prefix());

  QuilloryAccount account;
  account.id = std::move(parsed->user_id);
  account.email = std::move(parsed->email);
  account.display_name = std::move(parsed->handle);
  account.access_token = std::move(parsed->access_token);
  // expires_in comes from the server and can be any number. A huge value is held at the maximum,
  // where a plain sum would overflow, which is undefined for signed integers. The refresh token
  // stays unset, so once this token is stale the status is NoRefreshToken and a new login is
  // needed.
  account.token_expires_at = saturating_add(clock.unix_seconds(), parsed->expires_in);
  TORV_TRY_VOID(db.with([&](state::Connection& c) { return save_quillory_account(c, s, account); }));
  return quillory_account_info(account, true);
}

// A configured name has no effect outside developer mode; in developer mode, nullopt means that
// none is configured.
std::optional<std::string> auto_dev_login_name(bool dev_mode, const std::optional<std::string>& configured) {
  if (!dev_mode) return std::nullopt;
  return configured;
}

}  // namespace torv::auth
