// The settings commands through the command table, as the page calls them.
#include <gtest/gtest.h>

#include "app/src/app_state.hpp"
#include "app/src/commands/registry.hpp"
#include "app/src/config.hpp"
#include "app/src/wiring/open_state.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "core/state/db.hpp"
#include "tests/support/temp_dir.hpp"

using namespace torv;
using namespace torv::app;
using torv::testing::TempDir;

namespace {

// Every test opens an application state on a temporary folder, sends it commands by name with JSON
// argument text, and compares the whole answer as one string. `call` folds success and failure
// into that string behind an ok: or err: prefix, so a single comparison covers both outcomes. The
// members are initialised in the order they are declared, so the folder, runtime and sink must
// stay above the state that is built from them.
struct SettingsCommands : ::testing::Test {
  TempDir tmp;
  runtime::Runtime rt{2, 1};
  runtime::RecordingEventSink sink;
  std::shared_ptr<AppState> state = make_state(nullptr);

  std::shared_ptr<AppState> make_state(std::shared_ptr<state::Database> db) {
    AppConfig config;
    config.api_base_url = "http://127.0.0.1:9/platform";
    config.dev_mode = true;
    auto s = open_app_state(tmp.path(), config, rt, sink, std::move(db));
    // This throws because ASSERT macros cannot be used in a function that returns a value. The
    // fixture also calls it while its members are being built, and gtest reports the exception as
    // a failed test.
    if (!s) throw std::runtime_error(s.error().display());
    return *s;
  }
  // The text after ok: is JSON, so a stored string comes back in quotes and a missing value as
  // null. With `on` left null the command runs on the fixture's own state.
  std::string call(const std::string& name, const std::string& args, AppState* on = nullptr) {
    auto r = commands::invoke_sync(on ? *on : *state, name, args);
    return r ? "ok:" + *r : "err:" + r.error();
  }
};

}  // namespace

TEST_F(SettingsCommands, ReadAndWriteThroughTheTable) {
  struct Step {
    const char* name;
    const char* args;
    const char* answer;
  };
  // The rows share one state and depend on their order: the staging row only reads back what the
  // row before it wrote. An unset key answers with its default (16 for the downloads) or null,
  // while a stored empty string stays an empty string. Keys are case-sensitive, so writing Theme
  // leaves theme at system.
  const Step steps[] = {
      {"get_setting", R"({"key":"theme"})", R"(ok:"system")"},
      {"get_setting", R"({"key":"max_concurrent_downloads"})", R"(ok:"16")"},
      {"get_setting", R"({"key":"update_channel"})", "ok:null"},
      {"set_setting", R"({"key":"update_channel","value":"staging"})", "ok:null"},
      {"get_setting", R"({"key":"update_channel"})", R"(ok:"staging")"},
      {"set_setting", R"({"key":"no_reader","value":""})", "ok:null"},
      {"get_setting", R"({"key":"no_reader"})", R"(ok:"")"},
      {"set_setting", R"({"key":"Theme","value":"dark"})", "ok:null"},
      {"get_setting", R"({"key":"theme"})", R"(ok:"system")"},
      {"get_setting", "{}",
       "err:invalid args `key` for command `get_setting`: command get_setting missing required key key"},
      {"set_setting", R"({"key":"theme"})",
       "err:invalid args `value` for command `set_setting`: command set_setting missing required key value"},
      {"set_setting", R"({"key":"theme","value":8})",
       "err:invalid args `value` for command `set_setting`: invalid type: integer `8`, expected a string"},
      {"get_setting", R"({"key":null})",
       "err:invalid args `key` for command `get_setting`: invalid type: null, expected a string"},
      // The rejected write above stored nothing.
      {"get_setting", R"({"key":"theme"})", R"(ok:"system")"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.name) + " " + s.args);
    EXPECT_EQ(call(s.name, s.args), s.answer);
  }
  // The value is in the table that every other reader uses.
  auto stored = state->db->with([](state::Connection& c) {
    // This reads the column itself, so the expected text is plain staging without the JSON quotes
    // that `call` shows.
    return c.query_one<std::string>("SELECT value FROM setting WHERE key = 'update_channel'");
  });
  EXPECT_EQ(stored.value(), "staging");
}

TEST_F(SettingsCommands, AppConfigAnswersWithoutTheDatabase) {
  auto conn = state::Connection::open_in_memory();  // no tables at all
  ASSERT_TRUE(conn);
  // Opening a state on a handed-in database does not create the tables, which is why both settings
  // commands below fail while the configuration command still answers.
  auto broken = make_state(std::make_shared<state::Database>(std::move(*conn)));
  EXPECT_EQ(call("get_setting", R"({"key":"theme"})", broken.get()), "err:Database error: no such table: setting");
  EXPECT_EQ(call("set_setting", R"({"key":"theme","value":"x"})", broken.get()),
            "err:Database error: no such table: setting");
  // The data folder is the one this run opened (an override from the environment included), not a default.
  EXPECT_EQ(call("get_app_config", "{}", broken.get()),
            R"(ok:{"buildloft_url":"http://127.0.0.1:9/platform","dev_mode":true,"version":")" TORV_PROGRAM_VERSION
            R"(","data_dir":)" +
                json::write(json::Value::string(tmp.path().string())) + "}");
}
