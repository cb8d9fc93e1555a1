/*
 * Serves release documents and packages for two channels, signing the packages by running the
 * minisign tool on files in a temporary folder. Publishing stores a release with its signature in
 * a map, and the handlers look the channel up on each request, so releases can change while the
 * server runs. env() gives the client the matching address, public key and, for HTTPS, the CA
 * file.
 */
#include "tests/fakes/releases/fake_releases.hpp"

#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "core/process/process.hpp"
#include "core/util/base64url.hpp"
#include "tests/fakes/kit/test_tls.hpp"

namespace torv::fakes {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTool = "/usr/bin/minisign";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Both a tool that could not be run and one that exits with failure end in an exception; the
// message carries the tool's stderr when there is a result to read.
void run_tool(const std::vector<std::string>& args) {
  auto r = process::run_capture(kTool, args, std::chrono::seconds(30));
  if (!r || !r->status.success())
    throw std::runtime_error("minisign failed: " + (r ? r->stderr_text : r.error().display()));
}

}  // namespace

bool MinisignSigner::available() { return fs::exists(kTool); }

MinisignSigner::MinisignSigner() {
  static std::atomic<unsigned> counter{0};
  // The process id separates test processes running side by side, and the counter separates
  // signers within one process.
  dir_ = fs::temp_directory_path() / ("torv-minisign-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::create_directories(dir_);
  // Restricted to the owner before the key is made, since -W writes the secret key without a
  // password.
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
  run_tool({"-G", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()});
}

MinisignSigner::~MinisignSigner() {
  std::error_code ec;
  // The error_code form keeps a failed cleanup from throwing out of the destructor.
  fs::remove_all(dir_, ec);
}

std::string MinisignSigner::public_key() const { return util::encode_base64(slurp(dir_ / "key.pub")); }

std::string MinisignSigner::sign(const std::string& bytes, bool legacy) const {
  // Each call reuses the same two file names, so parallel calls would overwrite each other's
  // payload or signature.
  std::lock_guard lock(mutex_);
  const fs::path file = dir_ / "payload", sig = dir_ / "payload.minisig";
  // The temporary stream closes at the end of this statement, so the payload is fully written
  // before the tool reads it.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  std::vector<std::string> args = {"-S", "-s", (dir_ / "key.sec").string(), "-m", file.string(), "-x", sig.string()};
  if (legacy) args.insert(args.begin() + 1, "-l");
  run_tool(args);
  return util::encode_base64(slurp(sig));
}

FakeReleases::FakeReleases(FakeServer::Scheme scheme) : server_(scheme) {
  for (const char* channel : {"stable", "staging"}) serve(channel);
}

void FakeReleases::start() { server_.start(); }

void FakeReleases::serve(const std::string& channel) {
  const std::string prefix = channel == "staging" ? "/staging" : "";
  server_.on("GET", prefix + "/latest.json", [this, channel](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    auto it = releases_.find(channel);
    if (it == releases_.end()) {
      res.status = channel == "staging" ? 404 : 204;
      return;
    }
    const FakeRelease& r = it->second;
    // The signature is set by now, because publish fills it in before storing the release.
    nlohmann::ordered_json entry = {{"url", server_.url("/pkg/" + channel)}, {"signature", *r.signature}};
    nlohmann::ordered_json doc = {{"version", r.version}};
    if (r.notes) doc["notes"] = *r.notes;
    doc["pub_date"] = "2026-12-01T12:00:00Z";
    if (r.platform.empty()) {
      doc["url"] = entry["url"];
      doc["signature"] = entry["signature"];
    } else {
      doc["platforms"] = {{r.platform, entry}};
    }
    res.set_content(doc.dump(), "application/json");
  });
  server_.on("GET", "/pkg/" + channel, [this, channel](const httplib::Request&, httplib::Response& res) {
    std::string body;
    bool with_length = true;
    {
      std::lock_guard lock(mutex_);
      auto it = releases_.find(channel);
      if (it == releases_.end()) {
        res.status = 404;
        return;
      }
      // Copied so that the lock is released before the package is sent, and a later publish cannot
      // change a download in progress.
      body = it->second.package;
      with_length = it->second.with_length;
    }
    if (with_length) {
      res.set_content(body, "application/octet-stream");
      return;
    }
    // The provider runs after this handler has returned, so it shares ownership of the bytes.
    auto shared = std::make_shared<std::string>(std::move(body));
    res.set_chunked_content_provider("application/octet-stream", [shared](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= shared->size()) {
        sink.done();
        return true;
      }
      // Sends at most 64 KiB a call: 150000 bytes go out as 65536, 65536 and 18928, and the next
      // call ends the stream.
      const std::size_t n = std::min<std::size_t>(64 * 1024, shared->size() - offset);
      return sink.write(shared->data() + offset, n);
    });
  });
}

void FakeReleases::publish(const std::string& channel, FakeRelease release) {
  // Signed before mutex_ is taken, so requests need not wait for the tool. A signature already set
  // is kept, even one that does not fit the package.
  if (!release.signature) release.signature = signer_.sign(release.package);
  std::lock_guard lock(mutex_);
  releases_[channel] = std::move(release);
}

void FakeReleases::withdraw(const std::string& channel) {
  std::lock_guard lock(mutex_);
  releases_.erase(channel);
}

std::vector<std::pair<std::string, std::string>> FakeReleases::env() const {
  std::vector<std::pair<std::string, std::string>> out = {{"TORV_RELEASE_BASE_URL", server_.base_url()},
                                                          {"TORV_UPDATE_PUBKEY", signer_.public_key()}};
  if (server_.scheme() == FakeServer::Scheme::Https) out.emplace_back("TORV_EXTRA_CA_FILE", test_tls().ca_file);
  return out;
}

}  // namespace torv::fakes
