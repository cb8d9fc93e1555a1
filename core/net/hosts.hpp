#pragma once
// Every outside host the launcher talks to, in one place. Defaults are the public services;
// each has a TORV_..._URL override so tests, benchmarks and people can point Torv at loopback
// servers. The README lists the same variables.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace torv::net {

// The platform's public API and the OAuth client id this build is registered with there.
inline constexpr const char* kPlatformApiUrl = "https://api.quillory.dev";
inline constexpr const char* kPlatformClientId = "6f1c2b8e-4a3d-4e5f-9b7a-2c1d0e9f8a7b";

// The value of an environment variable when it is set (and valid UTF-8).
using EnvLookup = std::function<std::optional<std::string>(const char*)>;

struct Hosts {
  std::string platform_api_url;      // TORV_API_URL, else TORV_BUILDLOFT_URL
  std::string party_ws_url;          // TORV_PARTY_WS_URL (default derived from the API URL)
  std::string platform_client_id;    // TORV_CLIENT_ID (OAuth client id of the platform sign-in)
  std::string version_manifest_url;  // TORV_VERSION_MANIFEST_URL
  std::string resources_url;         // TORV_RESOURCES_URL (assets: <base>/<aa>/<hash>)
  std::string ms_login_url;          // TORV_MS_LOGIN_URL (device code and token endpoints)
  // TORV_MS_CLIENT_ID: the OAuth client id registered for this build with the game sign-in.
  // There is no default: without it the Microsoft sign-in refuses to start.
  std::string ms_client_id;
  std::string xbox_user_auth_url;       // TORV_XBL_AUTH_URL
  std::string xsts_auth_url;            // TORV_XSTS_AUTH_URL
  std::string mc_services_url;          // TORV_MC_SERVICES_URL
  std::string adoptium_url;             // TORV_ADOPTIUM_URL
  std::string fabric_meta_url;          // TORV_FABRIC_META_URL
  std::string fabric_maven_url;         // TORV_FABRIC_MAVEN_URL
  std::string forge_maven_url;          // TORV_FORGE_MAVEN_URL
  std::string forge_promotions_url;     // TORV_FORGE_PROMOTIONS_URL
  std::string neoforge_maven_url;       // TORV_NEOFORGE_MAVEN_URL
  std::string paper_api_url;            // TORV_PAPER_API_URL
  std::string modrinth_api_url;         // TORV_MODRINTH_API_URL
  std::string release_base_url;         // TORV_RELEASE_BASE_URL
  std::string heads_url;                // TORV_HEADS_URL (player-head images)
  std::string platform_web_url;         // TORV_PLATFORM_WEB_URL (the platform's web origin)
  std::string official_experience_url;  // TORV_OFFICIAL_EXPERIENCE_URL (the official experience site)
  std::string crash_dsn;                // TORV_CRASH_DSN (empty or invalid: reporting off)
  std::string extra_ca_file;            // TORV_EXTRA_CA_FILE (a CA added for loopback TLS fakes)
  std::string update_pubkey;            // TORV_UPDATE_PUBKEY (Base64 Minisign public key of releases)
  // The chat app's application id for the Rich Presence status. TORV_DISCORD_APP_ID overrides
  // it with rules of its own (trimmed, digits only), read by the presence worker itself.
  std::string discord_app_id;

  static Hosts defaults();
  // Defaults with every override `env` knows applied; the party URL follows the API URL
  // unless it is set itself.
  static Hosts from_lookup(const EnvLookup& env);
  // from_lookup on the process environment.
  static Hosts from_env();
};

struct HostVariable {
  const char* env;
  std::string Hosts::*field;
};
// The override variables, one row per variable. Rows are applied in order, so of two rows of one
// field the later one wins when both are set (TORV_API_URL over TORV_BUILDLOFT_URL).
const std::vector<HostVariable>& host_variables();

// "https://x" -> "wss://x", "http://x" -> "ws://x", anything else unchanged.
std::string derive_party_ws_url(const std::string& api_base_url);

}  // namespace torv::net
