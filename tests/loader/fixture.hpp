#pragma once
// The loader fakes, a cache folder, a downloader and hosts pointing at the fakes; and a capture
// of the log lines.

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "core/download/manager.hpp"
#include "core/net/hosts.hpp"
#include "core/net/http_client.hpp"
#include "tests/fakes/loaders/fake_loaders.hpp"
#include "tests/fakes/modrinth/fake_modrinth.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace torv::loader_test {

namespace fs = std::filesystem;

using testing::LogCapture;

struct LoaderFixture : ::testing::Test {
  fakes::FakeLoaders fake;
  // The catalogue, where the Fabric loader finds the Fabric API.
  fakes::FakeModrinth catalogue;
  testing::TempDir data;
  fs::path cache = data / "cache";
  fs::path game_dir = data / "profiles/p/.minecraft";
  net::HttpClient client{net::HttpClientOptions{"torv-test", ""}};
  download::DownloadManager downloads{client,
                                      download::DownloadTimings{std::chrono::milliseconds(1), std::chrono::seconds(5)}};
  net::Hosts hosts = make_hosts(fake, catalogue);
  std::string mc = fake.options().mc_version;

  static net::Hosts make_hosts(const fakes::FakeLoaders& f, const fakes::FakeModrinth& m) {
    net::Hosts h = net::Hosts::defaults();
    h.fabric_meta_url = f.fabric_meta_url();
    h.fabric_maven_url = f.fabric_maven_url();
    h.neoforge_maven_url = f.neoforge_maven_url();
    h.forge_promotions_url = f.forge_promotions_url();
    h.forge_maven_url = f.forge_maven_url();
    h.paper_api_url = f.paper_api_url();
    h.modrinth_api_url = m.api_url();
    return h;
  }

  // Pooled keep-alive connections would hold the fake's shutdown for its idle timeout.
  void TearDown() override { download::detail::drop_connections(); }
};

// A host that refuses connections.
inline constexpr const char* kUnreachable = "http://127.0.0.1:1";

}  // namespace torv::loader_test
