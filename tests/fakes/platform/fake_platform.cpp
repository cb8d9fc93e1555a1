#include "tests/fakes/platform/fake_platform.hpp"

#include <httplib.h>
#include <openssl/evp.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "core/net/http_client.hpp"
#include "core/util/base64url.hpp"
#include "core/util/hex.hpp"
#include "tests/fakes/platform/experiences.hpp"
#include "tests/fakes/platform/users.hpp"

namespace torv::fakes {

namespace {
void apply(const ScriptedReply& r, httplib::Response& res) {
  res.status = r.status;
  for (const auto& [k, v] : r.headers) res.set_header(k, v);
  res.set_content(r.body, r.content_type);
}

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }
}  // namespace

std::string FakePlatform::make_jwt(const std::string& payload_json) {
  return util::encode_base64url_no_pad(R"({"alg":"HS256","typ":"JWT"})") + "." +
         util::encode_base64url_no_pad(payload_json) + "." + util::encode_base64url_no_pad("not-a-signature");
}

std::string FakePlatform::make_access_token(const std::string& sub, std::int64_t exp,
                                            const std::optional<std::string>& email,
                                            const std::optional<std::string>& display_name) {
  nlohmann::ordered_json p = {{"sub", sub}, {"exp", exp}};
  if (email) p["email"] = *email;
  if (display_name) p["display_name"] = *display_name;
  return make_jwt(p.dump());
}

FakePlatform::~FakePlatform() {
  server_.stop();
  forget_platform_users(*this);
}

FakePlatform::FakePlatform(FakeServer::Scheme scheme) : server_(scheme) {
  serve_analytics();
  server_.on("PUT", std::string("^") + kStoragePrefix + ".+",
             [this](const httplib::Request& req, httplib::Response& res) {
               std::lock_guard lock(mutex_);
               if (!storage_puts_.empty()) {
                 server_.apply(storage_puts_.front(), res);
                 storage_puts_.erase(storage_puts_.begin());
                 return;
               }
               if (storage_reply_) {
                 server_.apply(*storage_reply_, res);
                 return;
               }
               objects_[req.path.substr(std::string(kStoragePrefix).size())] = req.body;
               res.status = 200;
             });
  server_.on("GET", std::string("^") + kStoragePrefix + ".+",
             [this](const httplib::Request& req, httplib::Response& res) {
               std::lock_guard lock(mutex_);
               if (storage_reply_) {
                 server_.apply(*storage_reply_, res);
                 return;
               }
               auto it = objects_.find(req.path.substr(std::string(kStoragePrefix).size()));
               if (it == objects_.end()) {
                 res.status = 404;
                 res.set_content("<Error><Code>NoSuchKey</Code></Error>", "application/xml");
                 return;
               }
               res.set_content(it->second, "application/zip");
             });
  server_.on("POST", kTokenPath, [this](const httplib::Request& req, httplib::Response& res) {
    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(mutex_);
      delay = token_delay_;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    std::lock_guard lock(mutex_);
    if (token_reply_) {
      apply(*token_reply_, res);
      return;
    }
    if (req.get_param_value("grant_type") == "authorization_code") {
      exchange_code(req, res);
      return;
    }
    if (req.get_param_value("grant_type") != "refresh_token") {
      res.status = 400;
      res.set_content(R"({"error":"unsupported_grant_type"})", "application/json");
      return;
    }
    // A refresh token works once: the platform rotates it, so a second use is refused.
    auto it = refresh_tokens_.find(req.get_param_value("refresh_token"));
    if (it == refresh_tokens_.end()) {
      res.status = 400;
      res.set_content(R"({"error":"invalid_grant","error_description":"refresh token is spent or unknown"})",
                      "application/json");
      return;
    }
    refresh_tokens_.erase(it);
    issue_tokens(res);
  });

  serve_oauth();
  serve_member_logs();

  server_.on("POST", kDevLoginPath, [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    if (dev_reply_) {
      apply(*dev_reply_, res);
      return;
    }
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || body.size() != 1) {
      res.status = 400;
      res.set_content(R"({"error":"expected one of email or username"})", "application/json");
      return;
    }
    std::string name, email;
    if (body.contains("email") && body["email"].is_string()) {
      email = body["email"].get<std::string>();
      name = email.substr(0, email.find('@'));
    } else if (body.contains("username") && body["username"].is_string()) {
      name = body["username"].get<std::string>();
      email = name + "@dev.quillory.test";
    } else {
      res.status = 400;
      res.set_content(R"({"error":"expected one of email or username"})", "application/json");
      return;
    }
    ++issued_;
    add_platform_user(*this, "dev-access-" + std::to_string(issued_), PlatformUser{"dev_" + name, name});
    nlohmann::ordered_json answer = {{"access_token", "dev-access-" + std::to_string(issued_)},
                                     {"expires_in", dev_expires_in_},
                                     {"user_id", "dev_" + name},
                                     {"email", email},
                                     {"handle", name}};
    res.set_content(answer.dump(), "application/json");
  });
  experiences_ = std::make_shared<FakeExperiences>(*this);
}

namespace {
void oauth_error(httplib::Response& res, const char* error, const char* description) {
  res.status = 400;
  res.set_content(nlohmann::json{{"error", error}, {"error_description", description}}.dump(), "application/json");
}

std::string s256(const std::string& verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &len, EVP_sha256(), nullptr);
  return util::encode_base64url_no_pad(std::string_view(reinterpret_cast<const char*>(digest), len));
}
}  // namespace

// The authorization page: the player is taken to have consented (or refused, when set).
void FakePlatform::serve_oauth() {
  server_.on("GET", kAuthorizePath, [this](const httplib::Request& req, httplib::Response& res) {
    static const std::regex loopback_callback(R"(http://127\.0\.0\.1:[0-9]{1,5}/callback)");
    const std::string redirect_uri = req.get_param_value("redirect_uri");
    if (req.get_param_value("response_type") != "code" || req.get_param_value("client_id") != kClientId ||
        !std::regex_match(redirect_uri, loopback_callback) || req.get_param_value("code_challenge").empty() ||
        req.get_param_value("code_challenge_method") != "S256") {
      oauth_error(res, "invalid_request", "client id, redirect URI or PKCE parameters not accepted");
      return;
    }
    std::string query;
    std::lock_guard lock(mutex_);
    if (deny_consent_) {
      query = "error=access_denied";
    } else {
      const std::string code = "code-" + util::to_hex(util::random_bytes(12));
      codes_[code] = Grant{req.get_param_value("code_challenge"), redirect_uri};
      query = "code=" + code;
    }
    if (req.has_param("state")) query += "&state=" + net::url_encode_component(req.get_param_value("state"));
    res.status = 302;
    res.set_header("Location", redirect_uri + "?" + query);
  });
}

// The authorization-code grant: the code works once, with its verifier and redirect URI.
void FakePlatform::exchange_code(const httplib::Request& req, httplib::Response& res) {
  auto it = codes_.find(req.get_param_value("code"));
  if (it == codes_.end()) return oauth_error(res, "invalid_grant", "authorization code is spent or unknown");
  const Grant grant = it->second;
  codes_.erase(it);
  if (req.get_param_value("client_id") != kClientId) return oauth_error(res, "invalid_client", "unknown client");
  if (req.get_param_value("redirect_uri") != grant.redirect_uri)
    return oauth_error(res, "invalid_grant", "redirect URI differs from the authorization request");
  if (s256(req.get_param_value("code_verifier")) != grant.challenge)
    return oauth_error(res, "invalid_grant", "code verifier does not match the challenge");
  issue_tokens(res);
}

void FakePlatform::issue_tokens(httplib::Response& res) {
  ++issued_;
  last_access_ =
      make_access_token(identity_.sub, now_seconds() + identity_.lifetime, identity_.email, identity_.display_name);
  nlohmann::ordered_json body = {
      {"access_token", last_access_}, {"token_type", "Bearer"}, {"expires_in", identity_.lifetime}};
  if (identity_.rotate_refresh_token) {
    last_refresh_ = "platform-refresh-" + std::to_string(issued_);
    refresh_tokens_.insert(last_refresh_);
    body["refresh_token"] = last_refresh_;
  }
  res.set_content(body.dump(), "application/json");
}

void FakePlatform::serve_member_logs() {
  server_.on("GET", "^/parties/.+/members/.+/logs", [this](const httplib::Request& req, httplib::Response& res) {
    // The ids are read from the raw path: an encoded "/" inside one must not split it.
    static const std::regex path(R"(/parties/([^/]+)/members/([^/]+)/logs)");
    const std::string raw = req.target.substr(0, req.target.find('?'));
    std::smatch m;
    if (!std::regex_match(raw, m, path)) {
      res.status = 404;
      return;
    }
    const std::string party = httplib::detail::decode_url(m[1], false);
    const std::string member = httplib::detail::decode_url(m[2], false);
    std::vector<std::string> bodies;
    {
      std::lock_guard lock(mutex_);
      auto it = member_logs_.find({party, member});
      if (it != member_logs_.end()) bodies = it->second;
    }
    if (bodies.empty())
      bodies = {"[Render thread/INFO]: Setting user: " + member, "[Render thread/INFO]: Loading world",
                "[Server thread/INFO]: " + member + " joined the game"};
    const std::size_t limit = req.has_param("limit") ? std::stoul(req.get_param_value("limit")) : std::size_t{500};
    const std::size_t first = bodies.size() > limit ? bodies.size() - limit : 0;
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    for (std::size_t i = first; i < bodies.size(); ++i)
      lines.push_back({{"id", i + 1},
                       {"user_id", member},
                       {"display_name", member},
                       {"body", bodies[i]},
                       {"recv_at", 1'765'000'000'000 + static_cast<std::int64_t>(i)},
                       {"instance_id", i % 2 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json("inst-1")}});
    res.set_content(nlohmann::ordered_json{{"lines", lines}, {"total", bodies.size()}}.dump(), "application/json");
  });
}

void FakePlatform::seed_member_log(const std::string& party_id, const std::string& member_user_id,
                                   std::vector<std::string> bodies) {
  std::lock_guard lock(mutex_);
  member_logs_[{party_id, member_user_id}] = std::move(bodies);
}

void FakePlatform::deny_consent(bool deny) {
  std::lock_guard lock(mutex_);
  deny_consent_ = deny;
}

void FakePlatform::set_identity(Identity identity) {
  std::lock_guard lock(mutex_);
  identity_ = std::move(identity);
}

void FakePlatform::accept_refresh_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  refresh_tokens_.insert(token);
}

void FakePlatform::script_token_reply(std::optional<ScriptedReply> reply) {
  std::lock_guard lock(mutex_);
  token_reply_ = std::move(reply);
}

void FakePlatform::set_token_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  token_delay_ = delay;
}

std::string FakePlatform::last_access_token() const {
  std::lock_guard lock(mutex_);
  return last_access_;
}

std::string FakePlatform::last_refresh_token() const {
  std::lock_guard lock(mutex_);
  return last_refresh_;
}

void FakePlatform::set_dev_expires_in(std::int64_t seconds) {
  std::lock_guard lock(mutex_);
  dev_expires_in_ = seconds;
}

void FakePlatform::script_dev_login_reply(std::optional<ScriptedReply> reply) {
  std::lock_guard lock(mutex_);
  dev_reply_ = std::move(reply);
}

std::string FakePlatform::storage_url(const std::string& key) const {
  return server_.url(kStoragePrefix + key) + "?X-Signature=secret-signature&X-Expires=600";
}

void FakePlatform::put_object(const std::string& key, std::string bytes) {
  std::lock_guard lock(mutex_);
  objects_[key] = std::move(bytes);
}

std::optional<std::string> FakePlatform::object(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = objects_.find(key);
  if (it == objects_.end()) return std::nullopt;
  return it->second;
}

void FakePlatform::script_storage_puts(std::vector<ScriptedReply> replies) {
  std::lock_guard lock(mutex_);
  storage_puts_ = std::move(replies);
}

void FakePlatform::script_storage_reply(std::optional<ScriptedReply> reply) {
  std::lock_guard lock(mutex_);
  storage_reply_ = std::move(reply);
}

}  // namespace torv::fakes
