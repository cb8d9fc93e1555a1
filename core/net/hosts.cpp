/*
 * Supplies the service addresses and related settings the program uses, from built-in defaults
 * with environment variables laid over them. from_env passes the process environment to
 * from_lookup, which starts from defaults() and walks the table of host_variables(), writing each
 * value it finds into the field named there. The party socket URL depends on the platform URL, so
 * it is derived again at the end unless it was set itself.
 */
#include "core/net/hosts.hpp"

#include "core/os/paths.hpp"

namespace torv::net {

Hosts Hosts::defaults() {
  Hosts h;
  h.platform_api_url = kPlatformApiUrl;
  // Must follow the assignment of platform_api_url, which it is derived from.
  h.party_ws_url = derive_party_ws_url(h.platform_api_url);
  h.platform_client_id = kPlatformClientId;
  h.version_manifest_url = "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json";
  h.resources_url = "https://resources.download.minecraft.net";
  h.ms_login_url = "https://login.microsoftonline.com";
  h.xbox_user_auth_url = "https://user.auth.xboxlive.com";
  h.xsts_auth_url = "https://xsts.auth.xboxlive.com";
  h.mc_services_url = "https://api.minecraftservices.com";
  h.adoptium_url = "https://api.adoptium.net";
  h.fabric_meta_url = "https://meta.fabricmc.net";
  h.fabric_maven_url = "https://maven.fabricmc.net";
  h.forge_maven_url = "https://maven.minecraftforge.net";
  h.forge_promotions_url = "https://files.minecraftforge.net";
  h.neoforge_maven_url = "https://maven.neoforged.net";
  h.paper_api_url = "https://api.papermc.io";
  h.modrinth_api_url = "https://api.modrinth.com";
  h.release_base_url = "https://releases.quillory.dev/torv";
  h.heads_url = "https://mc-heads.net";
  h.platform_web_url = "https://quillory.dev";
  h.official_experience_url = "https://brambleflit.quillory.dev";
  h.crash_dsn = "https://3f9c2a7d41e84b6c9a0d5e1f2b3c4d5e@crash.quillory.dev/42";
  // PLACEHOLDER: no chat-app application is registered for Torv yet. The status shows only with
  // a real id in TORV_DISCORD_APP_ID (see the README).
  h.discord_app_id = "1000000000000000001";
  h.extra_ca_file = "";
  // The public half of the key this deployment signs its releases with (Base64 of the Minisign
  // public-key file). A deployment replaces it with its own; the secret half is never here.
  h.update_pubkey =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjgyRkVERTQyQzg3RERENwpSV1RYM1ljczVPMHYrRnplcGVEaWg0UHZRSGl3"
      "VUdWMlRyL0FaR2ZralBiaEFiblF1eHFOZDdhTAo=";
  return h;
}

// Pairs each variable name with a pointer to the member it overrides, so a further override needs
// just another entry. Order matters where two names share a field: TORV_BUILDLOFT_URL and
// TORV_API_URL both set platform_api_url, and the later TORV_API_URL wins when both are present.
// The list is built on the first call and shared afterwards.
const std::vector<HostVariable>& host_variables() {
  static const std::vector<HostVariable> vars = {
      {"TORV_BUILDLOFT_URL", &Hosts::platform_api_url},
      {"TORV_API_URL", &Hosts::platform_api_url},
      {"TORV_PARTY_WS_URL", &Hosts::party_ws_url},
      {"TORV_CLIENT_ID", &Hosts::platform_client_id},
      {"TORV_VERSION_MANIFEST_URL", &Hosts::version_manifest_url},
      {"TORV_RESOURCES_URL", &Hosts::resources_url},
      {"TORV_MS_LOGIN_URL", &Hosts::ms_login_url},
      {"TORV_MS_CLIENT_ID", &Hosts::ms_client_id},
      {"TORV_XBL_AUTH_URL", &Hosts::xbox_user_auth_url},
      {"TORV_XSTS_AUTH_URL", &Hosts::xsts_auth_url},
      {"TORV_MC_SERVICES_URL", &Hosts::mc_services_url},
      {"TORV_ADOPTIUM_URL", &Hosts::adoptium_url},
      {"TORV_FABRIC_META_URL", &Hosts::fabric_meta_url},
      {"TORV_FABRIC_MAVEN_URL", &Hosts::fabric_maven_url},
      {"TORV_FORGE_MAVEN_URL", &Hosts::forge_maven_url},
      {"TORV_FORGE_PROMOTIONS_URL", &Hosts::forge_promotions_url},
      {"TORV_NEOFORGE_MAVEN_URL", &Hosts::neoforge_maven_url},
      {"TORV_PAPER_API_URL", &Hosts::paper_api_url},
      {"TORV_MODRINTH_API_URL", &Hosts::modrinth_api_url},
      {"TORV_RELEASE_BASE_URL", &Hosts::release_base_url},
      {"TORV_HEADS_URL", &Hosts::heads_url},
      {"TORV_PLATFORM_WEB_URL", &Hosts::platform_web_url},
      {"TORV_OFFICIAL_EXPERIENCE_URL", &Hosts::official_experience_url},
      {"TORV_CRASH_DSN", &Hosts::crash_dsn},
      {"TORV_EXTRA_CA_FILE", &Hosts::extra_ca_file},
      {"TORV_UPDATE_PUBKEY", &Hosts::update_pubkey},
  };
  return vars;
}

// Takes the lookup as a function, so the values can come from somewhere other than the process
// environment.
Hosts Hosts::from_lookup(const EnvLookup& env) {
  Hosts h = defaults();
  bool party_set = false;
  for (const auto& v : host_variables()) {
    auto value = env(v.env);
    // A missing value alone keeps the default; an empty text returned by the lookup still replaces
    // it.
    if (!value) continue;
    h.*(v.field) = *value;
    if (v.field == &Hosts::party_ws_url) party_set = true;
  }
  // Has to wait until the loop is done, when the platform URL is final. Without this step,
  // overriding the platform URL would leave the party socket on the default host. A party URL set
  // explicitly is kept, even if the platform URL changed too.
  if (!party_set) h.party_ws_url = derive_party_ws_url(h.platform_api_url);
  return h;
}

Hosts Hosts::from_env() {
  return from_lookup([](const char* name) { return os::env_var(name); });
}

std::string derive_party_ws_url(const std::string& base) {
  if (base.starts_with("https://")) return "wss://" + base.substr(8);
  if (base.starts_with("http://")) return "ws://" + base.substr(7);
  return base;
}

}  // namespace torv::net
