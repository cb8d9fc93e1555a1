#pragma once
// The fakes of a mod test run: the platform with its mod library (one generation per run kind,
// tests/fakes/platform) and its world API, the mod-loader services and the catalogue (the Fabric
// API), and LaunchWorld's game version, Java runtime and sign-in chain; the player is signed in
// to the platform.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/auth/quillory.hpp"
#include "core/secrets/secret_store.hpp"
#include "core/state/db.hpp"
#include "tests/fakes/loaders/fake_loaders.hpp"
#include "tests/fakes/modrinth/fake_modrinth.hpp"
#include "tests/fakes/platform/fake_platform.hpp"
#include "tests/fakes/platform/worlds.hpp"
#include "tests/launch_e2e/launch_fixture.hpp"

namespace torv::testing {

class ModRunFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform.serve_mod_library();
    platform.add_run_kind_mods("torv-fake-1.0");
    worlds = std::make_unique<fakes::FakeWorlds>(platform);
    platform.start();
    world = std::make_unique<LaunchWorld>([&](app::AppConfig& c) {
      c.api_base_url = platform.base_url();
      c.hosts.platform_api_url = platform.base_url();
      c.hosts.fabric_meta_url = loaders.fabric_meta_url();
      c.hosts.fabric_maven_url = loaders.fabric_maven_url();
      c.hosts.neoforge_maven_url = loaders.neoforge_maven_url();
      c.hosts.paper_api_url = loaders.paper_api_url();
      c.hosts.modrinth_api_url = catalogue.api_url();
    });
    sign_in();
  }

  app::AppState& state() { return world->state(); }
  runtime::RecordingEventSink& events() { return world->events(); }
  template <class F>
  auto db(F&& f) {
    return state().db->with(std::forward<F>(f));
  }
  void sign_in() {
    auth::QuilloryAccount a{"user-1",   "ann@example.test", "Ann",
                            "access-1", std::nullopt,       runtime::system_clock().unix_seconds() + 3600};
    ASSERT_TRUE(db([&](state::Connection& c) { return auth::save_quillory_account(c, *state().secrets, a); }));
  }
  void sign_out() {
    ASSERT_TRUE(db([](state::Connection& c) { return auth::delete_quillory_account(c); }));
  }
  // An instance row of the generation, its folder with the client mods folder.
  std::filesystem::path add_instance(const std::string& id, const std::string& generation, std::int32_t version,
                                     const std::optional<std::string>& mod_side, const std::string& loader = "fabric") {
    auto dir = world->app->data_dir() / "instances" / id;
    std::filesystem::create_directories(dir / ".minecraft" / "mods");
    EXPECT_TRUE(db([&](state::Connection& c) {
      return c.execute(
          "INSERT INTO instance (id, name, generation_id, mod_version, mc_version, loader, mod_name, mod_side, "
          "instance_dir) VALUES (?1, 'Test', ?2, ?3, 'torv-fake-1.0', ?4, 'Mod', ?5, ?6)",
          id, generation, version, loader, mod_side, dir.string());
    }));
    return dir;
  }
  std::optional<instance::InstanceRecord> instance_row(const std::string& id) {
    auto rows = db([](state::Connection& c) { return instance::list_instance_rows(c); });
    if (rows)
      for (auto& r : *rows)
        if (r.id == id) return r;
    return std::nullopt;
  }
  run::InstanceStatus status_of(const std::string& id) {
    auto row = instance_row(id);
    return row ? row->status : run::InstanceStatus::Error;
  }

  fakes::FakePlatform platform;
  std::unique_ptr<fakes::FakeWorlds> worlds;
  fakes::FakeLoaders loaders;
  fakes::FakeModrinth catalogue;
  std::unique_ptr<LaunchWorld> world;
};

}  // namespace torv::testing
