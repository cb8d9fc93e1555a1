/*
 * Pins down the exact behaviour of the JSON layer in both directions. Text goes through
 * json::parse into a Value, which json::read turns into a typed result, while json::read_text
 * takes text to the type in one call and json::write turns records back into text. Error messages
 * are compared in full, mostly with line and column, so a change of wording or position in the
 * reader fails here even if the same inputs are still refused.
 */
#include <gtest/gtest.h>

#include "core/assistant/records.hpp"
#include "core/json/read.hpp"
#include "core/json/write.hpp"
#include "core/library/records.hpp"
#include "core/log/crash_summary.hpp"
#include "core/parties/records.hpp"
#include "core/profile/store.hpp"
#include "core/sync/records.hpp"

using namespace torv;
using torv::json::Value;

namespace {

struct Pair {
  std::string a;
  // The initial value does not make this field optional: input without `b` is still refused as a
  // missing field.
  std::uint32_t b = 0;
};
TORV_JSON_RECORD(Pair, a, b)

struct Nums {
  std::uint8_t u8 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
};

// Success becomes the text "ok", so one table can hold accepted and refused inputs side by side.
template <class T>
std::string read_error(std::string_view text) {
  auto r = json::read_text<T>(text);
  return r ? std::string("ok") : r.error().text();
}

}  // namespace

TEST(JsonParse, SyntaxErrorsAndPositions) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Lines and columns count from 1, and the column names the byte where the fault shows. At end of
  // input it names the last byte read, hence column 0 for empty text and 1 for "{". A raw newline
  // in a string counts as the last column of the line it ends, so "a, newline gives column 3. A
  // byte order mark is not skipped, and a lone high surrogate is refused while a full pair passes.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{}x", "trailing characters at line 1 column 3"},
      {"{}\n", "ok"},
      {"{} \n x", "trailing characters at line 2 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 7"},
      {"\"\\ud83d\\ude00\"", "ok"},
  };
  for (const auto& c : cases) {
    auto r = json::parse(c.text);
    EXPECT_EQ(r ? std::string("ok") : r.error().text(), c.error) << c.text;
  }
}

TEST(JsonParse, DepthLimit) {
  std::string deep(128, '[');
  deep += std::string(128, ']');
  EXPECT_TRUE(json::parse(deep));
  // One level past the limit. The error falls on the 129th opening bracket, before a closing one
  // is reached.
  std::string deeper(129, '[');
  deeper += std::string(129, ']');
  auto r = json::parse(deeper);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonRead, RecordTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A refused value is reported at its last byte: null fills columns 6 to 9, so the error says 9.
  // A repeated key is reported at its closing quote, and a missing field or short array at the
  // closing bracket, where the absence becomes certain. An integer out of range is an "invalid
  // value", but 1.0 is an "invalid type" for u32 even though it is whole. Arrays fill the fields
  // in declared order.
  const Case cases[] = {
      {R"({"a":"x","b":1})", "ok"},
      {R"({"a":"x","b":1,"extra":[1,{"y":2}]})", "ok"},  // unknown fields are skipped
      {R"({"b":1})", "missing field `a` at line 1 column 7"},
      {"{\n\"a\":\"x\"\n}", "missing field `b` at line 3 column 1"},
      {R"({"a":"x","a":"y","b":1})", "duplicate field `a` at line 1 column 12"},
      {R"({"a":5,"b":1})", "invalid type: integer `5`, expected a string at line 1 column 6"},
      {R"({"a":null,"b":1})", "invalid type: null, expected a string at line 1 column 9"},
      {R"({"a":"x","b":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 15"},
      {R"({"a":"x","b":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 16"},
      {R"({"a":"x","b":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 23"},
      {R"(["x",2])", "ok"},
      {R"(["x"])", "invalid length 1, expected struct Pair with 2 elements at line 1 column 5"},
      {R"("nope")", "invalid type: string \"nope\", expected struct Pair at line 1 column 6"},
      {R"([1,2])", "invalid type: integer `1`, expected a string at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<Pair>(c.text), c.error) << c.text;
}

TEST(JsonRead, IntegerKindsAndRanges) {
  // Dereferences the parse result unchecked, so pass only valid JSON here.
  auto v = [](const char* t) { return *json::parse(t); };
  EXPECT_EQ(*json::read<std::uint8_t>(v("255")), 255);
  EXPECT_EQ(json::read<std::uint8_t>(v("300")).error().message, "invalid value: integer `300`, expected u8");
  EXPECT_EQ(*json::read<std::uint64_t>(v("18446744073709551615")), UINT64_MAX);
  EXPECT_EQ(*json::read<std::int64_t>(v("-9223372036854775808")), INT64_MIN);
  // One above INT64_MAX still fits in 64 unsigned bits, so it is reported as an integer out of
  // range, not as a floating point number.
  EXPECT_EQ(json::read<std::int64_t>(v("9223372036854775808")).error().message,
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(json::read<std::int32_t>(v("21.5")).error().message, "invalid type: floating point `21.5`, expected i32");
  EXPECT_EQ(json::read<std::uint32_t>(v("\"21\"")).error().message, "invalid type: string \"21\", expected u32");
  // Negative zero is accepted for an unsigned type, unlike -1.
  EXPECT_EQ(*json::read<std::uint32_t>(v("-0")), 0u);
  EXPECT_EQ(json::read<bool>(v("1")).error().message, "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(json::read<std::vector<std::string>>(v("[\"a\",1]")).error().message,
            "invalid type: integer `1`, expected a string");
  EXPECT_FALSE(json::read<std::string>(v("1")).error().at);  // read from a value: no position
}

TEST(JsonRead, OptionalNullAndEnums) {
  // An explicit null leaves the optional empty, and "{}" below shows that leaving the fields out
  // is accepted too.
  auto o = json::read_text<profile::ProfileOverrides>(R"({"memory_mb":null,"fullscreen":true})");
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->memory_mb);
  EXPECT_EQ(o->fullscreen, true);
  EXPECT_TRUE(json::read_text<profile::ProfileOverrides>("{}"));
  EXPECT_EQ(*json::read_text<parties::InviteStatus>("\"EXPIRED\""), parties::InviteStatus::Expired);
  // Variant names match by exact case, so "pending" is not `PENDING`. Column 9 is the closing
  // quote.
  EXPECT_EQ(json::read_text<parties::InviteStatus>("\"pending\"").error().text(),
            "unknown variant `pending`, expected one of `PENDING`, `ACCEPTED`, `DECLINED`, `REVOKED`, `EXPIRED` at "
            "line 1 column 9");
  // `message` holds the wording alone; text() adds the position.
  EXPECT_EQ(json::read_text<sync::LeaseArgs>("{}").error().message, "missing field `world_id`");
  EXPECT_TRUE(json::read_text<sync::LeaseArgs>(R"({"world_id":"w","x":1})"));
}

TEST(JsonWrite, DeclaredOrderNullsAndSkips) {
  // Empty optionals of this record are written as null, and keys follow the order in which the
  // record declares them.
  library::TorvMod m;
  m.generation_id = "g";
  EXPECT_EQ(
      json::write(m),
      R"({"generation_id":"g","mod_name":"","mod_id":null,"game":"","platform":"","game_version":"","mod_side":null,"latest_version":0,"status":"","created_at":"","updated_at":""})");
  // Here the unset crash_summary drops out together with its key. Once it is set, its own empty
  // members appear as null, so omission is decided field by field and does not pass down to nested
  // records.
  library::IterateRequest req;
  req.prior_version = 3;
  req.error_logs = "log";
  EXPECT_EQ(json::write(req), R"({"prior_version":3,"error_logs":"log"})");
  req.crash_summary = log::CrashSummaryDto{"d", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(
      json::write(req),
      R"({"prior_version":3,"error_logs":"log","crash_summary":{"description":"d","exception":null,"mc_version":null,"timestamp":null}})");
  assistant::DirectoryEntry dir{"saves", true, std::nullopt};
  EXPECT_EQ(json::write(dir), R"({"name":"saves","is_dir":true,"size":null})");
  // The byte 0xFF cannot occur in UTF-8. It comes out as the three bytes EF BF BD, which encode
  // U+FFFD, so the output can be longer than the input.
  sync::LeaseArgs bad{"a\xFF"};
  EXPECT_EQ(json::write(bad), "{\"world_id\":\"a\xEF\xBF\xBD\"}");  // invalid UTF-8 replaced, not thrown
}

TEST(JsonValue, RoundTripDump) {
  // Only the outer whitespace is lost: number kinds, member order and string escapes must come
  // back unchanged.
  auto v = json::parse(R"( {"k":[1,-2,2.5,true,null,"s\"\n"],"o":{}} )");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dump(), R"({"k":[1,-2,2.5,true,null,"s\"\n"],"o":{}})");
}
