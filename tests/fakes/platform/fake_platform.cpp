/*
 * Answers sign-in, token, member-log and object-storage requests from state held in memory and in
 * a temporary folder. The constructor registers the routes; the handlers and the test-facing
 * setters then meet in the fields guarded by mutex_. A sign-in runs from the authorization page,
 * which records a one-time grant, to exchange_code, which spends it, and on to issue_tokens, which
 * the refresh grant uses as well. Uploaded bytes go to a file of their own first and become
 * visible under their key only when the body is complete. Where a scripted answer is set, it is
 * looked at before the normal behaviour and leaves tokens and objects untouched.
 */
#include "tests/fakes/platform/fake_platform.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "core/download/checksum.hpp"
#include "core/net/http_client.hpp"
#include "core/util/base64url.hpp"
#include "core/util/hex.hpp"
#include "tests/fakes/platform/experiences.hpp"
#include "tests/fakes/platform/users.hpp"

namespace torv::fakes {

namespace {
// Fills in status, headers and body at once, without waiting, so handlers may call it with mutex_
// held.
void apply(const ScriptedReply& r, httplib::Response& res) {
  res.status = r.status;
  for (const auto& [k, v] : r.headers) res.set_header(k, v);
  res.set_content(r.body, r.content_type);
}

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string sha256_hex(std::string_view bytes) {
  download::ChecksumHasher h(download::HashAlgorithm::sha256);
  h.update(bytes);
  return std::move(h).finish();
}
}  // namespace

// The payload is encoded without being parsed, so a test can also pass malformed JSON. The third
// part is fixed text and verifies under no key.
std::string FakePlatform::make_jwt(const std::string& payload_json) {
  return util::encode_base64url_no_pad(R"({"alg":"HS256","typ":"JWT"})") + "." +
         util::encode_base64url_no_pad(payload_json) + "." + util::encode_base64url_no_pad("not-a-signature");
}

std::string FakePlatform::make_access_token(const std::string& sub, std::int64_t exp,
                                            const std::optional<std::string>& email,
                                            const std::optional<std::string>& display_name) {
  // `exp` is in seconds since the Unix epoch and is not checked, so a past value makes an expired
  // token.
  nlohmann::ordered_json p = {{"sub", sub}, {"exp", exp}};
  if (email) p["email"] = *email;
  if (display_name) p["display_name"] = *display_name;
  return make_jwt(p.dump());
}

// The server stops first because its handlers capture `this` and read files from the folder
// removed below. The error_code overload keeps a failed removal from throwing out of the
// destructor.
FakePlatform::~FakePlatform() {
  server_.stop();
  forget_platform_users(*this);
  std::error_code ec;
  std::filesystem::remove_all(storage_dir_, ec);
}

FakePlatform::FakePlatform(FakeServer::Scheme scheme) : server_(scheme) {
  serve_analytics();
  serve_storage();
  server_.on("POST", kTokenPath, [this](const httplib::Request& req, httplib::Response& res) {
    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(mutex_);
      delay = token_delay_;
    }
    // The sleep happens without the lock, so other requests and the test's own setters are not
    // held up by a delayed answer.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    std::lock_guard lock(mutex_);
    // Checked before the grant is looked at: a scripted answer spends neither a refresh token nor
    // an authorization code.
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
    // Spent even when the identity does not rotate refresh tokens; the answer then carries no
    // replacement and the client has none left.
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
    // With exceptions turned off, malformed JSON gives a discarded value, which is not an object
    // and so gets the same 400. Sending both email and username fails on the size check.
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
    // The counter is shared with issue_tokens, so a developer sign-in after one refresh hands out
    // "dev-access-2".
    ++issued_;
    // The token is registered with its user before the answer leaves, so the client's next request
    // can already be matched to it.
    add_platform_user(*this, "dev-access-" + std::to_string(issued_), PlatformUser{"dev_" + name, name});
    nlohmann::ordered_json answer = {{"access_token", "dev-access-" + std::to_string(issued_)},
                                     {"expires_in", dev_expires_in_},
                                     {"user_id", "dev_" + name},
                                     {"email", email},
                                     {"handle", name}};
    res.set_content(answer.dump(), "application/json");
  });
  // A shared_ptr takes its deleter here, where the type is complete; the header can therefore do
  // with a forward declaration.
  experiences_ = std::make_shared<FakeExperiences>(*this);
}

namespace {
void oauth_error(httplib::Response& res, const char* error, const char* description) {
  res.status = 400;
  res.set_content(nlohmann::json{{"error", error}, {"error_description", description}}.dump(), "application/json");
}

// The PKCE S256 transform: base64url without padding over the 32 raw digest bytes, not over their
// hex form, which gives 43 characters.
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
    // Matched against the whole URI, so "localhost", another path or an added query is refused.
    static const std::regex loopback_callback(R"(http://127\.0\.0\.1:[0-9]{1,5}/callback)");
    const std::string redirect_uri = req.get_param_value("redirect_uri");
    if (req.get_param_value("response_type") != "code" || req.get_param_value("client_id") != kClientId ||
        !std::regex_match(redirect_uri, loopback_callback) || req.get_param_value("code_challenge").empty() ||
        req.get_param_value("code_challenge_method") != "S256") {
      // Answered directly and not by redirect, since the redirect URI may be the very part that
      // was refused.
      oauth_error(res, "invalid_request", "client id, redirect URI or PKCE parameters not accepted");
      return;
    }
    std::string query;
    std::lock_guard lock(mutex_);
    if (deny_consent_) {
      query = "error=access_denied";
    } else {
      const std::string code = "code-" + util::to_hex(util::random_bytes(12));
      // The challenge and redirect URI are kept with the code because the token request must prove
      // both again in exchange_code.
      codes_[code] = Grant{req.get_param_value("code_challenge"), redirect_uri};
      query = "code=" + code;
    }
    // Sent back after consent and refusal alike. The parameter was decoded on arrival, so it is
    // encoded again: a state of "a&b" would otherwise break into two parameters.
    if (req.has_param("state")) query += "&state=" + net::url_encode_component(req.get_param_value("state"));
    res.status = 302;
    res.set_header("Location", redirect_uri + "?" + query);
  });
}

// The authorization-code grant: the code works once, with its verifier and redirect URI.
void FakePlatform::exchange_code(const httplib::Request& req, httplib::Response& res) {
  // Runs inside the token route with mutex_ already held; locking it again here would deadlock.
  auto it = codes_.find(req.get_param_value("code"));
  if (it == codes_.end()) return oauth_error(res, "invalid_grant", "authorization code is spent or unknown");
  // Copied because the erase destroys the stored grant. Erasing before the checks means that an
  // attempt with a wrong client, URI or verifier also uses up the code.
  const Grant grant = it->second;
  codes_.erase(it);
  if (req.get_param_value("client_id") != kClientId) return oauth_error(res, "invalid_client", "unknown client");
  if (req.get_param_value("redirect_uri") != grant.redirect_uri)
    return oauth_error(res, "invalid_grant", "redirect URI differs from the authorization request");
  if (s256(req.get_param_value("code_verifier")) != grant.challenge)
    return oauth_error(res, "invalid_grant", "code verifier does not match the challenge");
  issue_tokens(res);
}

// Needs mutex_ held by the caller. `exp` and `expires_in` come from the same lifetime, so they
// agree; a lifetime of -60 yields a token that expired a minute ago.
void FakePlatform::issue_tokens(httplib::Response& res) {
  ++issued_;
  last_access_ =
      make_access_token(identity_.sub, now_seconds() + identity_.lifetime, identity_.email, identity_.display_name);
  nlohmann::ordered_json body = {
      {"access_token", last_access_}, {"token_type", "Bearer"}, {"expires_in", identity_.lifetime}};
  // Without rotation the field is left out of the answer and last_refresh_ keeps its earlier
  // value.
  if (identity_.rotate_refresh_token) {
    last_refresh_ = "platform-refresh-" + std::to_string(issued_);
    refresh_tokens_.insert(last_refresh_);
    body["refresh_token"] = last_refresh_;
  }
  res.set_content(body.dump(), "application/json");
}

void FakePlatform::serve_member_logs() {
  // This pattern is only a coarse filter; the stricter one below decides on the undecoded path.
  server_.on("GET", "^/parties/.+/members/.+/logs", [this](const httplib::Request& req, httplib::Response& res) {
    // The ids are read from the raw path: an encoded "/" inside one must not split it.
    static const std::regex path(R"(/parties/([^/]+)/members/([^/]+)/logs)");
    const std::string raw = req.target.substr(0, req.target.find('?'));
    std::smatch m;
    if (!std::regex_match(raw, m, path)) {
      res.status = 404;
      return;
    }
    // Decoded only after the split: "/parties/a%2Fb/members/m/logs" gives party "a/b". The false
    // argument leaves a "+" as it is.
    const std::string party = httplib::detail::decode_url(m[1], false);
    const std::string member = httplib::detail::decode_url(m[2], false);
    std::vector<std::string> bodies;
    {
      // The lines are copied out so that the answer is built without holding the lock.
      std::lock_guard lock(mutex_);
      auto it = member_logs_.find({party, member});
      if (it != member_logs_.end()) bodies = it->second;
    }
    // A member seeded with an empty list also ends up here and gets the made-up lines.
    if (bodies.empty())
      bodies = {"[Render thread/INFO]: Setting user: " + member, "[Render thread/INFO]: Loading world",
                "[Server thread/INFO]: " + member + " joined the game"};
    const std::size_t limit = req.has_param("limit") ? std::stoul(req.get_param_value("limit")) : std::size_t{500};
    // Skips the oldest lines: three lines with limit=2 start at index 1. A limit of 0 gives an
    // empty array, and one above the line count gives everything.
    const std::size_t first = bodies.size() > limit ? bodies.size() - limit : 0;
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    // Ids count from the start of the full log, not of the page, so a line keeps its id under
    // another limit. Times rise by one millisecond a line, and instance_id alternates between a
    // value and null so that readers meet both.
    for (std::size_t i = first; i < bodies.size(); ++i)
      lines.push_back({{"id", i + 1},
                       {"user_id", member},
                       {"display_name", member},
                       {"body", bodies[i]},
                       {"recv_at", 1'765'000'000'000 + static_cast<std::int64_t>(i)},
                       {"instance_id", i % 2 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json("inst-1")}});
    // `total` counts the whole log, including lines the limit left out.
    res.set_content(nlohmann::ordered_json{{"lines", lines}, {"total", bodies.size()}}.dump(), "application/json");
  });
}

void FakePlatform::seed_member_log(const std::string& party_id, const std::string& member_user_id,
                                   std::vector<std::string> bodies) {
  std::lock_guard lock(mutex_);
  // Replaces lines seeded earlier for the same member; nothing is appended.
  member_logs_[{party_id, member_user_id}] = std::move(bodies);
}

void FakePlatform::deny_consent(bool deny) {
  std::lock_guard lock(mutex_);
  deny_consent_ = deny;
}

// Affects tokens issued from now on; those already handed out keep their claims.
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
  // The query is the same for every key. The storage routes match on the path alone, so it plays
  // no part in finding the object.
  return server_.url(kStoragePrefix + key) + "?X-Signature=secret-signature&X-Expires=600";
}

void FakePlatform::put_object(const std::string& key, std::string bytes) {
  std::lock_guard lock(mutex_);
  store_object_locked(key, bytes);
}

// Needs mutex_ held. An existing key has its file rewritten in place, unlike an upload, which gets
// a new one. The temporary stream closes at the end of its statement, so the bytes are flushed
// before the record is stored.
void FakePlatform::store_object_locked(const std::string& key, std::string_view bytes) {
  const std::filesystem::path file = object_file(key);
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  objects_[key] = StoredObject{file, bytes.size(), sha256_hex(bytes)};
}

std::optional<std::string> FakePlatform::object(const std::string& key) const {
  // object_info takes the lock itself, so it must not be held here.
  auto stored = object_info(key);
  if (!stored) return std::nullopt;
  std::ifstream in(stored->file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::optional<FakePlatform::StoredObject> FakePlatform::object_info(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = objects_.find(key);
  if (it == objects_.end()) return std::nullopt;
  return it->second;
}

std::filesystem::path FakePlatform::new_object_file() {
  // The folder is made on first use, so a fake that stores nothing leaves nothing to remove. An
  // empty TMPDIR counts as unset.
  if (storage_dir_.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/torv-fake-storage.XXXXXX";
    // mkdtemp writes the chosen name over the X's in this buffer, which is why the pattern is a
    // mutable string and is read back afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("fake platform could not make its storage folder");
    storage_dir_ = pattern;
  }
  // The counter only goes up, starting with "object-1"; a failed upload does not give its number
  // back.
  return storage_dir_ / ("object-" + std::to_string(++files_made_));
}

std::filesystem::path FakePlatform::object_file(const std::string& key) {
  // A key holds slashes and may be long: each object gets a plain name of its own instead.
  auto it = objects_.find(key);
  if (it != objects_.end()) return it->second.file;
  return new_object_file();
}

// Objects live in files: a fake that takes many pushes of a large world keeps them on disk, and
// an upload is written as it arrives instead of being gathered in memory first.
void FakePlatform::serve_storage() {
  server_.on_stream("PUT", std::string("^") + kStoragePrefix + ".+",
                    [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
                      // The body is still read and dropped, so the client can finish sending and
                      // no unread bytes are left on the connection.
                      if (auto scripted = next_storage_put()) {
                        (*reader)([](const char*, std::size_t) { return true; });
                        return server_.apply(*scripted, res);
                      }
                      // The key is what follows the prefix: "/storage/a/b.zip" stores "a/b.zip".
                      receive_object(req.path.substr(std::string(kStoragePrefix).size()), *reader, res);
                    });
  server_.on("GET", std::string("^") + kStoragePrefix + ".+",
             [this](const httplib::Request& req, httplib::Response& res) {
               std::optional<ScriptedReply> scripted;
               {
                 std::lock_guard lock(mutex_);
                 scripted = storage_reply_;
               }
               if (scripted) return server_.apply(*scripted, res);
               std::optional<StoredObject> stored;
               // Shared with the content provider below, which runs after this handler has
               // returned and must keep the stream open until then.
               std::shared_ptr<std::ifstream> in;
               {
                 // Opened under the lock: an upload of the same key that ends meanwhile removes
                 // the file this one is read from only once it is open.
                 std::lock_guard lock(mutex_);
                 auto it = objects_.find(req.path.substr(std::string(kStoragePrefix).size()));
                 if (it != objects_.end()) {
                   stored = it->second;
                   in = std::make_shared<std::ifstream>(stored->file, std::ios::binary);
                 }
               }
               if (!stored) {
                 res.status = 404;
                 res.set_content("<Error><Code>NoSuchKey</Code></Error>", "application/xml");
                 return;
               }
               // The provider is called until `size` bytes are sent, at most 64 KiB each time:
               // 100,000 bytes go out as 65,536 and then 34,464. Seeking to the given offset lets
               // a range request start midway. A read that yields nothing returns false, which
               // ends the transfer.
               res.set_content_provider(stored->size, "application/zip",
                                        [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                          char buf[64 * 1024];
                                          in->seekg(static_cast<std::streamoff>(offset));
                                          in->read(buf, static_cast<std::streamsize>(std::min(length, sizeof buf)));
                                          const auto got = static_cast<std::size_t>(in->gcount());
                                          return got > 0 && sink.write(buf, got);
                                        });
             });
}

std::optional<ScriptedReply> FakePlatform::next_storage_put() {
  std::lock_guard lock(mutex_);
  // Queued answers are used up before the standing storage_reply_ is considered. An empty result
  // tells the PUT route to store the body.
  if (!storage_puts_.empty()) {
    ScriptedReply next = storage_puts_.front();
    storage_puts_.erase(storage_puts_.begin());
    return next;
  }
  return storage_reply_;
}

void FakePlatform::receive_object(const std::string& key, const httplib::ContentReader& reader,
                                  httplib::Response& res) {
  // A file of this upload's own, even when the key already has one or another upload of it is
  // arriving: the object takes it once the whole body is in, so a reader sees the old bytes or
  // the new.
  std::filesystem::path file;
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(mutex_);
    file = new_object_file();
    hook = upload_hook_;
  }
  // Called without the lock, on a copy, so the hook may block or call back into this fake while
  // other uploads go on.
  if (hook) hook(key);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  download::ChecksumHasher hash(download::HashAlgorithm::sha256);
  std::uint64_t size = 0;
  // Digest and size are built up chunk by chunk. Returning false after a failed write stops the
  // reading and makes `whole` false.
  const bool whole = reader([&](const char* data, std::size_t n) {
    out.write(data, static_cast<std::streamsize>(n));
    hash.update(std::string_view(data, n));
    size += n;
    return static_cast<bool>(out);
  });
  // Closing flushes what is still buffered, so a failure at that point also shows in the check of
  // `out` below.
  out.close();
  std::error_code ec;
  // A broken upload removes only its own file; an object already stored under the key stays as it
  // was.
  if (!whole || !out) {
    std::filesystem::remove(file, ec);
    res.status = 500;
    return;
  }
  // Locked again only for the swap. When two uploads of a key overlap, the one that finishes last
  // is kept, whichever began first.
  std::lock_guard lock(mutex_);
  auto it = objects_.find(key);
  if (it != objects_.end()) std::filesystem::remove(it->second.file, ec);
  objects_[key] = StoredObject{file, size, std::move(hash).finish()};
  res.status = 200;
}

void FakePlatform::on_storage_upload(std::function<void(const std::string& key)> hook) {
  std::lock_guard lock(mutex_);
  // Uploads that have already copied the earlier hook still run that one.
  upload_hook_ = std::move(hook);
}

void FakePlatform::script_storage_puts(std::vector<ScriptedReply> replies) {
  std::lock_guard lock(mutex_);
  // Replaces the answers still queued, so an empty list clears them.
  storage_puts_ = std::move(replies);
}

void FakePlatform::script_storage_reply(std::optional<ScriptedReply> reply) {
  std::lock_guard lock(mutex_);
  // Applies to uploads and downloads alike, though queued PUT answers go first.
  storage_reply_ = std::move(reply);
}

}  // namespace torv::fakes
