/*
 * Builds the running application that the library tests drive, and gives them helpers to seed and
 * watch its state. SetUp starts the fake platform before it reads the platform's base URL into the
 * configuration, then writes the instance row and the account, and wraps the application's shared
 * state in the local API last. Rows written through add_row land in the database that the
 * application itself reads, so tests can follow its work through row, wait_for, wait_until_idle
 * and the recorded events. scripted_clock stands apart from the fixture and replaces real time
 * with a fixed list of readings.
 */
#pragma once
// A whole application on a fresh data directory, pointed at the fake platform, signed in, with
// one mod instance row; the local API serves the same state.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/src/wiring/services.hpp"
#include "core/auth/quillory.hpp"
#include "core/library/iteration_store.hpp"
#include "core/secrets/secret_store.hpp"
#include "core/state/db.hpp"
#include "tests/fakes/platform/fake_platform.hpp"
#include "tests/support/api_fixture.hpp"
#include "tests/support/test_app.hpp"

namespace torv::testing {

inline const net::Headers kJsonHeader = {{"Content-Type", "application/json"}};

struct LibraryFixture : ::testing::Test {
  fakes::FakePlatform platform;
  std::unique_ptr<TestApp> app;
  std::unique_ptr<ApiFixture> api;
  std::filesystem::path instance_dir;

  void SetUp() override {
    platform.serve_mod_library();
    platform.start();
    app = std::make_unique<TestApp>([&](app::AppConfig& c) {
      c.api_base_url = platform.base_url();
      c.hosts.platform_api_url = platform.base_url();
    });
    auto& s = app->state();
    // At 20 ms a poll, the ten seconds that the wait helpers allow leave room for about 500 polls.
    s.timings.iteration_poll_interval = std::chrono::milliseconds(20);
    instance_dir = app->data_dir() / "instances" / "inst-1";
    add_instance("inst-1", instance_dir);
    sign_in();
    api = std::make_unique<ApiFixture>(app->shared());
  }
  void TearDown() override {
    // The pollers are reached through the application state, so they have to stop while app still
    // exists; the API was built from app->shared() and goes before it too.
    app->state().iterations.pollers->stop_all();
    api.reset();
    app.reset();
  }

  app::AppState& state() { return app->state(); }
  template <class F>
  auto db(F&& f) {
    return state().db->with(std::forward<F>(f));
  }
  void add_instance(const std::string& id, const std::filesystem::path& dir) {
    // A failed ASSERT in a helper leaves only the helper, so the test body goes on after it.
    ASSERT_TRUE(db([&](state::Connection& c) {
      return c.execute(
          "INSERT INTO instance (id, name, generation_id, mod_version, mc_version, loader, mod_name, instance_dir) "
          "VALUES (?1, 'Test', 'gen-mymod', 6, '1.21.1', 'fabric', 'My Mod', ?2)",
          id, dir.string());
    }));
  }
  void sign_in() {
    auto& s = state();
    // The expiry is one hour after the real clock's present time, so it lies ahead whenever the
    // tests run.
    auth::QuilloryAccount a{"user-1",   "ann@example.test", "Ann",
                            "access-1", std::nullopt,       runtime::system_clock().unix_seconds() + 3600};
    ASSERT_TRUE(db([&](state::Connection& c) { return auth::save_quillory_account(c, *s.secrets, a); }));
  }
  void sign_out() {
    ASSERT_TRUE(db([](state::Connection& c) { return auth::delete_quillory_account(c); }));
  }
  void add_row(const std::string& id, library::IterationStatus status, std::int32_t expected = 6,
               const std::string& instance = "inst-1") {
    ASSERT_TRUE(db([&](state::Connection& c) -> Result<void> {
      // Inserting takes no status, so the wanted one is set by a second call, which is skipped
      // when the insert fails.
      TORV_TRY_VOID(
          library::insert_pending_iteration(c, {id, instance, "gen-mymod", 6, expected, std::nullopt, std::nullopt}));
      return library::update_iteration_status(c, id, status, std::nullopt, 1);
    }));
  }
  // A failed query and an absent row both come back as nullopt, so wait_for just tries again on
  // either.
  std::optional<library::PendingIteration> row(const std::string& id) {
    auto r = db([&](state::Connection& c) { return library::get_pending_iteration(c, id); });
    return r ? *r : std::nullopt;
  }
  // Waits (without asserting how long) until the row reaches the status.
  bool wait_for(const std::string& id, library::IterationStatus status) {
    for (int i = 0; i < 1000; ++i) {
      auto r = row(id);
      if (r && r->status == status) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Asks the pollers and not the row, so true tells nothing about the status the row ended in.
  bool wait_until_idle(const std::string& id) {
    for (int i = 0; i < 1000; ++i) {
      if (!state().iterations.pollers->polling(id)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::vector<std::string> status_events() {
    std::vector<std::string> out;
    for (const auto& e : app->events().named("iteration-status")) out.push_back(e.payload);
    return out;
  }
};

// A monotonic clock that reads the given offsets (seconds) in turn; the last one repeats.
inline library::MonotonicNow scripted_clock(std::vector<int> seconds) {
  // Shared by all copies of the returned function, so a copied clock goes on from the same
  // position.
  auto index = std::make_shared<std::atomic<std::size_t>>(0);
  auto base = std::chrono::steady_clock::time_point{};
  return [seconds = std::move(seconds), index, base] {
    // fetch_add gives the position before the increment: {0, 5} reads 0, 5, 5 and so on. The list
    // needs at least one entry, because the last one is what repeats.
    std::size_t i = std::min(index->fetch_add(1), seconds.size() - 1);
    return base + std::chrono::seconds(seconds[i]);
  };
}

}  // namespace torv::testing
