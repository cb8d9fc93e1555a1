/*
 * Keeps game accounts in a database table, with their tokens sealed on the way in and opened on
 * the way out. Offline accounts are built locally from a name, while online ones come from the
 * device-code sign-in or a token refresh; all are stored through insert_minecraft_account, which
 * clears the other active flags when the new row is active. The functions taking a Connection do
 * the table work, and those taking a Database wrap them in db.with and keep network calls outside
 * it. Callers that only display accounts receive MinecraftAccountInfo, which has no tokens.
 */
#include "core/auth/accounts.hpp"

#include <map>
#include <mutex>

#include "core/runtime/keyed_mutex.hpp"
#include "core/util/hex.hpp"
#include "core/util/text.hpp"

namespace torv::auth {

// The values are matched to the fields by position. The last two are both bool, so swapping them
// would still compile.
MinecraftAccountInfo account_info(const MinecraftAccount& a) {
  return {a.id, a.username, a.skin_url, a.is_active, is_offline_account(a)};
}

std::string offline_player_uuid(const std::string& username) {
  return util::uuid_v3_from_bytes("OfflinePlayer:" + username);
}

// The id depends only on the name, so adding the same name again updates its existing row. Names
// differing in case hash differently and become separate accounts.
MinecraftAccount make_offline_account(const std::string& username) {
  MinecraftAccount a;
  a.id = offline_player_uuid(username);
  a.username = username;
  a.access_token = kOfflineAccessToken;
  a.refresh_token = std::string();
  a.token_expires_at = 0;
  a.is_active = true;
  return a;
}

// The stored access token is the sole mark of an offline account; there is no separate column for
// it.
bool is_offline_account(const MinecraftAccount& a) { return a.access_token == kOfflineAccessToken; }

Result<std::string> validate_offline_username(const std::string& raw) {
  std::string name(util::trim_ascii(raw));
  if (name.empty()) return fail(CoreError::auth(kUsernameRequired).without_prefix());
  // The length is checked after trimming, so "  ab  " counts as 2 and is refused. It counts bytes,
  // which equals characters for the ASCII names that the loop below accepts.
  if (name.size() < 3 || name.size() > 16) return fail(CoreError::auth(kUsernameLength).without_prefix());
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return fail(CoreError::auth(kUsernameChars).without_prefix());
  }
  return name;
}

// Offline accounts store an expiry of 0 and pass by the first test. For others the margin is
// strict: at time 1000 an expiry of 1300 counts as unusable and 1301 as usable.
bool is_minecraft_token_usable(const MinecraftAccount& a, const runtime::Clock& clock) {
  return is_offline_account(a) || a.token_expires_at > clock.unix_seconds() + 300;
}

namespace {

// read_row fetches these columns by index, so their order here and the numbers there must change
// together.
constexpr const char* kSelect =
    "SELECT id, username, access_token, refresh_token, token_expires_at, skin_url, is_active, xbox_uid "
    "FROM minecraft_account ORDER BY is_active DESC, updated_at DESC";

Result<MinecraftAccount> read_row(const state::Row& r, const secrets::SecretStore& s) {
  MinecraftAccount a;
  TORV_TRY(a.id, r.get<std::string>(0));
  TORV_TRY(a.username, r.get<std::string>(1));
  TORV_TRY(std::string access, r.get<std::string>(2));
  TORV_TRY(std::string refresh, r.get<std::string>(3));
  TORV_TRY(a.token_expires_at, r.get<std::int64_t>(4));
  TORV_TRY(a.skin_url, r.get<std::optional<std::string>>(5));
  TORV_TRY(a.is_active, r.get<bool>(6));
  TORV_TRY(a.xbox_uid, r.get<std::optional<std::string>>(7));
  TORV_TRY(a.access_token, s.open_sealed(access));
  TORV_TRY(std::string refresh_plain, s.open_sealed(refresh));
  // A missing refresh token is stored as a sealed empty string, so an empty result is turned back
  // into an absent value here.
  if (!refresh_plain.empty()) a.refresh_token = refresh_plain;
  return a;
}

}  // namespace

Result<std::vector<MinecraftAccount>> list_minecraft_accounts(state::Connection& c, const secrets::SecretStore& s) {
  return c.query_map(kSelect, [&](const state::Row& r) { return read_row(r, s); });
}

Result<std::optional<MinecraftAccount>> get_active_minecraft_account(state::Connection& c,
                                                                     const secrets::SecretStore& s) {
  // Rows arrive with active ones first, so the loop finds a match at once or there is none. Should
  // several be marked active, the most recently updated one wins.
  TORV_TRY(auto all, list_minecraft_accounts(c, s));
  for (auto& a : all)
    if (a.is_active) return std::optional<MinecraftAccount>(std::move(a));
  return std::optional<MinecraftAccount>();
}

Result<void> insert_minecraft_account(state::Connection& c, const secrets::SecretStore& s, const MinecraftAccount& a,
                                      const runtime::Clock& clock) {
  // Clearing the old flags and writing the row share one transaction, so a failed write does not
  // leave the table with no active account.
  return c.transaction([&](state::Connection& c) -> Result<void> {
    if (a.is_active) TORV_TRY_VOID(c.execute("UPDATE minecraft_account SET is_active = 0"));
    // On a known id every other column is overwritten, including is_active. A caller updating the
    // active account must therefore pass the flag as true or the account loses its active state.
    TORV_TRY_VOID(c.execute(
        "INSERT INTO minecraft_account (id, username, access_token, refresh_token, token_expires_at, xbox_uid, "
        "skin_url, is_active, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
        "ON CONFLICT(id) DO UPDATE SET username = excluded.username, access_token = excluded.access_token, "
        "refresh_token = excluded.refresh_token, token_expires_at = excluded.token_expires_at, "
        "xbox_uid = excluded.xbox_uid, skin_url = excluded.skin_url, is_active = excluded.is_active, "
        "updated_at = excluded.updated_at",
        a.id, a.username, s.seal(a.access_token), s.seal(a.refresh_token.value_or("")), a.token_expires_at, a.xbox_uid,
        a.skin_url, a.is_active, clock.unix_seconds()));
    return {};
  });
}

// An unknown id deletes nothing and still succeeds. Removing the active account does not promote
// another one, so afterwards none is active.
Result<void> remove_minecraft_account(state::Connection& c, const std::string& uuid) {
  TORV_TRY_VOID(c.execute("DELETE FROM minecraft_account WHERE id = ?1", uuid));
  return {};
}

Result<void> set_active_minecraft_account(state::Connection& c, const std::string& uuid) {
  return c.transaction([&](state::Connection& c) -> Result<void> {
    TORV_TRY(auto exists, c.query_optional<std::int64_t>("SELECT 1 FROM minecraft_account WHERE id = ?1", uuid));
    // The check comes before the flags are cleared, so an unknown id leaves the present choice as
    // it was.
    if (!exists) return fail(CoreError::minecraft_auth("No Minecraft account " + uuid));
    TORV_TRY_VOID(c.execute("UPDATE minecraft_account SET is_active = 0"));
    TORV_TRY_VOID(
        c.execute("UPDATE minecraft_account SET is_active = 1, updated_at = unixepoch() WHERE id = ?1", uuid));
    return {};
  });
}

namespace {
// The table of locks is one static object shared by all callers, created on first use. Keying by
// account id lets refreshes of different accounts run side by side.
std::mutex& refresh_lock_for(const std::string& id) {
  static runtime::KeyedMutexes locks;
  return locks.for_key(id);
}
}  // namespace

Result<std::optional<MinecraftAccount>> active_account_refreshed(state::Database& db, const secrets::SecretStore& s,
                                                                 const net::HttpClient& http,
                                                                 const MicrosoftAuthConfig& cfg,
                                                                 const runtime::Clock& clock) {
  TORV_TRY(auto active, db.with([&](state::Connection& c) { return get_active_minecraft_account(c, s); }));
  // Most calls can end here without the refresh lock or the network; an empty result means no
  // account is active.
  if (!active || is_minecraft_token_usable(*active, clock)) return active;
  // The refresh lock is the account's own, not the database's, so other work goes on while the
  // network calls run. Whoever waited re-reads the row: the first caller may have refreshed it.
  std::lock_guard refresh_guard(refresh_lock_for(active->id));
  TORV_TRY(auto current, db.with([&](state::Connection& c) { return get_active_minecraft_account(c, s); }));
  if (!current || current->id != active->id || is_minecraft_token_usable(*current, clock)) return current;
  // If the refresh fails, the function returns here with the error and the stored row is
  // unchanged.
  TORV_TRY(MinecraftAccount fresh, refresh_minecraft_account(http, cfg, *current, clock));
  // The upsert overwrites is_active, so the flag is carried over from the row just read.
  fresh.is_active = current->is_active;
  // The new tokens are stored while the refresh lock is still held, so a waiting caller finds them
  // when it re-reads the row.
  TORV_TRY_VOID(db.with([&](state::Connection& c) { return insert_minecraft_account(c, s, fresh, clock); }));
  return std::optional<MinecraftAccount>(std::move(fresh));
}

Result<std::vector<MinecraftAccountInfo>> list_account_infos(state::Database& db, const secrets::SecretStore& s) {
  TORV_TRY(auto all, db.with([&](state::Connection& c) { return list_minecraft_accounts(c, s); }));
  std::vector<MinecraftAccountInfo> out;
  for (const auto& a : all) out.push_back(account_info(a));
  return out;
}

Result<MinecraftAccountInfo> add_offline_account(state::Database& db, const secrets::SecretStore& s,
                                                 const std::string& raw_name, const runtime::Clock& clock) {
  // The trimmed name returned by the check, not the raw input, is what gets hashed into the id and
  // stored.
  TORV_TRY(std::string name, validate_offline_username(raw_name));
  auto account = make_offline_account(name);
  TORV_TRY_VOID(db.with([&](state::Connection& c) { return insert_minecraft_account(c, s, account, clock); }));
  return account_info(account);
}

Result<MinecraftAccountInfo> login_and_store(state::Database& db, const secrets::SecretStore& s,
                                             const net::HttpClient& http, const MicrosoftAuthConfig& cfg,
                                             const std::function<void(const DeviceCodePrompt&)>& on_prompt,
                                             const runtime::Clock& clock) {
  // The sign-in runs before the database is taken, so other work can use it while the user enters
  // the code. A failed sign-in stores nothing.
  TORV_TRY(auto account, login_with_device_code(http, cfg, on_prompt, clock));
  // Setting the flag before the insert makes it clear the active mark on all other accounts.
  account.is_active = true;
  TORV_TRY_VOID(db.with([&](state::Connection& c) { return insert_minecraft_account(c, s, account, clock); }));
  return account_info(account);
}

}  // namespace torv::auth
