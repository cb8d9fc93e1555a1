#pragma once
// The stored game accounts (`minecraft_account`). Access and refresh tokens are sealed by the
// secret store before they reach the table and opened when read; nothing else sees them.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/auth/microsoft.hpp"
#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/runtime/clock.hpp"
#include "core/secrets/secret_store.hpp"
#include "core/state/db.hpp"

namespace torv::auth {

// The access token every offline account stores; the launch recognises offline accounts by it.
inline constexpr const char* kOfflineAccessToken = "fake-access-value1";

inline constexpr const char* kUsernameRequired = "Username is required";
inline constexpr const char* kUsernameLength = "Username must be 3-16 characters";
inline constexpr const char* kUsernameChars = "Username can only contain letters, numbers, and underscores";

// What the window is told about an account (never its tokens).
struct MinecraftAccountInfo {
  std::string uuid;
  std::string username;
  std::optional<std::string> skin_url;
  bool is_active = false;
  bool is_offline = false;
};
TORV_JSON_RECORD(MinecraftAccountInfo, uuid, username, skin_url, is_active, is_offline)

MinecraftAccountInfo account_info(const MinecraftAccount& a);

// The game's own offline UUID: name-based (MD5, version 3) of "OfflinePlayer:" + name.
std::string offline_player_uuid(const std::string& username);
// An active offline account for the name (checked by the caller).
MinecraftAccount make_offline_account(const std::string& username);
bool is_offline_account(const MinecraftAccount& a);
// Trims and checks an offline name; the error is one of the three bare texts.
Result<std::string> validate_offline_username(const std::string& raw);

// True when the token is the offline placeholder or expires more than 300 s after now.
bool is_minecraft_token_usable(const MinecraftAccount& a, const runtime::Clock& clock = runtime::system_clock());

// ---- table access (the caller holds the database lock) ----------------------------------------

// Every account, active ones first, then by `updated_at` descending.
Result<std::vector<MinecraftAccount>> list_minecraft_accounts(state::Connection& c, const secrets::SecretStore& s);
Result<std::optional<MinecraftAccount>> get_active_minecraft_account(state::Connection& c,
                                                                     const secrets::SecretStore& s);
// Inserts or updates by id (updated_at = now); an active account first clears every other.
Result<void> insert_minecraft_account(state::Connection& c, const secrets::SecretStore& s, const MinecraftAccount& a,
                                      const runtime::Clock& clock = runtime::system_clock());
Result<void> remove_minecraft_account(state::Connection& c, const std::string& uuid);
Result<void> set_active_minecraft_account(state::Connection& c, const std::string& uuid);

// The active account with a usable token: refreshed and stored when it expires within 300 s.
// Refreshes of one account are single-flight: a second caller waits for the first and then
// uses its result instead of spending the refresh token again. None when no account is active.
Result<std::optional<MinecraftAccount>> active_account_refreshed(state::Database& db, const secrets::SecretStore& s,
                                                                 const net::HttpClient& http,
                                                                 const MicrosoftAuthConfig& cfg,
                                                                 const runtime::Clock& clock = runtime::system_clock());

// ---- operations shared by the commands and the local API routes ---------------------------------

// Every account as the window sees it.
Result<std::vector<MinecraftAccountInfo>> list_account_infos(state::Database& db, const secrets::SecretStore& s);
// Checks the name (the error is one of the bare texts or a core error's text) and stores an
// active offline account for it.
Result<MinecraftAccountInfo> add_offline_account(state::Database& db, const secrets::SecretStore& s,
                                                 const std::string& raw_name, const runtime::Clock& clock);
// The device-code sign-in; the stored account becomes the only active one.
Result<MinecraftAccountInfo> login_and_store(state::Database& db, const secrets::SecretStore& s,
                                             const net::HttpClient& http, const MicrosoftAuthConfig& cfg,
                                             const std::function<void(const DeviceCodePrompt&)>& on_prompt,
                                             const runtime::Clock& clock);

}  // namespace torv::auth
