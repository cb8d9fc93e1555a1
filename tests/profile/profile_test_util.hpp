/*
 * Lets profile tests drive a test app through its commands and its database, turning replies into
 * parsed JSON and reporting a failed reply or statement as a test failure.
 */
#pragma once
// Small helpers shared by the profile tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "core/state/db.hpp"
#include "tests/support/test_app.hpp"

namespace torv::testing {

// The JSON of an "ok:<json>" reply; fails the test on an error reply.
inline nlohmann::ordered_json ok_json(const std::string& reply) {
  EXPECT_EQ(reply.rfind("ok:", 0), 0u) << reply;
  // The expectation above does not end the function, so an error reply is caught again here and
  // gives null instead of being parsed.
  if (reply.rfind("ok:", 0) != 0) return nullptr;
  return nlohmann::ordered_json::parse(reply.substr(3));
}

inline std::string args(const nlohmann::json& j) { return j.dump(); }

inline nlohmann::ordered_json create(TestApp& app, const std::string& name, const std::string& version = "1.20.1",
                                     const nlohmann::json& extra = nlohmann::json::object()) {
  nlohmann::json a = {{"name", name}, {"mcVersion", version}};
  // Keys in extra replace the defaults of the same name.
  a.update(extra);
  return ok_json(app.call("create_profile", a.dump()));
}

// A failed statement ends only this helper; the calling test runs on.
inline void exec_sql(TestApp& app, const std::string& sql) {
  auto r = app.state().db->with([&](state::Connection& c) { return c.execute_batch(sql); });
  ASSERT_TRUE(r) << r.error().display();
}

inline std::size_t count_events(TestApp& app, const char* name = "profiles-changed") {
  return app.events().named(name).size();
}

}  // namespace torv::testing
