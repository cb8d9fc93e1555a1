#pragma once
// Microsoft sign-in for the game: device code, Xbox Live, XSTS, the game services login and
// profile, and the refresh of a stored account along the same chain.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/net/hosts.hpp"
#include "core/net/http_client.hpp"
#include "core/runtime/cancel.hpp"
#include "core/runtime/clock.hpp"

namespace torv::auth {

inline constexpr const char* kLoginTimedOut = "Login timed out (5 minutes)";
inline constexpr const char* kLoginDeclined = "Login was declined";
inline constexpr const char* kDeviceCodeExpired = "Device code expired. Try again.";
// Torv presents itself to the sign-in service only under a client id registered for it, and
// ships none: a build or a person supplies it.
inline constexpr const char* kMsClientIdMissing =
    "Microsoft sign-in is not configured: set TORV_MS_CLIENT_ID to the OAuth client id registered for this build";

// A game account as stored (tokens in the clear here; the store seals them).
struct MinecraftAccount {
  std::string id;  // the player's UUID
  std::string username;
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::int64_t token_expires_at = 0;  // Unix seconds
  std::optional<std::string> skin_url;
  bool is_active = false;
  std::optional<std::string> xbox_uid;
};

// Payload of the "mc-device-code" event.
struct DeviceCodePrompt {
  std::string user_code;
  std::string verification_uri;
  std::string message;
};
TORV_JSON_RECORD(DeviceCodePrompt, user_code, verification_uri, message)

struct MicrosoftAuthConfig {
  std::string login_url;  // e.g. https://login.microsoftonline.com
  std::string client_id;
  std::string xbox_user_auth_url;
  std::string xsts_auth_url;
  std::string mc_services_url;
  std::chrono::milliseconds poll_interval{5000};
  std::chrono::milliseconds max_wait{300000};

  static MicrosoftAuthConfig from_hosts(const net::Hosts& hosts);
};

// The device-code sign-in (and the refresh below) fail with kMsClientIdMissing before any
// request when the configuration has no client id.
// The device-code sign-in: asks for a code, hands the prompt to `on_prompt`, polls until the
// player confirms (every poll_interval, at most max_wait), then runs the sign-in chain.
Result<MinecraftAccount> login_with_device_code(const net::HttpClient& http, const MicrosoftAuthConfig& cfg,
                                                const std::function<void(const DeviceCodePrompt&)>& on_prompt,
                                                const runtime::Clock& clock = runtime::system_clock(),
                                                const runtime::CancellationToken* cancel = nullptr);

// Renews the account's tokens with its refresh token, then runs the chain again. Writes nothing.
Result<MinecraftAccount> refresh_minecraft_account(const net::HttpClient& http, const MicrosoftAuthConfig& cfg,
                                                   const MinecraftAccount& account,
                                                   const runtime::Clock& clock = runtime::system_clock());

// Xbox Live, XSTS, game services login and profile for a Microsoft access token.
Result<MinecraftAccount> sign_in_with_microsoft_token(const net::HttpClient& http, const MicrosoftAuthConfig& cfg,
                                                      const std::string& ms_access_token,
                                                      std::optional<std::string> ms_refresh_token,
                                                      const runtime::Clock& clock = runtime::system_clock());

}  // namespace torv::auth
