#pragma once
// The application against the fake catalogue, with helpers for profiles and their mods folders.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "app/src/wiring/services.hpp"
#include "core/download/manager.hpp"
#include "core/mods/changes.hpp"
#include "core/mods/guards.hpp"
#include "core/mods/import.hpp"
#include "core/mods/install.hpp"
#include "core/mods/updates.hpp"
#include "tests/fakes/modrinth/fake_modrinth.hpp"
#include "tests/support/test_app.hpp"

namespace torv::modrinth_test {

namespace fs = std::filesystem;
using nlohmann::json;

struct ModsFixture : ::testing::Test {
  fakes::FakeModrinth catalogue;
  testing::TestApp app{[this](app::AppConfig& c) { c.hosts.modrinth_api_url = catalogue.api_url(); }};

  // A profile by the create command; its id.
  std::string create_profile(const std::string& loader = "fabric", const std::string& name = "Mods") {
    json args = {{"name", name}, {"mcVersion", "torv-fake-1.0"}};
    if (!loader.empty()) args["loader"] = loader;
    std::string r = app.call("create_profile", args.dump());
    if (!r.starts_with("ok:")) throw std::runtime_error(r);
    return json::parse(r.substr(3))["id"].get<std::string>();
  }
  fs::path mods_dir(const std::string& profile_id) const {
    return app.data_dir() / "profiles" / profile_id / ".minecraft" / "mods";
  }
  // The operations' handles, with short download retry waits.
  mods::ModServices services() {
    auto s = app::modrinth_services(app.state());
    s.download_timings = download::DownloadTimings{std::chrono::milliseconds(1), std::chrono::seconds(5)};
    return s;
  }
  // Parses an "ok:<json>" answer (fails the test on "err:").
  static json ok(const std::string& reply) {
    EXPECT_TRUE(reply.starts_with("ok:")) << reply;
    if (!reply.starts_with("ok:")) return json();
    return json::parse(reply.substr(3));
  }

  void TearDown() override { download::detail::drop_connections(); }
};

}  // namespace torv::modrinth_test
