// The assistant's find and grep tools: the glob dialect, the expression dialect and its error
// layout, and the walks with their limits, through the commands on temporary trees.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/assistant/search.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_app.hpp"

using namespace torv;
using namespace torv::assistant;
using torv::testing::TempDir;
using torv::testing::TestApp;
using torv::testing::write_file;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

TEST(Glob, MatchesWholeRelativePaths) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  };
  const Case cases[] = {
      {"*.jar", "a.jar", true},
      {"*.jar", "mods/deep/x/a.jar", true},
      {"*.jar", "a.jar.bak", false},
      {"dir/*", "dir/a/b/c.txt", true},
      {"dir/*", "other/dir/a", false},
      {"**/name", "name", true},
      {"**/name", "a/b/name", true},
      {"**/name", "a/b/rename", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "ab", false},
      {"a/**", "a/x/y", true},
      {"a/**", "b/x", false},
      {"**", "any/thing", true},
      {"?.txt", "a.txt", true},
      {"?.txt", "\xC3\xA9.txt", true},
      {"?.txt", "ab.txt", false},
      {"a?b", "a/b", true},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},
      {"[!a-c]x", "dx", true},
      {"[!a-c]x", "ax", false},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[!]]", "x", true},
      {"[-a]", "-", true},
      {"[a-]", "-", true},
      {"[a-]", "b", false},
      {"[*?[]", "*", true},
      {"[*?[]", "[", true},
      {"[*?[]", "a", false},
      {"*", ".hidden", true},
      {"README", "readme", false},
      {"a.c", "abc", false},
      {"(x)+", "(x)+", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.path);
    auto g = Glob::compile(c.pattern);
    ASSERT_TRUE(g) << g.error().display();
    EXPECT_EQ(g->matches(c.path), c.match);
  }
}

TEST(Glob, SyntaxErrorsNameTheirPosition) {
  struct Case {
    const char* pattern;
    const char* error;
  };
  const Case cases[] = {
      {"a/***", "Pattern syntax error near position 4: wildcards are either regular `*` or recursive `**`"},
      {"ab**", "Pattern syntax error near position 1: recursive wildcards must form a single path component"},
      {"**b", "Pattern syntax error near position 2: recursive wildcards must form a single path component"},
      {"x/**b/c", "Pattern syntax error near position 4: recursive wildcards must form a single path component"},
      {"\xC3\xA9[a", "Pattern syntax error near position 1: invalid range pattern"},
      {"[]", "Pattern syntax error near position 0: invalid range pattern"},
      {"a[!]", "Pattern syntax error near position 1: invalid range pattern"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto g = Glob::compile(c.pattern);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().display(), c.error);
  }
}

TEST(Glob, PathologicalPatternsStayLinear) {
  // A backtracking matcher needs exponential time here; this one answers at once.
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "*a";
  pattern += "*b";
  auto g = Glob::compile(pattern);
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->matches(std::string(5000, 'a')));
}

TEST(Regex, FaultsAreLaidOutUnderTheExpression) {
  struct Case {
    const char* pattern;
    const char* error;
  };
  const Case cases[] = {
      {"ab(cd", "regex parse error:\n    ab(cd\n      ^\nerror: unclosed group"},
      {"(a)\\1", "regex parse error:\n    (a)\\1\n       ^^\nerror: backreferences are not supported"},
      {"x(?=y)",
       "regex parse error:\n    x(?=y)\n     ^^^\nerror: look-around, including look-ahead and look-behind, is not "
       "supported"},
      {"\xC3\xA9(?<!y)",
       "regex parse error:\n    \xC3\xA9(?<!y)\n     ^^^^\nerror: look-around, including look-ahead and look-behind, "
       "is not supported"},
      {"a)", "regex parse error:\n    a)\n     ^\nerror: unopened group"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto re = compile_regex(c.pattern);
    ASSERT_FALSE(re);
    EXPECT_EQ(re.error().display(), c.error);
  }
  const std::string deep = std::string(251, '(') + "a" + std::string(251, ')');
  auto nested = compile_regex(deep);
  ASSERT_FALSE(nested);
  EXPECT_TRUE(nested.error().display().starts_with("regex parse error:\n    (("))
      << nested.error().display().substr(0, 80);
  EXPECT_NE(nested.error().display().find("\nerror: exceed the maximum number of nested"), std::string::npos);
  EXPECT_TRUE(compile_regex(std::string(250, '(') + "a" + std::string(250, ')')));

  auto big = compile_regex("\\w{1000}\\w{1000}\\w{1000}");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().display(), "Compiled regex exceeds size limit of 10485760 bytes.");
  // Faults only the engine sees keep the layout too.
  auto cls = compile_regex("a[b");
  ASSERT_FALSE(cls);
  EXPECT_TRUE(cls.error().display().starts_with("regex parse error:\n    a[b\n")) << cls.error().display();
}

TEST(Regex, ClassesAndCaseFollowUnicode) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"^\\w+$", "caf\xC3\xA9", true},
      {"^\\W$", "\xC3\xA9", false},
      {"^[\\w-]+$", "na\xC3\xAFve-x", true},
      {"^[\\W]$", "\xC3\xA9", false},
      {"^[x\\W]$", " ", true},
      // Negated classes give the escapes the same Unicode meaning.
      {"^[^\\W]+$", "caf\xC3\xA9", true},
      {"^[^\\W]$", " ", false},
      {"^[^a\\W]$", "\xC3\xA9", true},
      {"^[^a\\W]$", "a", false},
      {"^[^\\S]$", "\xC2\xA0", true},
      {"^[^\\S]$", "x", false},
      {"^[^\\D]$", "\xD9\xA3", true},
      {"^\\d$", "\xD9\xA3", true},  // ARABIC-INDIC DIGIT THREE
      {"^\\D$", "\xD9\xA3", false},
      {"^a\\sb$",
       "a\xC2\xA0"
       "b",
       true},
      {"^a\\Sb$",
       "a\xC2\xA0"
       "b",
       false},
      {"(?i)^\xC3\xA4$", "\xC3\x84", true},
      {"^\xC3\xA4$", "\xC3\x84", false},
      {"(?<word>ab)c", "abc", true},
      {"(?P<word>ab)c", "abc", true},
      {"a+?b", "aab", true},
      {"^\\(x\\)$", "(x)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto re = compile_regex(c.pattern);
    ASSERT_TRUE(re) << re.error().display();
    EXPECT_EQ(RE2::PartialMatch(c.text, **re), c.match);
  }
}

TEST(Regex, LongLinesAreCutOnACharacter) {
  EXPECT_EQ(truncate_line(std::string(400, 'x')), std::string(400, 'x'));
  EXPECT_EQ(truncate_line(std::string(401, 'x')), std::string(400, 'x') + " \u2026");
  // The 400th byte would split "é": the cut moves back before it.
  EXPECT_EQ(truncate_line(std::string(399, 'x') + "\xC3\xA9" + "yy"), std::string(399, 'x') + " \u2026");
}

struct SearchTools : ::testing::Test {
  TempDir tmp;
  fs::path root = tmp / "root";
  TestApp app;

  void SetUp() override { fs::create_directories(root); }

  std::string tool(const std::string& name, const Json& args) {
    Json call = {{"workingDirectory", root.string()}, {"args", args}};
    return app.call("ozzle_tool_" + name, call.dump());
  }
  Json ok(const std::string& answer) {
    EXPECT_TRUE(answer.starts_with("ok:")) << answer.substr(0, 300);
    return answer.starts_with("ok:") ? Json::parse(answer.substr(3)) : Json();
  }
};

TEST_F(SearchTools, FindIsBoundedAndSorted) {
  for (int i = 0; i < 500; ++i) write_file(root / "m" / ("f" + std::to_string(i) + ".jar"), "");
  write_file(root / "m" / "notes.txt", "");
  Json five_hundred = ok(tool("find_files", {{"pattern", "*.jar"}}));
  EXPECT_EQ(five_hundred["matches"].size(), 500u);
  EXPECT_EQ(five_hundred["truncated"], false);
  EXPECT_TRUE(std::is_sorted(five_hundred["matches"].begin(), five_hundred["matches"].end()));
  write_file(root / "z.jar", "");
  Json over = ok(tool("find_files", {{"pattern", "*.jar"}}));
  EXPECT_EQ(over["matches"].size(), 500u);
  EXPECT_EQ(over["truncated"], true);
  EXPECT_EQ(over["pattern"], "*.jar");
  EXPECT_EQ(tool("find_files", {{"pattern", "[a"}}),
            "err:invalid glob pattern: Pattern syntax error near position 0: invalid range pattern");
}

TEST_F(SearchTools, WalksStopAtDepthAndNeverFollowLinks) {
  fs::path deep = root;
  for (int level = 1; level <= 12; ++level) {
    write_file(deep / ("at" + std::to_string(level) + ".txt"), "needle\n");
    deep /= "d";
  }
  // `deep` is the folder at level 12: its file is at level 13.
  write_file(deep / "at13.txt", "needle\n");
  fs::create_directories(tmp / "outside");
  write_file(tmp / "outside" / "behind.txt", "needle\n");
  fs::create_directory_symlink(tmp / "outside", root / "dirlink");
  fs::create_symlink(tmp / "outside" / "behind.txt", root / "filelink.txt");
  fs::create_directories(root / "folder.txt");

  Json found = ok(tool("find_files", {{"pattern", "*.txt"}}));
  std::vector<std::string> names;
  for (const auto& m : found["matches"]) names.push_back(fs::path(m.get<std::string>()).filename());
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected;
  for (int level = 1; level <= 12; ++level) expected.push_back("at" + std::to_string(level) + ".txt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);

  Json grep = ok(tool("grep_files", {{"pattern", "needle"}}));
  EXPECT_EQ(grep["matches"].size(), 12u);
  for (const auto& m : grep["matches"]) {
    EXPECT_EQ(m["line_number"], 1);
    EXPECT_EQ(m["path"].get<std::string>().find("behind"), std::string::npos);
  }
}

TEST_F(SearchTools, GrepAnswersLinesWithTheirNumbers) {
  write_file(root / "src" / "a.txt", "one TODO\r\nclean\r\ntodo: two\rx\n\nlast todo\r");
  write_file(root / "src" / "image.png", "todo \xFF\xFE");
  write_file(root / "top.txt", "nothing\n");
  const Json expected_src = Json::parse(R"([
    {"path":"src/a.txt","line_number":1,"line":"one TODO"},
    {"path":"src/a.txt","line_number":3,"line":"todo: two\rx"},
    {"path":"src/a.txt","line_number":5,"line":"last todo\r"}])");
  for (const Json& path : {Json(nullptr), Json("src"), Json("src/"), Json("src/a.txt")}) {
    SCOPED_TRACE(path.dump());
    Json args = {{"pattern", "(?i)todo"}};
    if (!path.is_null()) args["path"] = path;
    Json r = ok(tool("grep_files", args));
    EXPECT_EQ(r["matches"], expected_src);
    EXPECT_EQ(r["truncated"], false);
  }
  // `$` matches at the end of a CRLF line.
  Json dollar = ok(tool("grep_files", {{"pattern", "clean$"}, {"path", "."}}));
  EXPECT_EQ(dollar["matches"].size(), 1u);

  struct Case {
    Json args;
    std::string answer;
  };
  const Case cases[] = {
      {{{"pattern", "x"}, {"path", "src/image.png"}}, "err:file is not valid UTF-8 text: src/image.png"},
      {{{"pattern", "x"}, {"path", "../root"}}, "err:path escapes the sandbox root"},
      {{{"pattern", "x"}, {"path", "gone"}}, "err:path does not exist: gone"},
      {{{"pattern", "x"}, {"path", 5}},
       "err:invalid args `args` for command `ozzle_tool_grep_files`: invalid type: integer `5`, expected a string"},
      {{{"pattern", "(x"}}, "err:invalid regex: regex parse error:\n    (x\n    ^\nerror: unclosed group"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(tool("grep_files", c.args), c.answer);
  }
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(tool("grep_files", {{"pattern", "x"}, {"path", "pipe"}}), "err:file is not valid UTF-8 text: pipe");
  EXPECT_EQ(ok(tool("grep_files", {{"pattern", "todo"}}))["matches"].size(), 2u);
}

TEST_F(SearchTools, GrepLimits) {
  std::string lines;
  for (int i = 0; i < 200; ++i) lines += "hit\n";
  write_file(root / "a.txt", lines);
  Json exact = ok(tool("grep_files", {{"pattern", "hit"}}));
  EXPECT_EQ(exact["matches"].size(), 200u);
  EXPECT_EQ(exact["truncated"], false);
  write_file(root / "a.txt", lines + "hit\n");
  Json over = ok(tool("grep_files", {{"pattern", "hit"}}));
  EXPECT_EQ(over["matches"].size(), 200u);
  EXPECT_EQ(over["truncated"], true);
  // A file that turns out not to be text past its matches counts for nothing.
  write_file(root / "a.txt", lines + "hit\n\xFF\n");
  EXPECT_EQ(ok(tool("grep_files", {{"pattern", "hit"}}))["matches"].size(), 0u);
  fs::remove(root / "a.txt");

  // Walks pass over files above 2 MiB; a file named in `path` is searched whatever its size.
  std::string body = "needle\n" + std::string(2097152 - 7, 'x');
  write_file(root / "big" / "exact.txt", body);
  write_file(root / "big" / "over.txt", body + "x");
  Json walked = ok(tool("grep_files", {{"pattern", "needle"}, {"path", "big"}}));
  ASSERT_EQ(walked["matches"].size(), 1u);
  EXPECT_EQ(walked["matches"][0]["path"], "big/exact.txt");
  Json named = ok(tool("grep_files", {{"pattern", "needle"}, {"path", "big/over.txt"}}));
  ASSERT_EQ(named["matches"].size(), 1u);
  EXPECT_EQ(named["matches"][0]["path"], "big/over.txt");

  write_file(root / "big" / "exact.txt", "k" + std::string(399, 'x') + "\nk" + std::string(400, 'y') + "\n");
  Json cut = ok(tool("grep_files", {{"pattern", "^k"}, {"path", "big/exact.txt"}}));
  ASSERT_EQ(cut["matches"].size(), 2u);
  EXPECT_EQ(cut["matches"][0]["line"], "k" + std::string(399, 'x'));
  EXPECT_EQ(cut["matches"][1]["line"], "k" + std::string(399, 'y') + " \u2026");
}

}  // namespace
