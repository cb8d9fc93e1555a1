#pragma once
// A fresh data directory with every outside service faked on loopback: the game version (its
// client is the fake game of tests/fixtures/java when built), a Java runtime whose bin/java runs
// the machine's JDK, and the Microsoft sign-in chain.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/src/wiring/services.hpp"
#include "core/run/registry.hpp"
#include "tests/fakes/adoptium/fake_adoptium.hpp"
#include "tests/fakes/microsoft/fake_microsoft.hpp"
#include "tests/fakes/mojang/fake_mojang.hpp"
#include "tests/support/java_fixtures.hpp"
#include "tests/support/test_app.hpp"

namespace torv::testing {

inline fakes::FakeVersionOptions fake_game_version() {
  fakes::FakeVersionOptions o;
  if (auto fx = java_fixtures()) {
    o.game_client_jar = fx->client_jar().string();
    o.game_library_jar = fx->library_jar().string();
  }
  return o;
}

struct LaunchWorld {
  fakes::FakeMojang mojang{fake_game_version()};
  fakes::FakeAdoptium adoptium;
  fakes::FakeMicrosoft microsoft;
  std::unique_ptr<TestApp> app;

  // `more_hosts` points further hosts at fakes of the test's own.
  explicit LaunchWorld(const std::function<void(app::AppConfig&)>& more_hosts = {}) {
    adoptium.start();
    microsoft.start();
    app = std::make_unique<TestApp>([&](app::AppConfig& c) {
      c.hosts.version_manifest_url = mojang.manifest_url();
      c.hosts.resources_url = mojang.resources_url();
      c.hosts.adoptium_url = adoptium.base_url();
      c.hosts.ms_login_url = c.hosts.xbox_user_auth_url = c.hosts.xsts_auth_url = c.hosts.mc_services_url =
          microsoft.base_url();
      c.hosts.ms_client_id = "torv-test-client";
      // The preflight probes these; any answer counts as reachable.
      c.hosts.neoforge_maven_url = c.hosts.paper_api_url = mojang.server().base_url();
      if (more_hosts) more_hosts(c);
    });
  }

  app::AppState& state() { return app->state(); }
  runtime::RecordingEventSink& events() { return app->events(); }

  // Creates a profile of the fake version; returns its id.
  std::string create_profile(const std::string& name = "Test", const std::string& loader = "vanilla") {
    auto r = app->call("create_profile",
                       nlohmann::json{{"name", name}, {"mcVersion", mojang.version_id()}, {"loader", loader}}.dump());
    EXPECT_EQ(r.rfind("ok:", 0), 0u) << r;
    return nlohmann::json::parse(r.substr(3)).at("id").get<std::string>();
  }
  void add_offline_account(const std::string& name = "Steve") {
    auto r = app->call("add_offline_minecraft_account", nlohmann::json{{"username", name}}.dump());
    ASSERT_EQ(r.rfind("ok:", 0), 0u) << r;
  }
  void set_overrides(const std::string& id, const nlohmann::json& overrides) {
    auto r = app->call("update_profile_settings", nlohmann::json{{"profileId", id}, {"overrides", overrides}}.dump());
    ASSERT_EQ(r.rfind("ok:", 0), 0u) << r;
  }
  std::filesystem::path game_dir(const std::string& id) {
    auto r = app->call("list_profiles");
    for (const auto& p : nlohmann::json::parse(r.substr(3)))
      if (p.at("id") == id) return p.at("game_dir").get<std::string>();
    return {};
  }

  // The `step` of every launch-progress event, in order.
  std::vector<std::string> progress_steps() {
    std::vector<std::string> out;
    for (const auto& e : events().named("launch-progress")) out.push_back(nlohmann::json::parse(e.payload).at("step"));
    return out;
  }
  std::vector<std::string> progress_details() {
    std::vector<std::string> out;
    for (const auto& e : events().named("launch-progress"))
      out.push_back(nlohmann::json::parse(e.payload).at("detail"));
    return out;
  }
  std::vector<std::string> analytics_names() {
    std::vector<std::string> out;
    while (auto e = state().telemetry.queue->try_pop()) out.push_back(e->name);
    return out;
  }

  // Waits until `pred` holds (the watcher works on its own task).
  template <class Pred>
  static bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
  }
};

}  // namespace torv::testing
