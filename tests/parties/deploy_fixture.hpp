#pragma once
// A whole application state signed in to the fake platform as a party's leader or member, with
// helpers to make setups, read the state row and look inside bundles.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/auth/quillory.hpp"
#include "core/parties/db.hpp"
#include "core/parties/deploy/bundle.hpp"
#include "tests/fakes/platform/fake_platform.hpp"
#include "tests/fakes/platform/parties.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_app.hpp"

namespace torv::testing {

inline const fakes::PlatformUser kLeader{"user-1", "lead"};
inline const fakes::PlatformUser kMember{"user-2", "mate"};

inline void write_file(const std::filesystem::path& p, const std::string& content = "x") {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every regular file under `root`, as sorted relative paths.
inline std::vector<std::string> files_under(const std::filesystem::path& root) {
  std::vector<std::string> out;
  if (!std::filesystem::exists(root)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(e.path().lexically_relative(root).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

struct DeployApp {
  fakes::FakePlatform& platform;
  std::unique_ptr<TestApp> app;
  std::string token;

  DeployApp(fakes::FakePlatform& p, const fakes::PlatformUser& who, const std::string& access_token,
            const std::string& party_ws_url = "")
      : platform(p), token(access_token) {
    app = std::make_unique<TestApp>([&](app::AppConfig& c) {
      c.api_base_url = platform.base_url();
      if (!party_ws_url.empty()) c.party_ws_url = party_ws_url;
    });
    auth::QuilloryAccount a{who.id, who.handle + "@example.test", std::nullopt, token, std::nullopt, 4'000'000'000};
    EXPECT_TRUE(app->state().db->with(
        [&](state::Connection& c) { return auth::save_quillory_account(c, *app->state().secrets, a); }));
  }
  std::string call(const std::string& name, const std::string& args = "{}") { return app->call(name, args); }
  nlohmann::ordered_json ok(const std::string& name, const std::string& args = "{}") {
    std::string r = call(name, args);
    EXPECT_EQ(r.substr(0, 3), "ok:") << r;
    return nlohmann::ordered_json::parse(r.substr(3), nullptr, false);
  }
  template <class F>
  auto sql(F&& f) {
    return app->state().db->with(std::forward<F>(f));
  }
  // The party's state row as "kind|instance_id|profile_id|deployment_id|sequence|zip_sha256|status", or "".
  std::string state_row(const std::string& party_id) {
    auto row = sql([&](state::Connection& c) {
      return c.query_optional<std::string>(
          "SELECT kind || '|' || IFNULL(instance_id, '-') || '|' || IFNULL(profile_id, '-') || '|' || deployment_id "
          "|| '|' || sequence || '|' || zip_sha256 || '|' || status FROM party_deployment_state WHERE party_id = ?1",
          party_id);
    });
    return row && *row ? **row : "";
  }
  // The stage names of the "party-deploy-progress" events so far.
  std::vector<std::string> stages() {
    std::vector<std::string> out;
    for (const auto& e : app->events().named("party-deploy-progress"))
      out.push_back(nlohmann::json::parse(e.payload)["stage"]["stage"]);
    return out;
  }
  const std::filesystem::path& data_dir() const { return app->data_dir(); }
};

// The entries of a zip held in memory, as files_under lists them after unpacking.
inline std::vector<std::string> zip_entries(const std::string& bytes, std::filesystem::path* unpacked_to = nullptr) {
  static TempDir scratch;
  static int n = 0;
  const auto zip = scratch / ("z" + std::to_string(++n) + ".zip");
  const auto out = scratch / ("u" + std::to_string(n));
  write_file(zip, bytes);
  EXPECT_TRUE(parties::unzip_bundle(zip, out));
  if (unpacked_to) *unpacked_to = out;
  return files_under(out);
}

}  // namespace torv::testing
