#pragma once
// A web site that publishes experience manifests over HTTPS (the test CA's certificate): each
// manifest at a path of its own, its files under /files/. Published manifests may be added
// before or after start (their download URLs are written when asked for). Misbehaviour
// (redirects, oversize or trickling bodies, errors) is set with server().reply() before start.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fakes/kit/fake_server.hpp"
#include "tests/fakes/platform/experiences.hpp"

namespace torv::fakes {

class FakeWebExperience {
 public:
  FakeWebExperience() : server_(FakeServer::Scheme::Https) {}
  // Stops serving before the members its handlers read are gone.
  ~FakeWebExperience() { server_.stop(); }
  void start();
  FakeServer& server() { return server_; }
  std::string url(const std::string& path) const { return server_.url(path); }

  struct Manifest {
    std::string slug;
    std::string revision;
    std::vector<FakeExperienceFile> files;
    std::string loader = "fabric";
    std::string mc_version = "torv-fake-1.0";
  };
  // Serves a manifest (format 1) at `path`, its files here.
  void publish(const std::string& path, Manifest manifest);
  // Requests for files (not manifests) so far.
  std::size_t file_requests() const;

  static constexpr const char* kFilesPrefix = "/files/";

 private:
  std::string manifest_json(const Manifest& m) const;

  FakeServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, Manifest> manifests_;
  std::map<std::string, std::string> files_;
};

}  // namespace torv::fakes
