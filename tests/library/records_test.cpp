// Readers and writers of the iteration records.
#include "core/library/records.hpp"

#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "core/library/iterations.hpp"

using namespace torv;
using namespace torv::library;

namespace {

// Runs the two steps apart, text to value and value to record, and marks a failure of the first
// with "not json: ", so a badly written case can't pass for a reader's answer. "ok" says only that
// the record was accepted; the values read are not looked at.
template <class T>
std::string read_message(const std::string& text) {
  auto value = json::parse(text);
  if (!value) return "not json: " + value.error().message;
  auto r = json::read<T>(*value);
  return r ? "ok" : r.error().message;
}

// Members without braces, so that args_with can add more behind them; what it adds must start with
// a comma or be empty.
const char* kArgs = R"("instance_id":"i","generation_id":"g","prior_version":3,"log_tail":"")";
std::string args_with(const std::string& extra) { return std::string("{") + kArgs + extra + "}"; }

// Leaves out ready and failed, which the cases add themselves, and the error message, which may be
// absent.
const char* kStatus = R"("id":"it","generation_id":"g","iteration_number":1,"status":"running","expected_version":2,)"
                      R"("created_at":"a","updated_at":"b")";
std::string status_with(const std::string& extra) { return std::string("{") + kStatus + extra + "}"; }

}  // namespace

// Compares exact texts, so the wording, the quoting and the choice of which problem is reported
// first are all fixed here.
TEST(IterationRecords, ReaderTexts) {
  struct Case {
    std::string what;
    std::string got;
    std::string want;
  };
  // Members are judged as they are met, and missing ones only at the end: the cases with a bad
  // prior_version also lack log_tail, yet the version is what gets reported. An array is read by
  // position, so in [1] the number lands in instance_id, which wants a string. 2147483648 is one
  // past the i32 maximum, and 3.0 is refused although it is a whole number. A repeated member
  // fails even when both values are equal. Null is accepted for crash_summary and job_run_id but
  // not for log_tail.
  const Case cases[] = {
      {"camel case", read_message<RequestIterationArgs>(R"({"instanceId":"i","generationId":"g"})"),
       "missing field `instance_id`"},
      {"first missing in table order", read_message<RequestIterationArgs>(R"({"generation_id":"g"})"),
       "missing field `instance_id`"},
      {"array form", read_message<RequestIterationArgs>("[1]"), "invalid type: integer `1`, expected a string"},
      {"string", read_message<RequestIterationArgs>(R"("x")"),
       "invalid type: string \"x\", expected struct RequestIterationArgs"},
      {"unknown members skipped", read_message<RequestIterationArgs>(args_with(R"(,"extra":{"a":[1,{"b":null}]})")),
       "ok"},
      {"crash summary null", read_message<RequestIterationArgs>(args_with(R"(,"crash_summary":null)")), "ok"},
      {"crash summary member", read_message<RequestIterationArgs>(args_with(R"(,"crash_summary":{"description":5})")),
       "invalid type: integer `5`, expected a string"},
      {"negative version",
       read_message<RequestIterationArgs>(
           R"({"instance_id":"i","generation_id":"g","prior_version":-1,"log_tail":""})"),
       "ok"},
      {"version too large",
       read_message<RequestIterationArgs>(R"({"instance_id":"i","generation_id":"g","prior_version":2147483648})"),
       "invalid value: integer `2147483648`, expected i32"},
      {"version with fraction",
       read_message<RequestIterationArgs>(R"({"instance_id":"i","generation_id":"g","prior_version":3.0})"),
       "invalid type: floating point `3.0`, expected i32"},
      {"version as string",
       read_message<RequestIterationArgs>(R"({"instance_id":"i","generation_id":"g","prior_version":"3"})"),
       "invalid type: string \"3\", expected i32"},
      {"log tail null",
       read_message<RequestIterationArgs>(
           R"({"instance_id":"i","generation_id":"g","prior_version":1,"log_tail":null})"),
       "invalid type: null, expected a string"},
      {"duplicate", read_message<ApplyIterationArgs>(R"({"iteration_id":"a","iteration_id":"a"})"),
       "duplicate field `iteration_id`"},
      {"apply empty", read_message<ApplyIterationArgs>("{}"), "missing field `iteration_id`"},
      {"iterate without job id",
       read_message<IterateResponse>(
           R"({"generation_id":"g","iteration_id":"i","iteration_number":1,"expected_version":2,"job_run_id":null})"),
       "ok"},
      {"iterate without number",
       read_message<IterateResponse>(R"({"generation_id":"g","iteration_id":"i","expected_version":2})"),
       "missing field `iteration_number`"},
      {"status ready as text", read_message<IterationStatusResponse>(status_with(R"(,"ready":"true","failed":false)")),
       "invalid type: string \"true\", expected a boolean"},
      {"status without error", read_message<IterationStatusResponse>(status_with(R"(,"ready":true,"failed":false)")),
       "ok"},
      {"status missing time",
       read_message<IterationStatusResponse>(
           R"({"id":"it","generation_id":"g","iteration_number":1,"status":"s","expected_version":2,)"
           R"("ready":true,"failed":false,"created_at":"a"})"),
       "missing field `updated_at`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(IterationRecords, Writers) {
  // An absent error message is written as null and not dropped, and the expected version may be
  // negative.
  EXPECT_EQ(json::write(IterationStatusEvent{"it", "inst", "gen", "ready", std::nullopt, -3}),
            R"({"iteration_id":"it","instance_id":"inst","generation_id":"gen","status":"ready",)"
            R"("error_message":null,"expected_version":-3})");
  EXPECT_EQ(json::write(ApplyIterationResult{"inst", "gen", 7, "/d/mymod-v7.jar"}),
            R"({"instance_id":"inst","generation_id":"gen","new_version":7,"jar_path":"/d/mymod-v7.jar"})");
  EXPECT_EQ(json::write(RequestIterationResponse{"it"}), R"({"iteration_id":"it"})");

  struct Case {
    std::string args;
    std::string body;
  };
  // The note is trimmed at both ends, the wide space U+3000 included, and is left out when nothing
  // remains. An empty crash_summary object still counts as given and is written with four nulls,
  // while null leaves the member out. An empty mod_side is kept, so empty and absent differ there.
  // The instance and generation ids never enter the body.
  const Case cases[] = {
      {args_with(R"(,"user_note":"  \n fix it \u3000","mod_side":"","crash_summary":{})"),
       R"({"prior_version":3,"error_logs":"","user_note":"fix it",)"
       R"("crash_summary":{"description":null,"exception":null,"mc_version":null,"timestamp":null},"mod_side":""})"},
      {args_with(R"(,"user_note":" \n\t ","crash_summary":null)"), R"({"prior_version":3,"error_logs":""})"},
      {args_with(R"(,"crash_summary":{"description":"x"})"),
       R"({"prior_version":3,"error_logs":"",)"
       R"("crash_summary":{"description":"x","exception":null,"mc_version":null,"timestamp":null}})"},
  };
  for (const auto& c : cases) {
    // value() takes the parse result without a check, so each args text has to be valid JSON; the
    // ASSERT below covers only the reader.
    auto args = json::read<RequestIterationArgs>(json::parse(c.args).value());
    ASSERT_TRUE(args) << c.args;
    EXPECT_EQ(json::write(iterate_request_body(*args)), c.body) << c.args;
  }
}

TEST(ModLibraryFilter, GameAndPlatformIgnoreAsciiCaseOnly) {
  struct Case {
    std::string game, platform;
    bool kept;
  };
  // The game must be minecraft, while the platform may be anything except bedrock. Both are
  // compared as whole strings without trimming: "minecraft " is no longer the game and is dropped,
  // whereas " bedrock" and "bedrock2" are not the excluded platform and are kept.
  const Case cases[] = {
      {"minecraft", "fabric", true},   {"MINECRAFT", "fabric", true},
      {"Minecraft", "BEDROCK", false}, {"minecraft ", "fabric", false},
      {"minecraft", "bedrock2", true}, {"minecraft", " bedrock", true},
      {"terraria", "fabric", false},   {"", "", false},
  };
  for (const auto& c : cases) {
    // The other members keep their defaults, so the answer rests on these two alone.
    TorvMod mod;
    mod.game = c.game;
    mod.platform = c.platform;
    EXPECT_EQ(is_library_mod(mod), c.kept) << c.game << "/" << c.platform;
  }
}
