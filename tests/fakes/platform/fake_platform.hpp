#pragma once
// A loopback fake of the Quillory platform: the OAuth authorization page and token endpoint
// (code exchange with PKCE, refresh grant), the developer sign-in, the mod library with its JARs and
// the iteration endpoints. Point Torv at it with TORV_API_URL (AppState::api_base_url).
//
// Any row of the platform API can be given a scripted answer (status, body, stalls) with
// `script`; requests land in the kit's request log either way (`server().requests()`).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/fakes/kit/fake_server.hpp"

namespace torv::fakes {

class FakeExperiences;

class FakePlatform {
 public:
  static constexpr const char* kTokenPath = "/api/auth/torv/token";
  static constexpr const char* kDevLoginPath = "/api/torv/dev/login";
  static constexpr const char* kAuthorizePath = "/api/auth/torv/authorize";
  // The OAuth client the authorization page and the code exchange accept.
  static constexpr const char* kClientId = "torv-fake-platform-client";

  explicit FakePlatform(FakeServer::Scheme scheme = FakeServer::Scheme::Http);
  // Stops serving and forgets its users, so a fake made later at the same address starts with none.
  ~FakePlatform();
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

  // The authorization page answers as if the player consented (302 to the redirect URI with a
  // one-time code bound to the challenge, the redirect URI and the echoed state) or, with
  // `deny_consent`, as if they refused (error=access_denied). A request it cannot accept (wrong
  // client id, redirect URI not "http://127.0.0.1:<port>/callback", method not S256) gets 400.
  void deny_consent(bool deny);
  std::size_t authorize_requests() const { return server_.count(kAuthorizePath); }

  // The realtime service's stored game-log lines of party members (its HTTP side, on this fake
  // while no party service fake exists): GET /parties/{party}/members/{member}/logs?limit=N
  // answers the newest N lines. A member without seeded lines has three made-up ones.
  void seed_member_log(const std::string& party_id, const std::string& member_user_id, std::vector<std::string> bodies);

  // Developer sign-in: the answer's expires_in, or a scripted answer instead.
  void set_dev_expires_in(std::int64_t seconds);
  void script_dev_login_reply(std::optional<ScriptedReply> reply);
  std::size_t dev_login_requests() const { return server_.count(kDevLoginPath); }

  // Object storage behind pre-signed URLs: PUT keeps the body under its key, GET gives it back
  // (404 for an unknown key). The request log shows whether an Authorization header came along.
  static constexpr const char* kStoragePrefix = "/storage/";
  // A pre-signed URL of `key`; the query stands for the signature the real service adds.
  std::string storage_url(const std::string& key) const;
  // Objects are kept in files of a temporary folder of the fake's own (removed with it), so
  // many large uploads cost disk, not memory.
  void put_object(const std::string& key, std::string bytes);
  // The bytes of an object, read back from its file (for tests of small objects).
  std::optional<std::string> object(const std::string& key) const;
  struct StoredObject {
    std::filesystem::path file;
    std::uint64_t size = 0;
    std::string sha256;  // lowercase hex
  };
  std::optional<StoredObject> object_info(const std::string& key) const;
  // Replaces every storage answer (none: the normal behaviour).
  void script_storage_reply(std::optional<ScriptedReply> reply);
  // Called for each storage upload once its object file is chosen, before its body is read: a
  // test holds one upload open here while others run.
  void on_storage_upload(std::function<void(const std::string& key)> hook);
  // The next storage PUTs get these answers, one each in order; later ones are kept as usual.
  void script_storage_puts(std::vector<ScriptedReply> replies);

  // ---- mod library and iterations (mods.cpp) ----
  // Adds the endpoints below; call before start(). Left out by default so that a test's own
  // catch-all routes on /api/torv/ keep answering.
  void serve_mod_library();
  // GET /api/torv/mods answers {"mods": <this array>, "total": n}. The default library holds a
  // Minecraft mod "gen-mymod" (JARs mymod-v5.jar and mymod-v6.jar), a Bedrock one and one of
  // another game.
  void set_mods_json(std::string mods_array);
  void script_mod_list_reply(std::optional<ScriptedReply> reply);
  // A JAR of a generated mod, served from storage; the download lookup finds it by version and
  // takes the highest version as the latest.
  void add_artifact(const std::string& generation_id, std::int32_t version, const std::string& file_name,
                    std::string bytes);
  // One generation per test-run kind, each of Minecraft `mc_version` with a small JAR v1:
  // "gen-paper" (a Paper plugin), "gen-fabric-server" (Fabric, "SERVER"), "gen-fabric-client"
  // (Fabric, "CLIENT"), "gen-neoforge" (NeoForge, "BOTH") and "gen-other-game" (another game).
  void add_run_kind_mods(const std::string& mc_version);
  // The lookup's answer carries sha256 and file_size; `wrong_sha256` gives a digest of other bytes.
  void set_artifact_digests(bool with_digests, bool wrong_sha256 = false);
  // Runs inside every download lookup before it answers (lets a test change things meanwhile).
  void on_download_lookup(std::function<void()> hook);
  // Replaces the iterate answer (none: a new iteration of the next expected version).
  void script_iterate_reply(std::optional<ScriptedReply> reply);
  // The status answers of one iteration id, in order (the last repeats). An iteration made by
  // the iterate endpoint without a script is processing once, then ready (and its JAR appears).
  void script_iteration_status(const std::string& iteration_id, std::vector<ScriptedReply> replies);
  // A well-formed status answer.
  static std::string iteration_status_body(const std::string& id, const std::string& generation_id, bool ready,
                                           bool failed, const std::optional<std::string>& error = std::nullopt);
  std::size_t iteration_status_requests(const std::string& generation_id, const std::string& iteration_id) const;

  // Experiences, their manifests and receipts (tests/fakes/platform/experiences.hpp).
  FakeExperiences& experiences() { return *experiences_; }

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
  struct Artifact {
    std::int32_t version;
    std::string file_name;
    std::string sha256;
    std::size_t size;
  };
  struct Iteration {
    std::string generation_id;
    std::int32_t expected_version;
    int polls = 0;
  };
  std::string mods_json_;
  std::optional<ScriptedReply> mod_list_reply_;
  std::map<std::string, std::vector<Artifact>> artifacts_;
  bool artifact_digests_ = false;
  bool wrong_sha256_ = false;
  std::function<void()> download_hook_;
  std::optional<ScriptedReply> iterate_reply_;
  std::map<std::string, Iteration> iterations_;
  std::map<std::string, std::vector<ScriptedReply>> status_scripts_;
  std::map<std::string, std::size_t> status_served_;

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
  std::filesystem::path storage_dir_;  // made with the first object
  std::map<std::string, StoredObject> objects_;
  std::uint64_t files_made_ = 0;
  std::function<void(const std::string& key)> upload_hook_;
  void serve_storage();
  // All three with mutex_ held. A new file name is taken for good when it is given out, so two
  // uploads that overlap never share one.
  std::filesystem::path new_object_file();
  std::filesystem::path object_file(const std::string& key);
  void store_object_locked(const std::string& key, std::string_view bytes);
  std::optional<ScriptedReply> next_storage_put();
  void receive_object(const std::string& key, const httplib::ContentReader& reader, httplib::Response& res);
  struct Grant {
    std::string challenge;
    std::string redirect_uri;
  };
  std::map<std::string, Grant> codes_;  // one-time authorization codes
  bool deny_consent_ = false;
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> member_logs_;
  void serve_member_logs();
  void serve_oauth();
  void exchange_code(const httplib::Request& req, httplib::Response& res);
  void issue_tokens(httplib::Response& res);
  std::optional<ScriptedReply> storage_reply_;
  std::vector<ScriptedReply> storage_puts_;
  std::shared_ptr<FakeExperiences> experiences_;
};

}  // namespace torv::fakes
