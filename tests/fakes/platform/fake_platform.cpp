#include "tests/fakes/platform/fake_platform.hpp"

#include <httplib.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/util/base64url.hpp"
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

FakePlatform::FakePlatform(FakeServer::Scheme scheme) : server_(scheme) {
  server_.on("PUT", std::string("^") + kStoragePrefix + ".+",
             [this](const httplib::Request& req, httplib::Response& res) {
               std::lock_guard lock(mutex_);
               if (storage_reply_) {
                 apply(*storage_reply_, res);
                 return;
               }
               objects_[req.path.substr(std::string(kStoragePrefix).size())] = req.body;
               res.status = 200;
             });
  server_.on("GET", std::string("^") + kStoragePrefix + ".+",
             [this](const httplib::Request& req, httplib::Response& res) {
               std::lock_guard lock(mutex_);
               if (storage_reply_) {
                 apply(*storage_reply_, res);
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
  });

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

void FakePlatform::script_storage_reply(std::optional<ScriptedReply> reply) {
  std::lock_guard lock(mutex_);
  storage_reply_ = std::move(reply);
}

}  // namespace torv::fakes
