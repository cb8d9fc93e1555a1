/*
 * Signs a Microsoft account in to the game services and turns the result into a MinecraftAccount.
 * A login starts either with a device code the player confirms or with a stored refresh token;
 * both yield a Microsoft access token and meet in one chain of four requests. Each request in that
 * chain needs what an earlier one returned, so the order is fixed and the first failure ends it
 * with an error that says which step failed. No state is kept between calls and nothing is stored
 * here: the caller gets the finished account or an error.
 */
#include "core/auth/microsoft.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <thread>

#include "core/json/write.hpp"

namespace torv::auth {

namespace {

// offline_access is the scope that makes the service hand out a refresh token, without which
// refresh_minecraft_account has nothing to work with. The device code request and the refresh
// request both send this scope.
constexpr const char* kScope = "XboxLive.signin offline_access";

struct DeviceCodeResponse {
  // The device code identifies this login when the token endpoint is polled and is not part of the
  // prompt; the player sees only the user code and the address.
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::optional<std::int64_t> expires_in;
  std::optional<std::int64_t> interval;
  std::optional<std::string> message;
};
TORV_JSON_RECORD(DeviceCodeResponse, device_code, user_code, verification_uri, expires_in, interval, message)

struct MsTokenResponse {
  std::string access_token;
  // May be absent. After a refresh the account then keeps the refresh token it already had.
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expires_in;
};
TORV_JSON_RECORD(MsTokenResponse, access_token, refresh_token, expires_in)

struct OAuthErrorResponse {
  // The OAuth error code as text. The polling loop compares it to tell "not confirmed yet" from a
  // final refusal.
  std::string error;
};
TORV_JSON_RECORD(OAuthErrorResponse, error)

struct XuiClaim {
  // The user hash, which goes into the identity token next to the XSTS token.
  std::string uhs;
};
TORV_JSON_RECORD(XuiClaim, uhs)
struct XuiClaims {
  // Can parse as an empty list, so check it before taking the first element.
  std::vector<XuiClaim> xui;
};
TORV_JSON_RECORD(XuiClaims, xui)
struct XboxAuthResponse {
  // Both the Xbox Live answer and the XSTS answer are read into this record; the Token of the
  // first is the input of the second request.
  std::string Token;
  XuiClaims DisplayClaims;
};
TORV_JSON_RECORD(XboxAuthResponse, Token, DisplayClaims)
struct XstsErrorResponse {
  // Numeric reason for an XSTS refusal, mapped to text by xsts_error_text.
  std::optional<std::uint64_t> XErr;
  std::optional<std::string> Message;
};
TORV_JSON_RECORD(XstsErrorResponse, XErr, Message)

struct McLoginResponse {
  std::string access_token;
  // Lifetime of the game token in seconds; a missing value is taken as 86400, one day.
  std::optional<std::int64_t> expires_in;
};
TORV_JSON_RECORD(McLoginResponse, access_token, expires_in)

struct McSkin {
  std::optional<std::string> state;
  std::optional<std::string> url;
};
TORV_JSON_RECORD(McSkin, state, url)
struct McProfile {
  std::string id;
  std::string name;
  std::optional<std::vector<McSkin>> skins;
};
TORV_JSON_RECORD(McProfile, id, name, skins)

CoreError mc_auth(std::string m) { return CoreError::minecraft_auth(std::move(m)); }

// A client id made only of spaces, tabs or line breaks counts as missing, as does an empty one.
bool has_client_id(const MicrosoftAuthConfig& cfg) {
  return cfg.client_id.find_first_not_of(" \t\r\n") != std::string::npos;
}

// Polling for the device code and refreshing use this same endpoint and differ only in grant_type.
// The path is appended as is, so login_url must not end in a slash.
std::string token_url(const MicrosoftAuthConfig& cfg) { return cfg.login_url + "/consumers/oauth2/v2.0/token"; }

// Turns a profile id without hyphens into the canonical 8-4-4-4-12 form.
std::string hyphenate(const std::string& id) {
  // Any other length comes back unchanged, so an id that already has its hyphens (36 characters)
  // passes through. For example 0123456789abcdef0123456789abcdef becomes
  // 01234567-89ab-cdef-0123-456789abcdef.
  if (id.size() != 32) return id;
  return id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" + id.substr(16, 4) + "-" +
         id.substr(20);
}

// Picks the text for a refused XSTS request. A known XErr gives a sentence the player can act on,
// an unknown one is shown as its number.
std::string xsts_error_text(const net::HttpResponse& resp) {
  auto err = json::read_text<XstsErrorResponse>(resp.body);
  if (err && err->XErr) {
    switch (*err->XErr) {
      case 2148916233ULL:
        return "This Microsoft account has no Xbox profile. Create one at xbox.com and try again.";
      case 2148916235ULL:
        return "Xbox Live is not available in this account's country.";
      case 2148916236ULL:
      case 2148916237ULL:
        return "This account needs adult verification on xbox.com before it can sign in.";
      case 2148916238ULL:
        return "This is a child account; an adult must add it to a Microsoft family first.";
      default:
        return fmt::format("XSTS error {}", *err->XErr);
    }
  }
  // Reached when the body does not parse or carries no XErr; the HTTP status is then all there is
  // to report.
  return resp.status_text();
}

}  // namespace

// Copies only the addresses and the client id. poll_interval and max_wait keep their defaults of 5
// seconds and 5 minutes.
MicrosoftAuthConfig MicrosoftAuthConfig::from_hosts(const net::Hosts& h) {
  MicrosoftAuthConfig c;
  c.login_url = h.ms_login_url;
  c.client_id = h.ms_client_id;
  c.xbox_user_auth_url = h.xbox_user_auth_url;
  c.xsts_auth_url = h.xsts_auth_url;
  c.mc_services_url = h.mc_services_url;
  return c;
}

// Each step tells three failures apart: no response at all, a response with an error status, and a
// body that does not parse. The Microsoft refresh token takes no part in the requests; it is only
// carried into the resulting account.
Result<MinecraftAccount> sign_in_with_microsoft_token(const net::HttpClient& http, const MicrosoftAuthConfig& cfg,
                                                      const std::string& ms_access_token,
                                                      std::optional<std::string> ms_refresh_token,
                                                      const runtime::Clock& clock) {
  // Xbox Live user token.
  json::Json xbl_body = {
      {"Properties",
       {{"AuthMethod", "RPS"}, {"SiteName", "user.auth.xboxlive.com"}, {"RpsTicket", "d=" + ms_access_token}}},
      {"RelyingParty", "http://auth.xboxlive.com"},
      {"TokenType", "JWT"}};
  auto xbl = http.post_json(cfg.xbox_user_auth_url + "/user/authenticate", json::dump(xbl_body),
                            {{"Accept", "application/json"}});
  if (!xbl) return fail(mc_auth("Xbox Live request failed: " + xbl.error().message));
  if (!xbl->ok()) return fail(mc_auth("Xbox Live authentication failed: " + xbl->status_text()));
  auto xbl_rec = json::read_text<XboxAuthResponse>(xbl->body);
  if (!xbl_rec) return fail(mc_auth("Parse Xbox Live response: " + xbl_rec.error().text()));
  // The fallback for the user hash further down reads element 0 of this list, so an empty list has
  // to end the sign-in here.
  if (xbl_rec->DisplayClaims.xui.empty()) return fail(mc_auth("Xbox Live response has no user hash"));

  // XSTS token for the game services.
  json::Json xsts_body = {{"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", {xbl_rec->Token}}}},
                          {"RelyingParty", "rp://api.minecraftservices.com/"},
                          {"TokenType", "JWT"}};
  auto xsts =
      http.post_json(cfg.xsts_auth_url + "/xsts/authorize", json::dump(xsts_body), {{"Accept", "application/json"}});
  if (!xsts) return fail(mc_auth("XSTS request failed: " + xsts.error().message));
  if (!xsts->ok()) return fail(mc_auth("XSTS authorization failed: " + xsts_error_text(*xsts)));
  auto xsts_rec = json::read_text<XboxAuthResponse>(xsts->body);
  if (!xsts_rec) return fail(mc_auth("Parse XSTS response: " + xsts_rec.error().text()));
  // The hash from the XSTS answer is preferred. If that answer has none, the Xbox Live one is
  // used, which the check above guarantees to exist.
  std::string uhs =
      xsts_rec->DisplayClaims.xui.empty() ? xbl_rec->DisplayClaims.xui[0].uhs : xsts_rec->DisplayClaims.xui[0].uhs;

  // Game services login.
  json::Json mc_body = {{"identityToken", fmt::format("XBL3.0 x={};{}", uhs, xsts_rec->Token)}};
  // The identity token joins hash and XSTS token: hash 123 and token abc give "XBL3.0 x=123;abc".
  auto mc = http.post_json(cfg.mc_services_url + "/authentication/login_with_xbox", json::dump(mc_body),
                           {{"Accept", "application/json"}});
  if (!mc) return fail(mc_auth("Minecraft login request failed: " + mc.error().message));
  if (!mc->ok()) return fail(mc_auth("Minecraft login failed: " + mc->status_text()));
  auto mc_rec = json::read_text<McLoginResponse>(mc->body);
  if (!mc_rec) return fail(mc_auth("Parse Minecraft login response: " + mc_rec.error().text()));

  // Profile (a Microsoft account that does not own the game has none).
  auto prof = http.get(cfg.mc_services_url + "/minecraft/profile",
                       {{"Authorization", "Bearer " + mc_rec->access_token}, {"Accept", "application/json"}});
  if (!prof) return fail(mc_auth("Minecraft profile request failed: " + prof.error().message));
  // Must stay ahead of the general status check, which would otherwise turn this case into a plain
  // "request failed" message.
  if (prof->status == 404) return fail(mc_auth("This Microsoft account does not own Minecraft: Java Edition"));
  if (!prof->ok()) return fail(mc_auth("Minecraft profile request failed: " + prof->status_text()));
  auto prof_rec = json::read_text<McProfile>(prof->body);
  if (!prof_rec) return fail(mc_auth("Parse Minecraft profile: " + prof_rec.error().text()));

  MinecraftAccount acc;
  acc.id = hyphenate(prof_rec->id);
  acc.username = prof_rec->name;
  acc.access_token = mc_rec->access_token;
  acc.refresh_token = std::move(ms_refresh_token);
  // The expiry belongs to the game token, not to the Microsoft token. Without expires_in, a login
  // at 1700000000 gives 1700086400.
  acc.token_expires_at = clock.unix_seconds() + mc_rec->expires_in.value_or(86400);
  acc.xbox_uid = uhs;
  acc.is_active = true;
  if (prof_rec->skins) {
    for (const auto& s : *prof_rec->skins) {
      // The first skin that has a URL and is either ACTIVE or has no state wins. If none
      // qualifies, skin_url stays empty and the sign-in still succeeds.
      if (s.url && (!s.state || *s.state == "ACTIVE")) {
        acc.skin_url = s.url;
        break;
      }
    }
  }
  return acc;
}

// Blocks the calling thread until the player confirms or refuses, the time runs out, the login is
// cancelled or a request fails.
Result<MinecraftAccount> login_with_device_code(const net::HttpClient& http, const MicrosoftAuthConfig& cfg,
                                                const std::function<void(const DeviceCodePrompt&)>& on_prompt,
                                                const runtime::Clock& clock, const runtime::CancellationToken* cancel) {
  if (!has_client_id(cfg)) return fail(mc_auth(kMsClientIdMissing));
  auto dc = http.post_form(cfg.login_url + "/consumers/oauth2/v2.0/devicecode",
                           {{"client_id", cfg.client_id}, {"scope", kScope}});
  if (!dc) return fail(mc_auth("Device code request failed: " + dc.error().message));
  if (!dc->ok()) return fail(mc_auth("Device code request failed: " + dc->status_text()));
  auto code = json::read_text<DeviceCodeResponse>(dc->body);
  if (!code) return fail(mc_auth("Parse device code response: " + code.error().text()));

  DeviceCodePrompt prompt{code->user_code, code->verification_uri,
                          code->message.value_or(fmt::format("To sign in, open {} and enter the code {}",
                                                             code->verification_uri, code->user_code))};
  // Has to run before the loop, since the player needs the code while this thread is waiting. It
  // is called once per login.
  on_prompt(prompt);

  // A steady clock keeps the limit right when the system time is changed. The time spent inside
  // on_prompt does not count, because the deadline is set after it returns.
  auto deadline = std::chrono::steady_clock::now() + cfg.max_wait;
  // Stands in when the caller passes no token. Nothing cancels it, so the wait in the loop simply
  // lasts the whole interval.
  runtime::CancellationToken never;
  const runtime::CancellationToken& stop = cancel ? *cancel : never;
  while (true) {
    if (std::chrono::steady_clock::now() >= deadline) return fail(mc_auth(kLoginTimedOut));
    // Waiting comes before asking, so the first poll is sent one poll_interval after the prompt.
    // The deadline is checked only before a wait, so a login can end later than max_wait by one
    // interval and one request.
    if (stop.wait_for(cfg.poll_interval)) return fail(mc_auth("Login was cancelled"));
    auto tok = http.post_form(token_url(cfg), {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                               {"client_id", cfg.client_id},
                                               {"device_code", code->device_code}});
    if (!tok) return fail(mc_auth("Token request failed: " + tok.error().message));
    if (tok->ok()) {
      auto t = json::read_text<MsTokenResponse>(tok->body);
      if (!t) return fail(mc_auth("Parse token response: " + t.error().text()));
      return sign_in_with_microsoft_token(http, cfg, t->access_token, t->refresh_token, clock);
    }
    // While the player has not confirmed, the endpoint answers with an error status, so a failed
    // response is not final until its error code has been read.
    auto err = json::read_text<OAuthErrorResponse>(tok->body);
    std::string e = err ? err->error : std::string();
    if (e == "authorization_pending" || e == "slow_down") continue;
    if (e == "authorization_declined" || e == "access_denied") return fail(mc_auth(kLoginDeclined));
    if (e == "expired_token" || e == "code_expired") return fail(mc_auth(kDeviceCodeExpired));
    // A body that does not parse leaves the code empty, and the message then falls back to the
    // HTTP status.
    return fail(mc_auth(fmt::format("Token request failed: {}", e.empty() ? tok->status_text() : e)));
  }
}

Result<MinecraftAccount> refresh_minecraft_account(const net::HttpClient& http, const MicrosoftAuthConfig& cfg,
                                                   const MinecraftAccount& account, const runtime::Clock& clock) {
  // An empty refresh token is treated like a missing one, and no request is sent for either.
  if (!account.refresh_token || account.refresh_token->empty())
    return fail(mc_auth("MS token refresh failed: the account has no refresh token"));
  if (!has_client_id(cfg)) return fail(mc_auth(kMsClientIdMissing));
  auto resp = http.post_form(token_url(cfg), {{"grant_type", "refresh_token"},
                                              {"client_id", cfg.client_id},
                                              {"refresh_token", *account.refresh_token},
                                              {"scope", kScope}});
  if (!resp) return fail(mc_auth("MS token refresh failed: " + resp.error().message));
  if (!resp->ok()) return fail(mc_auth("MS token refresh failed: " + resp->body));
  auto t = json::read_text<MsTokenResponse>(resp->body);
  if (!t) return fail(mc_auth("Parse MS refresh response: " + t.error().text()));
  // If the service sends no new refresh token, the old one is carried over; otherwise the returned
  // account could not be refreshed again.
  TORV_TRY(MinecraftAccount fresh,
           sign_in_with_microsoft_token(http, cfg, t->access_token,
                                        t->refresh_token ? t->refresh_token : account.refresh_token, clock));
  // The chain marks its result as active. Restoring the flag keeps a background refresh from
  // changing which account is selected.
  fresh.is_active = account.is_active;
  return fresh;
}

}  // namespace torv::auth
