#pragma once
// A loopback fake of the Quillory platform: the OAuth token endpoint (refresh grant) and the
// developer sign-in. Point Torv at it with TORV_API_URL (AppState::api_base_url).
//
// Any row of the platform API can be given a scripted answer (status, body, stalls) with
// `script`; requests land in the kit's request log either way (`server().requests()`).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/fakes/kit/fake_server.hpp"

namespace torv::fakes {

class FakePlatform {
 public:
  static constexpr const char* kTokenPath = "/api/auth/torv/token";
  static constexpr const char* kDevLoginPath = "/api/torv/dev/login";

  explicit FakePlatform(FakeServer::Scheme scheme = FakeServer::Scheme::Http);
  void start() { server_.start(); }
  std::string base_url() const { return server_.base_url(); }
  FakeServer& server() { return server_; }

  // Answers `method` `path` (exact, or a regex starting with '^') with `reply` until `unscript`,
  // whether or not the fake serves that row itself.
  void script(const std::string& method, const std::string& path, ScriptedReply reply) {
    server_.script(method, path, std::move(reply));
  }
  void unscript(const std::string& method, const std::string& path) { server_.unscript(method, path); }

  // An unsigned token "<header>.<payload>.<signature>" carrying the payload JSON as given.
  static std::string make_jwt(const std::string& payload_json);
  // An access token with these claims (absent optional claims are left out).
  static std::string make_access_token(const std::string& sub, std::int64_t exp,
                                       const std::optional<std::string>& email = std::nullopt,
                                       const std::optional<std::string>& display_name = std::nullopt);

  // Who the next refreshed token belongs to and how it looks.
  struct Identity {
    std::string sub = "user-1";
    std::optional<std::string> email;
    std::optional<std::string> display_name;
    std::int64_t lifetime = 3600;      // exp = now + lifetime
    bool rotate_refresh_token = true;  // the answer carries a new refresh token
  };
  void set_identity(Identity identity);

  // A refresh token the platform accepts once; a spent or unknown one is refused with 400.
  void accept_refresh_token(const std::string& token);
  // Replaces the token endpoint's answer (none: the normal behaviour).
  void script_token_reply(std::optional<ScriptedReply> reply);
  // How long the token endpoint holds each answer (lets concurrent callers overlap).
  void set_token_delay(std::chrono::milliseconds delay);
  // The access token of the last successful refresh, and the refresh token it handed out.
  std::string last_access_token() const;
  std::string last_refresh_token() const;
  std::size_t token_requests() const { return server_.count(kTokenPath); }

  // Developer sign-in: the answer's expires_in, or a scripted answer instead.
  void set_dev_expires_in(std::int64_t seconds);
  void script_dev_login_reply(std::optional<ScriptedReply> reply);
  std::size_t dev_login_requests() const { return server_.count(kDevLoginPath); }

  // Object storage behind pre-signed URLs: PUT keeps the body under its key, GET gives it back
  // (404 for an unknown key). The request log shows whether an Authorization header came along.
  static constexpr const char* kStoragePrefix = "/storage/";
  // A pre-signed URL of `key`; the query stands for the signature the real service adds.
  std::string storage_url(const std::string& key) const;
  void put_object(const std::string& key, std::string bytes);
  std::optional<std::string> object(const std::string& key) const;
  // Replaces every storage answer (none: the normal behaviour).
  void script_storage_reply(std::optional<ScriptedReply> reply);

  // Analytics upload (tests/fakes/platform/analytics.cpp): every POST body is kept with its
  // Authorization header (empty when none came); answers follow the scripted statuses (the last
  // repeats; 200 when none are scripted). Any run of leading slashes reaches it.
  static constexpr const char* kAnalyticsPath = "/api/torv/analytics";
  struct AnalyticsPost {
    std::string path;
    std::string body;
    std::string authorization;
  };
  void script_analytics_statuses(std::vector<int> statuses);
  std::vector<AnalyticsPost> analytics_posts() const;
  // Called with each body as it arrives (torv-fakeworld prints them).
  void on_analytics_batch(std::function<void(const std::string& body)> fn);

 private:
  void serve_analytics();
  std::vector<int> analytics_statuses_;
  std::size_t analytics_answered_ = 0;
  std::vector<AnalyticsPost> analytics_posts_;
  std::function<void(const std::string&)> on_analytics_batch_;

  FakeServer server_;
  mutable std::mutex mutex_;
  Identity identity_;
  std::set<std::string> refresh_tokens_;
  std::optional<ScriptedReply> token_reply_;
  std::chrono::milliseconds token_delay_{0};
  std::string last_access_;
  std::string last_refresh_;
  int issued_ = 0;
  std::int64_t dev_expires_in_ = 3600;
  std::optional<ScriptedReply> dev_reply_;
  std::map<std::string, std::string> objects_;
  std::optional<ScriptedReply> storage_reply_;
};

}  // namespace torv::fakes
