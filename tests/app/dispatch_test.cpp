#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>

#include "app/src/commands/registry.hpp"
#include "core/sync/records.hpp"

using namespace torv;
using namespace torv::app;
using namespace std::chrono_literals;

namespace {

// Commands that exist only in this test binary, covering the argument kinds of the table.
// The real play_profile launches a game; this stand-in has its arguments and echoes them.
const commands::Registration play_cmd("play_profile_test", [](commands::Call& c) -> Result<std::string> {
  // A missing or null key is answered with an "invalid args" error naming the key and the command,
  // with no check needed in the handler.
  auto id = c.arg<std::string>("profileId");
  // An optional argument treats an absent key and an explicit null alike: with worldName null and
  // serverAddress "h:1" the echo is p|-|h:1.
  auto world = c.opt_arg<std::string>("worldName");
  auto server = c.opt_arg<std::string>("serverAddress");
  return id + "|" + world.value_or("-") + "|" + server.value_or("-");
});
const commands::Registration get_setting_cmd("get_setting_test",
                                             [](commands::Call& c) -> Result<std::optional<std::string>> {
                                               // The value is dropped; the call is here so that a
                                               // missing key is refused.
                                               c.arg<std::string>("key");
                                               // An empty optional is answered as JSON null, the
                                               // same text a void command gives.
                                               return std::nullopt;
                                             });
const commands::Registration install_cmd("install_java_test", [](commands::Call& c) -> Result<void> {
  // Only a whole number in range passes: 21 is accepted, while 21.5, -1 and the string "21" are
  // each refused with their own wording.
  c.arg<std::uint32_t>("majorVersion");
  return {};
});
const commands::Registration search_cmd("search_test", [](commands::Call& c) -> Result<std::uint32_t> {
  // The range is checked against the narrow type, so 300 is refused rather than wrapped to 44.
  // Without a limit the answer is 20.
  return c.opt_arg<std::uint8_t>("limit").value_or(20);
});
const commands::Registration lease_cmd("acquire_world_lease_test", [](commands::Call& c) -> Result<std::string> {
  // Reads a whole struct from the object under "args": a missing world_id is an error, while an
  // unknown member such as "extra" is ignored.
  return c.arg<sync::LeaseArgs>("args").world_id;
});
const commands::Registration fails_cmd("fails_test", [](commands::Call&) -> Result<int> {
  // The caller sees the error's display text, which puts "Party error: " before this message.
  return fail(CoreError::party("Unsupported loader in deployment: x"));
});
// Atomic because the test thread sets it while the command polls it on another thread.
std::atomic<bool> release_slow{false};
const commands::Registration slow_cmd("slow_test", [](commands::Call&) -> Result<std::string> {
  while (!release_slow) std::this_thread::sleep_for(1ms);
  return std::string("slow");
});

struct Dispatch : ::testing::Test {
  // The runtime and the sink are declared before the state, which keeps plain pointers to them;
  // members are destroyed in reverse order, so the fixture lets go of the state first.
  runtime::Runtime rt{4, 2};
  runtime::RecordingEventSink sink;
  std::shared_ptr<AppState> state = [this] {
    auto s = std::make_shared<AppState>(net::HttpClient({"t", ""}));
    s->rt = &rt;
    s->events = &sink;
    return s;
  }();
  // Puts success and failure into one string, so a table row can expect either; after "ok:" comes
  // the result as JSON, which is why strings keep their quotes.
  std::string call(const std::string& name, const std::string& args) {
    auto r = commands::invoke_sync(*state, name, args);
    return r ? "ok:" + *r : "err:" + r.error();
  }
};

}  // namespace

TEST_F(Dispatch, DispatchTexts) {
  struct Case {
    const char* name;
    const char* args;
    const char* answer;
  };
  // Names must match exactly: a capital letter, a trailing space or a mere prefix is "not found".
  // The trailing space is kept in the message, hence the two spaces before "not found".
  const Case cases[] = {
      {"play_profile_test", R"({"profileId":"p"})", "ok:\"p|-|-\""},
      {"play_profile_test", R"({"profileId":"p","worldName":null,"serverAddress":"h:1"})", "ok:\"p|-|h:1\""},
      {"Play_profile", "{}", "err:Command Play_profile not found"},
      {"play_profile ", "{}", "err:Command play_profile  not found"},
      {"play", "{}", "err:Command play not found"},
      {"play_profile_test", "{}",
       "err:invalid args `profileId` for command `play_profile_test`: command play_profile_test missing required key "
       "profileId"},
      {"play_profile_test", R"({"profileId":null})",
       "err:invalid args `profileId` for command `play_profile_test`: invalid type: null, expected a string"},
      {"get_setting_test", "{}",
       "err:invalid args `key` for command `get_setting_test`: command get_setting_test missing required key key"},
      {"get_setting_test", R"({"key":"k"})", "ok:null"},
      {"install_java_test", R"({"majorVersion":21})", "ok:null"},
      {"install_java_test", R"({"majorVersion":21.5})",
       "err:invalid args `majorVersion` for command `install_java_test`: invalid type: floating point `21.5`, expected "
       "u32"},
      {"install_java_test", R"({"majorVersion":-1})",
       "err:invalid args `majorVersion` for command `install_java_test`: invalid value: integer `-1`, expected u32"},
      {"install_java_test", R"({"majorVersion":"21"})",
       "err:invalid args `majorVersion` for command `install_java_test`: invalid type: string \"21\", expected u32"},
      {"search_test", "{}", "ok:20"},
      {"search_test", R"({"limit":300})",
       "err:invalid args `limit` for command `search_test`: invalid value: integer `300`, expected u8"},
      {"acquire_world_lease_test", R"({"args":{}})",
       "err:invalid args `args` for command `acquire_world_lease_test`: missing field `world_id`"},
      {"acquire_world_lease_test", R"({"args":{"world_id":"w","extra":1}})", "ok:\"w\""},
      {"fails_test", "{}", "err:Party error: Unsupported loader in deployment: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), c.answer) << c.name << " " << c.args;
}

TEST_F(Dispatch, EveryCallIsItsOwnTaskAndASlowOneDelaysNoOther) {
  // The flag outlives a single run, so it is reset here; otherwise a repeated run in the same
  // process would find it already set and slow_test would not wait.
  release_slow = false;
  // The callbacks hold these promises by reference, so each reply must arrive before the test's
  // scope ends.
  std::promise<commands::Reply> slow, fast;
  commands::dispatch(state, "slow_test", "{}", [&](commands::Reply r) { slow.set_value(r); });
  commands::dispatch(state, "play_profile_test", R"({"profileId":"x"})", [&](commands::Reply r) { fast.set_value(r); });
  auto fast_f = fast.get_future();
  // slow_test is still held at this point, so a dispatcher that ran calls one after another would
  // never get to the fast one.
  ASSERT_EQ(fast_f.wait_for(120s), std::future_status::ready);  // a hang guard
  EXPECT_EQ(*fast_f.get(), "\"x|-|-\"");
  // Must come before waiting for the slow reply, which would otherwise never arrive.
  release_slow = true;
  EXPECT_EQ(*slow.get_future().get(), "\"slow\"");

  std::promise<commands::Reply> missing;
  commands::dispatch(state, "nope_command", "{}", [&](commands::Reply r) { missing.set_value(r); });
  // An unknown name is reported through the callback as well, so a caller that waits for a reply
  // gets one.
  EXPECT_EQ(missing.get_future().get().error(), "Command nope_command not found");
}
