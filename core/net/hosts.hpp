#pragma once
// Every outside host the launcher talks to, in one place. Defaults are the public services;
// each has a TORV_..._URL override so tests, benchmarks and people can point Torv at loopback
// servers. The README lists the same variables.

#include <string>
#include <vector>

namespace torv::net {

struct Hosts {
  std::string version_manifest_url;   // TORV_VERSION_MANIFEST_URL
  std::string resources_url;          // TORV_RESOURCES_URL (assets: <base>/<aa>/<hash>)
  std::string ms_login_url;           // TORV_MS_LOGIN_URL (device code and token endpoints)
  std::string ms_client_id;           // TORV_MS_CLIENT_ID (OAuth client id of the game sign-in)
  std::string xbox_user_auth_url;     // TORV_XBL_AUTH_URL
  std::string xsts_auth_url;          // TORV_XSTS_AUTH_URL
  std::string mc_services_url;        // TORV_MC_SERVICES_URL
  std::string adoptium_url;           // TORV_ADOPTIUM_URL
  std::string fabric_meta_url;        // TORV_FABRIC_META_URL
  std::string fabric_maven_url;       // TORV_FABRIC_MAVEN_URL
  std::string forge_maven_url;        // TORV_FORGE_MAVEN_URL
  std::string forge_promotions_url;   // TORV_FORGE_PROMOTIONS_URL
  std::string neoforge_maven_url;     // TORV_NEOFORGE_MAVEN_URL
  std::string paper_api_url;          // TORV_PAPER_API_URL
  std::string modrinth_api_url;       // TORV_MODRINTH_API_URL
  std::string release_base_url;       // TORV_RELEASE_BASE_URL
  std::string heads_url;              // TORV_HEADS_URL (player-head images)
  std::string platform_web_url;       // TORV_PLATFORM_WEB_URL (the platform's web origin)
  std::string crash_dsn;              // TORV_CRASH_DSN (empty or invalid: reporting off)
  std::string extra_ca_file;          // TORV_EXTRA_CA_FILE (a CA added for loopback TLS fakes)

  static Hosts defaults();
  // Defaults with every override present in the environment applied.
  static Hosts from_env();
};

struct HostVariable {
  const char* env;
  std::string Hosts::*field;
};
// The override variables, one row per field.
const std::vector<HostVariable>& host_variables();

// The host name of a URL ("https://a.b:8/x" -> "a.b"), or the text itself when it has none.
std::string url_host(const std::string& url);
// Removes the query string and fragment (pre-signed URLs carry credentials in them).
std::string strip_query(const std::string& url);

}  // namespace torv::net
