// Typed reading walks the text without a tree; it must say exactly what reading the parsed tree
// says, including which failure wins when a document has several.

#include <gtest/gtest.h>

#include "core/json/read.hpp"
#include "core/json/write.hpp"

using namespace torv;
using torv::json::Value;

namespace {

enum class Color { Red, Green };
TORV_JSON_ENUM(Color, {Color::Red, "red"}, {Color::Green, "green"})

struct Item {
  std::string name;
  std::optional<std::uint16_t> size;
};
TORV_JSON_RECORD(Item, name, size)

struct Doc {
  std::string id;
  std::vector<Item> items;
  std::map<std::string, std::int32_t> counts;
  std::optional<Color> color;
  Value extra;
  std::vector<double> weights;
  bool on = false;
};
[[maybe_unused]] inline auto torv_json_describe(const Doc*) {
  return json::record<Doc>("Doc", json::field("id", &Doc::id), json::field("items", &Doc::items, json::kDefault),
                           json::field("counts", &Doc::counts, json::kDefault), json::field("color", &Doc::color),
                           json::field("extra", &Doc::extra, json::kDefault),
                           json::field("weights", &Doc::weights, json::kDefault),
                           json::field("on", &Doc::on, json::kDefault));
}

// Array form: a short array may leave out `note` (optional) and `count` (default), but not
// `tag`, which must be written out even though it is optional.
struct Row {
  std::string key;
  std::optional<std::string> tag;
  std::optional<std::string> note;
  std::uint8_t count = 7;
};
[[maybe_unused]] inline auto torv_json_describe(const Row*) {
  return json::record<Row>("Row", json::field("key", &Row::key), json::field("tag", &Row::tag, json::kInArray),
                           json::field("note", &Row::note), json::field("count", &Row::count, json::kDefault));
}

struct Strict {
  std::string a;
};
[[maybe_unused]] inline auto torv_json_describe(const Strict*) {
  auto d = json::record<Strict>("Strict", json::field("a", &Strict::a));
  d.deny_unknown = true;
  return d;
}

template <class T>
std::string outcome(const json::ReadResult<T>& r) {
  if (r) return "ok " + json::write(*r);
  return "error " + r.error().text() + (r.error().path.empty() ? "" : " in " + r.error().path);
}

// What reading used to do: parse the whole document into a tree, then read the tree.
template <class T>
std::string via_tree(std::string_view text, bool& not_json) {
  auto v = json::parse(text);
  not_json = !v;
  if (!v) return "error " + v.error().text();
  return outcome<T>(json::detail::read_value<T>(*v, json::detail::Ctx{true}));
}

template <class T>
std::string via_text(std::string_view text, bool& not_json) {
  not_json = false;
  return outcome<T>(json::read_text<T>(text, {}, not_json));
}

template <class T>
void expect_same(std::string_view text) {
  bool tree_not_json = false, text_not_json = false;
  std::string tree = via_tree<T>(text, tree_not_json);
  EXPECT_EQ(via_text<T>(text, text_not_json), tree) << text;
  EXPECT_EQ(text_not_json, tree_not_json) << text;
}

}  // namespace

TEST(JsonTextRead, SameOutcomeAsReadingTheTree) {
  const char* docs[] = {
      R"({"id":"d"})",
      R"({"id":"d","items":[{"name":"a"},{"name":"b","size":3}],"counts":{"x":1,"y":-2,"x":3},"color":"green"})",
      R"({"id":"d","extra":{"k":[1,2.5,"s",null,true,{"z":{}}],"k":0},"weights":[1,2.5,-3e2],"on":true})",
      "{\n  \"id\": \"d\",\n  \"skip\": [1, {\"a\": [\"\\u00e9\\ud83d\\ude00\", false]}],\n  \"on\": false\n}\n",
      R"({"ignored":{"id":5},"id":"d"})",
      R"({"id":"a\"b\\c\/d\u0041"})",
      // reader refusals, with paths
      R"({"id":"d","items":[{"name":"a"},{"name":"b","size":70000}]})",
      R"({"id":"d","items":[{"name":"a"},{"size":1}]})",
      R"({"id":"d","items":[{"name":"a"},{"name":"b","name":"c"}]})",
      R"({"id":"d","counts":{"x":1,"y":"2"}})",
      R"({"id":"d","counts":[1]})",
      R"({"id":"d","counts":5})",
      R"({"id":"d","items":{"name":"a"}})",
      R"({"id":"d","items":"a"})",
      R"({"id":{"x":[1,2]}})",
      R"({"id":[1,[2]]})",
      R"({"id":"d","color":"blue"})",
      R"({"id":"d","color":["red"]})",
      R"({"id":"d","color":1})",
      R"({"id":"d","on":null})",
      R"({"id":"d","weights":[1,"x"]})",
      R"({"id":"d","id":"e"})",
      R"({"items":[]})",
      "{\n\"items\":[]\n\n}",
      R"(["d"])",
      R"([])",
      R"("d")",
      R"(null)",
      R"(12)",
      // the text is not JSON: that wins wherever it is, even after a member that does not fit
      R"({"id":5,"x":[1,}  )",
      R"({"id":5} x)",
      R"({"id":"d","items":[{"name":7}]}  ])",
      R"({"id":"d","skip":"\q"})",
      R"({"id":"d","skip":"a)",
      R"({"id":"d","skip":tru})",
      R"({"id":"d","skip":01})",
      R"({"id":"d","skip":1e999})",
      R"({"id":"d","skip":"\udc00"})",
      "{\"id\":\"d\",\"skip\":\"\xC3\"}",
      "{\"id\":\"d\",\"skip\":\"a\xC3\\n\"}",
      "{\"id\":\"\xC3\"}",
      R"({"id":"d","skip":{"a" 1}})",
      R"({"id":"d","skip":{1:2}})",
      R"({"id":"d","skip":{"a":1,}})",
      R"({"id":"d","skip":[1 2]})",
      R"({"id":"d","skip":[)",
      R"({"id":"d","skip":{)",
      R"({"id":"d","skip":{"a":)",
      R"({"id":"d","skip":)",
      R"({"id":"d","items":[{"name":"a"},)",
      R"({"id":"d","items":[{"name":"a"} {"name":"b"}]})",
      R"({"id":"d","counts":{"x":1,}})",
      R"({"id":"d","extra":[1,]})",
      "\xEF\xBB\xBF{\"id\":\"d\"}",
      "",
      "   ",
      R"({"id":"d",})",
      R"({"id":"d")",
  };
  for (const char* d : docs) expect_same<Doc>(d);
}

TEST(JsonTextRead, ArrayFormRecordsMatchTheTree) {
  const char* docs[] = {
      R"(["k","t"])",
      R"(["k","t","n",3])",
      R"(["k"])",
      R"(["k",null])",
      R"(["k","t","n",3,4])",
      R"(["k","t","n",3,[4,{"x":5}],"six"])",
      R"(["k","t","n",300])",
      R"([1])",
      R"(["k","t","n",3,4,])",
      R"(["k","t","n",3,4)",
      R"([])",
      R"(["k",["t"]])",
  };
  for (const char* d : docs) expect_same<Row>(d);
  const char* strict[] = {R"({"a":"x"})", R"({"a":"x","b":[1,2]})", R"({"b":[1,],"a":"x"})"};
  for (const char* d : strict) expect_same<Strict>(d);
  const char* lists[] = {R"([{"name":"a"},["b",2],["c",2,3]])", R"([[],{}])", R"([["a",1],["b","x"]])"};
  for (const char* d : lists) expect_same<std::vector<Item>>(d);
  const char* values[] = {R"([{"a":1,"a":2},[]])", R"([1,{"a":[}])"};
  for (const char* d : values) expect_same<std::vector<Value>>(d);
}

// A member the record does not name is checked but not kept: its faults are still the
// document's faults, reported where they are.
TEST(JsonTextRead, IgnoredMemberWithBadSyntaxIsRefusedAtItsPosition) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"{\"id\":\"d\",\n\"skip\":[1,{\"a\":[true,]}]}", "trailing comma at line 2 column 22"},
      {"{\"id\":\"d\",\n\"skip\":{\"s\":\"ok\\x\"}}", "invalid escape at line 2 column 17"},
      {"{\"id\":\"d\",\"skip\":[nul]}", "expected ident at line 1 column 22"},
      {"{\"id\":\"d\",\"skip\":[\"a\xFF\"]}", "invalid unicode code point at line 1 column 22"},
      {"{\"id\":\"d\",\"skip\":[1,2", "EOF while parsing a list at line 1 column 21"},
  };
  for (const auto& c : cases) {
    bool not_json = false;
    auto r = json::read_text<Doc>(c.text, {}, not_json);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.error) << c.text;
    EXPECT_TRUE(r.error().path.empty()) << c.text;
    EXPECT_TRUE(not_json) << c.text;
  }
}

// The depth limit holds for the whole document, as parse() applies it, whether or not the
// deep value is read; skipping it must not recurse, so a limit raised far above what the C
// stack could hold in recursion still skips cleanly.
TEST(JsonTextRead, DeepIgnoredValue) {
  const std::string head = R"({"id":"d","deep":)";
  const std::size_t n = 100000;
  std::string deep = head + std::string(n, '[') + std::string(n, ']') + "}";
  auto r = json::read_text<Doc>(deep);
  ASSERT_FALSE(r);
  // The document is the first container, so the 128th array is the 129th level.
  std::string want = "recursion limit exceeded at line 1 column " + std::to_string(head.size() + 128);
  EXPECT_EQ(r.error().text(), want);
  EXPECT_EQ(json::parse(deep).error().text(), want);

  std::string fits = head + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_TRUE(json::parse(fits));
  auto ok = json::read_text<Doc>(fits);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->id, "d");

  std::string objects = head;
  for (std::size_t i = 0; i < n; ++i) objects += "{\"a\":";
  objects += "1" + std::string(n, '}') + "}";
  auto raised = json::read_text<Doc>(deep, json::ParseOptions{n + 1});
  ASSERT_TRUE(raised) << raised.error().text();
  EXPECT_EQ(raised->id, "d");
  auto raised_objects = json::read_text<Doc>(objects, json::ParseOptions{n + 1});
  ASSERT_TRUE(raised_objects) << raised_objects.error().text();
  // Unbalanced at the very end: still found, after all that nesting.
  auto unbalanced = json::read_text<Doc>(deep.substr(0, deep.size() - 2) + "}", json::ParseOptions{n + 1});
  ASSERT_FALSE(unbalanced);
  EXPECT_EQ(unbalanced.error().text(), "expected `,` or `]` at line 1 column " + std::to_string(deep.size() - 1));
}

// A member typed as a JSON value keeps everything: nesting, duplicate keys, numbers' kinds and
// the positions of its parts.
TEST(JsonTextRead, DynamicValueMemberReadsWhole) {
  std::string text =
      "{\"id\":\"d\",\"extra\":{\"a\":[1,-2,2.5,\"s\",null,true],\n\"a\":{\"b\":{}},\"c\":18446744073709551615}}";
  auto r = json::read_text<Doc>(text);
  ASSERT_TRUE(r) << r.error().text();
  const Value& extra = r->extra;
  EXPECT_EQ(extra.dump(), R"({"a":[1,-2,2.5,"s",null,true],"a":{"b":{}},"c":18446744073709551615})");
  ASSERT_EQ(extra.members().size(), 3u);
  EXPECT_EQ(extra.members()[0].second.items()[1].kind(), Value::Kind::Int);
  EXPECT_EQ(extra.members()[2].second.as_uint(), UINT64_MAX);
  ASSERT_EQ(extra.key_ends().size(), 3u);
  EXPECT_EQ(extra.key_ends()[1], (json::Position{2, 3}));
  EXPECT_EQ(extra.find("a")->members()[0].first, "b");  // the later duplicate
  EXPECT_EQ(extra.end(), (json::Position{2, 38}));
}
