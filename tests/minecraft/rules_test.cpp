// Platform rules of libraries and arguments, decided for the documents' own "windows" and for
// the system Torv runs on.

#include "core/minecraft/rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/minecraft/library.hpp"

using namespace torv;
using namespace torv::minecraft;

namespace {

// Checks how a rules list becomes a verdict for a library and a filter for an argument list. Two
// helpers parse JSON text into the types under test, and each table case runs once for "windows"
// and once for "linux". An absent list allows, an empty one refuses, and otherwise some matching
// allow is needed. For arguments, a features key also drops the entry, and a list of the wrong
// shape counts as absent.
Library library_with(const char* rules_json) {
  // With nullptr the text is {"name":"a:b:1"}; with "null" it is {"name":"a:b:1","rules":null}.
  // The first two verdict rows need this difference.
  auto lib = json::read_text<Library>(std::string(R"({"name":"a:b:1")") +
                                      (rules_json ? std::string(R"(,"rules":)") + rules_json : "") + "}");
  EXPECT_TRUE(lib) << rules_json;
  return *lib;
}

// Elements stay raw JSON values, so numbers, null and nested lists reach collect_arguments instead
// of failing the parse here.
std::vector<json::Value> entries(const char* list_json) {
  auto v = json::read_text<std::vector<json::Value>>(list_json);
  EXPECT_TRUE(v) << list_json;
  return *v;
}

TEST(Rules, LibraryVerdicts) {
  struct Case {
    const char* rules;  // nullptr: no rules key
    bool windows;
    bool linux;
  };
  // With a list present the verdict starts as refused and rules apply in order. An allow without
  // os matches both systems, but a disallow without os changes nothing, so allow then disallow
  // still gives true. With os, the exact name decides: the version "^10\\." is not consulted, and
  // an os holding just arch matches neither system.
  const Case cases[] = {
      {nullptr, true, true},
      {"null", true, true},
      {"[]", false, false},
      {R"([{"action":"allow"}])", true, true},
      {R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", true, true},
      {R"([{"action":"allow","os":{"name":"osx"}}])", false, false},
      {R"([{"action":"allow","os":{"name":"windows"}},{"action":"disallow","os":{"name":"windows","version":"^10\\."}}])",
       false, false},
      {R"([{"action":"allow"},{"action":"disallow"}])", true, true},
      {R"([{"action":"disallow"}])", false, false},
      {R"([{"action":"allow","os":{"arch":"x86"}}])", false, false},
      {R"([{"action":"Allow"}])", false, false},
      {R"([{"action":"allow","os":{"name":"Windows"}}])", false, false},
      {R"([{"action":"allow","os":{"name":"linux"}}])", false, true},
      {R"([{"action":"allow"},{"action":"disallow","os":{"name":"linux"}}])", true, false},
      // The last rule that changes the verdict decides.
      {R"([{"action":"disallow","os":{"name":"windows"}},{"action":"allow"}])", true, true},
      {R"([{"action":"allow"},{"action":"disallow","os":{"name":"windows"}},{"action":"maybe"}])", false, true},
      {R"([{"action":"allow","os":{"name":null}}])", false, false},
      {R"([{"action":"allow","features":{"has_custom_resolution":true}}])", true, true},  // features: not read here
  };
  for (const auto& c : cases) {
    auto lib = library_with(c.rules);
    EXPECT_EQ(library_allowed(lib, "windows"), c.windows) << (c.rules ? c.rules : "(none)");
    EXPECT_EQ(library_allowed(lib, "linux"), c.linux) << (c.rules ? c.rules : "(none)");
  }
  // A call that names no system uses the host, so a rule that allows just linux must pass below.
  EXPECT_EQ(kHostOs, "linux");
  EXPECT_TRUE(library_allowed(library_with(R"([{"action":"allow","os":{"name":"linux"}}])")));
}

TEST(Rules, CollectArguments) {
  struct Case {
    const char* what;
    const char* list;
    std::vector<std::string> windows;
    std::vector<std::string> linux;
  };
  // Features are looked for before the shape of the list is judged:
  // ["x",{"action":"allow","features":1}] is malformed, yet its entry is dropped, while the
  // malformed lists without features leave theirs "kept".
  const Case cases[] = {
      {"plain strings",
       R"(["--username","${auth_player_name}"])",
       {"--username", "${auth_player_name}"},
       {"--username", "${auth_player_name}"}},
      {"features drop the entry",
       R"([{"rules":[{"action":"allow"},{"action":"allow","features":{"is_demo_user":true}}],"value":"--demo"}])",
       {},
       {}},
      {"features with a non-object sibling",
       R"([{"rules":["x",{"action":"allow","features":1}],"value":"a"}])",
       {},
       {}},
      {"other os with list value",
       R"([{"rules":[{"action":"allow","os":{"name":"osx"}}],"value":["-XstartOnFirstThread","-x"]}])",
       {},
       {}},
      {"windows string value",
       R"([{"rules":[{"action":"allow","os":{"name":"windows"}}],"value":"-Dw=1"}])",
       {"-Dw=1"},
       {}},
      {"linux string value",
       R"([{"rules":[{"action":"allow","os":{"name":"linux"}}],"value":"-Dl=1"}])",
       {},
       {"-Dl=1"}},
      {"rules not a list", R"([{"rules":"nonsense","value":"kept"}])", {"kept"}, {"kept"}},
      {"rule without action", R"([{"rules":[{"os":{"name":"osx"}}],"value":"kept"}])", {"kept"}, {"kept"}},
      {"action not a string", R"([{"rules":[{"action":1}],"value":"kept"}])", {"kept"}, {"kept"}},
      {"malformed os", R"([{"rules":[{"action":"disallow","os":"windows"}],"value":"kept"}])", {"kept"}, {"kept"}},
      {"empty rules", R"([{"rules":[],"value":"dropped"}])", {}, {}},
      {"no rules", R"([{"value":["a","b"]}])", {"a", "b"}, {"a", "b"}},
      {"mixed value list", R"([{"value":["a",1,"b",null]}])", {"a", "b"}, {"a", "b"}},
      {"no value", R"([{"rules":[{"action":"allow"}]}])", {}, {}},
      {"value of another type", R"([{"value":{"a":1}},{"value":7}])", {}, {}},
      {"other top-level values", R"([1,true,null,["nested"],2.5])", {}, {}},
      {"order kept",
       R"(["a",{"value":"b"},"c",{"rules":[{"action":"allow","os":{"name":"windows"}}],"value":["w"]},"d"])",
       {"a", "b", "c", "w", "d"},
       {"a", "b", "c", "d"}},
      {"arch-only os", R"([{"rules":[{"action":"allow","os":{"arch":"x86"}}],"value":"-Xss1M"}])", {}, {}},
  };
  for (const auto& c : cases) {
    auto list = entries(c.list);
    // In "order kept" this gives a, b, c, w, d and the linux run loses only w, so conditional
    // values land in place, not at the end.
    EXPECT_EQ(collect_arguments(list, "windows"), c.windows) << c.what;
    EXPECT_EQ(collect_arguments(list, "linux"), c.linux) << c.what;
  }
}

TEST(Rules, ProfileArgumentLists) {
  EXPECT_TRUE(game_arguments(std::nullopt).empty());
  EXPECT_TRUE(jvm_arguments(std::nullopt).empty());
  auto args = json::read_text<Arguments>(R"({"game":["--tweak",{"value":"x"}]})");
  ASSERT_TRUE(args);
  EXPECT_EQ(game_arguments(*args), (std::vector<std::string>{"--tweak", "x"}));
  // A block without a jvm key reads like one with an empty list.
  EXPECT_TRUE(jvm_arguments(*args).empty());
}

}  // namespace
