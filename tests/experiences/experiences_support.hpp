/*
 * Runs the app under test against a fake platform and gives the suites short ways to read its
 * database, events and folders. SetUp starts the platform and builds the app with the platform's
 * address. The app begins signed out, so a test that needs an account calls sign_in itself.
 * Database lookups go through db, which turns a failed query into an exception.
 */
#pragma once
// The launcher pointed at a fake platform with a signed-in player, for the experience suites.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/src/config.hpp"
#include "core/auth/quillory.hpp"
#include "core/experiences/install.hpp"
#include "core/profile/store.hpp"
#include "core/secrets/secret_store.hpp"
#include "core/state/db.hpp"
#include "tests/auth/quillory_support.hpp"
#include "tests/fakes/platform/experiences.hpp"
#include "tests/fakes/platform/fake_platform.hpp"
#include "tests/support/test_app.hpp"

namespace torv::experience_testing {

struct PlatformApp : ::testing::Test {
  fakes::FakePlatform platform;
  // Declared after platform, so it is destroyed first and the platform outlives the app that talks
  // to it.
  std::unique_ptr<torv::testing::TestApp> app;

  void SetUp() override {
    platform.start();
    app = std::make_unique<torv::testing::TestApp>([&](app::AppConfig& c) { c.api_base_url = platform.base_url(); });
  }
  app::AppState& state() { return app->state(); }
  fakes::FakeExperiences& experiences() { return platform.experiences(); }

  void sign_in() {
    auto account = quillory_testing::make_account("user-1", quillory_testing::unix_now() + 3600, "rt-1", "Ann");
    auto r = state().db->with(
        [&](state::Connection& c) { return auth::save_quillory_account(c, *state().secrets, account); });
    ASSERT_TRUE(r) << r.error().display();
  }

  // The callback returns a Result; its value is handed on, or nothing when the value type is void.
  // An error is thrown because fatal ASSERT macros cannot be used in functions that return a
  // value.
  template <class F>
  auto db(F&& fn) {
    auto r = state().db->with(std::forward<F>(fn));
    if (!r) throw std::runtime_error(r.error().display());
    if constexpr (!std::is_void_v<typename decltype(r)::value_type>) return std::move(*r);
  }
  std::optional<profile::Profile> profile_of(const std::string& experience_id) {
    return db([&](state::Connection& c) { return profile::find_profile_by_experience(c, experience_id); });
  }
  std::optional<experiences::ExperienceInstall> install_row(const std::string& experience_id) {
    return db([&](state::Connection& c) { return experiences::get_experience_install(c, experience_id); });
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (const auto& e : app->events().events()) out.push_back(e.name);
    return out;
  }
  std::vector<std::string> payloads(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& e : app->events().named(name)) out.push_back(e.payload);
    return out;
  }
};

// The files of a folder by name, sorted.
inline std::vector<std::string> files_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  // With the error code, a missing folder gives an empty list instead of an exception, so callers
  // cannot tell it from an empty one. Subfolders are listed too.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace torv::experience_testing
