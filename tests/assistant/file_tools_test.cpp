// The assistant's read, list, write and edit tools through their commands, on temporary trees.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/assistant/tools.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_app.hpp"

using namespace torv;
using torv::testing::read_file;
using torv::testing::TempDir;
using torv::testing::TestApp;
using torv::testing::write_file;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

struct FileTools : ::testing::Test {
  TempDir tmp;
  fs::path root = tmp / "root";
  TestApp app;

  void SetUp() override {
    fs::create_directories(root / "sub");
    fs::create_directories(tmp / "outside");
    fs::create_directories(tmp / "root2");
    write_file(root / "a.txt", "alpha");
    write_file(root / "sub" / "b.txt", "beta");
    write_file(tmp / "outside" / "secret.txt", "secret");
    write_file(tmp / "root2" / "x.txt", "sibling");
    fs::create_directory_symlink(tmp / "outside", root / "link_out");
    fs::create_directory_symlink("sub", root / "link_in");
    fs::create_directory_symlink(tmp / "root2", root / "sib");
    fs::create_symlink("a.txt", root / "link_file");
  }

  std::string tool(const std::string& name, const Json& args, const std::string& folder = "") {
    Json call = {{"workingDirectory", folder.empty() ? root.string() : folder}, {"args", args}};
    return app.call("ozzle_tool_" + name, call.dump());
  }
  // The text of a failed call, or "ok:" and the answer's JSON.
  Json ok(const std::string& answer) {
    EXPECT_TRUE(answer.starts_with("ok:")) << answer;
    return answer.starts_with("ok:") ? Json::parse(answer.substr(3)) : Json();
  }
};

TEST_F(FileTools, PathsAreResolvedInsideTheRootOnly) {
  const std::string escapes = "err:path escapes the sandbox root";
  const std::string absolute = "err:absolute paths are not allowed; use a path relative to the sandbox root";
  struct Case {
    const char* tool;
    Json args;
    std::string answer;  // prefix of the answer
  };
  const Case cases[] = {
      {"read_file", {{"path", ".."}}, escapes},
      {"read_file", {{"path", "sub/../a.txt"}}, escapes},
      {"read_file", {{"path", "/etc/hostname"}}, absolute},
      {"read_file", {{"path", "/x/../a.txt"}}, absolute},
      {"read_file", {{"path", "link_out/secret.txt"}}, escapes},
      {"read_file", {{"path", "sib/x.txt"}}, escapes},
      {"read_file", {{"path", "link_in/b.txt"}}, R"(ok:{"path":"sub/b.txt","content":"beta","bytes_read":4,)"},
      {"read_file", {{"path", "sub//b.txt"}}, R"(ok:{"path":"sub/b.txt",)"},
      {"read_file", {{"path", "Missing/File.TXT"}}, "err:path does not exist: Missing/File.TXT"},
      {"read_file",
       {{"path", std::string("a.txt\0.png", 10)}},
       std::string("err:path does not exist: a.txt\0.png", 35)},
      {"read_file", {{"path", ""}}, "err:expected a file, found a directory: ."},
      {"read_file", {{"path", "."}}, "err:expected a file, found a directory: ."},
      {"list_directory", {{"path", ""}}, R"(ok:{"path":".",)"},
      {"list_directory", {{"path", "."}}, R"(ok:{"path":".",)"},
      {"list_directory", {{"path", "a.txt"}}, "err:expected a directory, found a file: a.txt"},
      {"write_file", {{"path", ""}, {"content", "x"}}, escapes},
      {"write_file", {{"path", "."}, {"content", "x"}}, escapes},
      {"write_file", {{"path", "../x.txt"}, {"content", "x"}}, escapes},
      {"write_file", {{"path", "/tmp/x.txt"}, {"content", "x"}}, absolute},
      {"write_file", {{"path", "link_file"}, {"content", "x"}}, escapes},
      {"write_file", {{"path", "link_out/new.txt"}, {"content", "x"}}, escapes},
      {"write_file", {{"path", "missing/deeper/x.txt"}, {"content", "x"}}, "err:path does not exist: missing/deeper"},
      {"write_file", {{"path", "sub"}, {"content", "x"}}, "err:expected a file, found a directory: sub"},
      {"write_file",
       {{"path", "link_in/c.txt"}, {"content", "x"}},
       R"(ok:{"path":"sub/c.txt","bytes_written":1,"created":true})"},
      {"edit_file", {{"path", "link_out/secret.txt"}, {"old_str", "s"}, {"new_str", "S"}}, escapes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.args.dump());
    const std::string answer = tool(c.tool, c.args);
    EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
  }
  // Nothing outside the root or behind the refused links changed.
  EXPECT_EQ(read_file(tmp / "outside" / "secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(tmp / "outside" / "new.txt"));
  EXPECT_EQ(read_file(root / "a.txt"), "alpha");
  EXPECT_TRUE(fs::is_symlink(root / "link_file"));
}

TEST_F(FileTools, TheFolderMustBeAnExistingDirectory) {
  write_file(tmp / "plain", "x");
  for (std::string folder : {(tmp / "plain").string(), (tmp / "nowhere").string(), std::string("")}) {
    SCOPED_TRACE(folder);
    Json call = {{"workingDirectory", folder}, {"args", {{"path", "a.txt"}}}};
    EXPECT_EQ(app.call("ozzle_tool_read_file", call.dump()), "err:sandbox root does not exist or is not a directory");
  }
  // A folder reached through a link is resolved first, and paths are reported from it.
  fs::create_directory_symlink(root, tmp / "via");
  EXPECT_EQ(tool("read_file", {{"path", "a.txt"}}, (tmp / "via").string()),
            R"(ok:{"path":"a.txt","content":"alpha","bytes_read":5,"truncated":false})");
}

TEST_F(FileTools, ArgumentsAreReadBeforeTheFolderIsOpened) {
  const std::string missing = (tmp / "nowhere").string();
  struct Case {
    const char* command;
    std::string call;
    const char* answer;
  };
  const Case cases[] = {
      {"ozzle_tool_read_file", R"({"args":5})",
       "invalid args `workingDirectory` for command `ozzle_tool_read_file`: command ozzle_tool_read_file missing "
       "required key workingDirectory"},
      {"ozzle_tool_read_file", R"({"workingDirectory":3,"args":{"path":"a"}})",
       "invalid args `workingDirectory` for command `ozzle_tool_read_file`: invalid type: integer `3`, expected a "
       "string"},
      {"ozzle_tool_write_file", Json{{"workingDirectory", missing}, {"args", {{"path", "a"}}}}.dump(),
       "invalid args `args` for command `ozzle_tool_write_file`: missing field `content`"},
      {"ozzle_tool_edit_file", Json{{"workingDirectory", missing}, {"args", {{"new_str", "a"}}}}.dump(),
       "invalid args `args` for command `ozzle_tool_edit_file`: missing field `path`"},
      {"ozzle_tool_edit_file", Json{{"workingDirectory", missing}, {"args", {{"path", "a"}}}}.dump(),
       "invalid args `args` for command `ozzle_tool_edit_file`: missing field `old_str`"},
      {"ozzle_tool_list_directory", Json{{"workingDirectory", missing}, {"args", "a"}}.dump(),
       "invalid args `args` for command `ozzle_tool_list_directory`: invalid type: string \"a\", expected struct "
       "ListDirectoryArgs"},
      {"ozzle_tool_read_file", Json{{"workingDirectory", missing}, {"args", {{"path", 1}}}}.dump(),
       "invalid args `args` for command `ozzle_tool_read_file`: invalid type: integer `1`, expected a string"},
      {"ozzle_tool_read_file", Json{{"workingDirectory", missing}, {"args", {{"path", "a"}}}}.dump(),
       "sandbox root does not exist or is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(app.call(c.command, c.call), std::string("err:") + c.answer);
  }
}

TEST_F(FileTools, ReadStopsAtTheLimitOnAWholeCharacter) {
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    const char* name;
    std::string content;
    std::string answer;  // "" for the first 102,400 bytes taken whole
    std::size_t bytes_read;
    bool truncated;
  };
  const std::string exact(102400, 'a');
  const Case cases[] = {
      {"exact", exact, exact, 102400, false},
      {"one over", exact + "b", exact, 102400, true},
      {"cut in a character", std::string(102399, 'a') + e_acute + "zz", std::string(102399, 'a'), 102399, true},
      {"character ends at the cut", std::string(102398, 'a') + e_acute + "z", std::string(102398, 'a') + e_acute,
       102400, true},
      {"invalid beyond the cut", exact + "\xFF\xFE", exact, 102400, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(root / "f.txt", c.content);
    Json r = ok(tool("read_file", {{"path", "f.txt"}}));
    EXPECT_TRUE(r["content"].get<std::string>() == c.answer);  // (too long to print)
    EXPECT_EQ(r["bytes_read"], c.bytes_read);
    EXPECT_EQ(r["truncated"], c.truncated);
  }
  write_file(root / "img.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(10, '\0'));
  EXPECT_EQ(tool("read_file", {{"path", "img.png"}}), "err:file is not valid UTF-8 text: img.png");
  // Bytes at the cut that no character can begin with are not text.
  write_file(root / "bad.txt", std::string(102398, 'a') + "\xE0\x80" + "z");
  const std::string bad = tool("read_file", {{"path", "bad.txt"}});
  EXPECT_EQ(bad.substr(0, 60), "err:file is not valid UTF-8 text: bad.txt");
}

TEST_F(FileTools, ListingIsBoundedAndSorted) {
  fs::create_directories(root / "many");
  for (int i = 0; i < 750; ++i) write_file(root / "many" / ("f" + std::to_string(i)), "x");
  Json many = ok(tool("list_directory", {{"path", "many"}}));
  EXPECT_EQ(many["entries"].size(), 500u);
  EXPECT_EQ(many["total"], 750);
  EXPECT_EQ(many["truncated"], true);

  fs::create_directories(root / "mixed" / "zdir");
  fs::create_directories(root / "mixed" / "Adir");
  for (const char* name : {"b", "B", "\xC3\x84x",
                           "\xC3\xA4"
                           "a",
                           "z", "a.txt"})
    write_file(root / "mixed" / name, "12");
  fs::create_directory_symlink(root / "sub", root / "mixed" / "dirlink");
  Json mixed = ok(tool("list_directory", {{"path", "mixed"}}));
  std::vector<std::string> names;
  for (const auto& e : mixed["entries"]) names.push_back(e["name"]);
  // "b" and "B" keep the order the system enumerates them in.
  std::vector<std::string> enumerated;
  DIR* d = ::opendir((root / "mixed").c_str());
  while (auto* e = ::readdir(d))
    if (std::string n = e->d_name; n == "b" || n == "B") enumerated.push_back(n);
  ::closedir(d);
  const std::vector<std::string> expected = {"Adir",
                                             "zdir",
                                             "a.txt",
                                             enumerated[0],
                                             enumerated[1],
                                             "dirlink",
                                             "z",
                                             "\xC3\xA4"
                                             "a",
                                             "\xC3\x84x"};
  EXPECT_EQ(names, expected);
  for (const auto& e : mixed["entries"]) {
    SCOPED_TRACE(e.dump());
    if (e["name"] == "dirlink") {
      EXPECT_EQ(e["is_dir"], false);
      EXPECT_TRUE(e["size"].is_null());
    } else if (e["is_dir"] == false) {
      EXPECT_EQ(e["size"], 2);
    }
  }
  fs::create_directories(root / "empty");
  EXPECT_EQ(tool("list_directory", {{"path", "empty"}}),
            R"(ok:{"path":"empty","entries":[],"total":0,"truncated":false})");
}

TEST_F(FileTools, WritesAreBoundedAndReplaceTheFileWhole) {
  const std::string at_limit(524288, 'w');
  EXPECT_EQ(tool("write_file", {{"path", "big.txt"}, {"content", at_limit}}),
            R"(ok:{"path":"big.txt","bytes_written":524288,"created":true})");
  // The size is judged before the path is looked at.
  EXPECT_EQ(tool("write_file", {{"path", "../big.txt"}, {"content", at_limit + "w"}}),
            "err:write payload too large: 524289 bytes (max 524288)");
  EXPECT_EQ(read_file(root / "big.txt").size(), 524288u);

  ::chmod((root / "a.txt").c_str(), 0640);
  EXPECT_EQ(tool("write_file", {{"path", "a.txt"}, {"content", ""}}),
            R"(ok:{"path":"a.txt","bytes_written":0,"created":false})");
  EXPECT_EQ(read_file(root / "a.txt"), "");
  struct stat st {};
  ::stat((root / "a.txt").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A hard link to a file outside the root is replaced, not written through.
  fs::create_hard_link(tmp / "outside" / "secret.txt", root / "hard.txt");
  ok(tool("write_file", {{"path", "hard.txt"}, {"content", "mine"}}));
  EXPECT_EQ(read_file(root / "hard.txt"), "mine");
  EXPECT_EQ(read_file(tmp / "outside" / "secret.txt"), "secret");
}

TEST_F(FileTools, EditsReplaceExactlyOneOccurrence) {
  struct Case {
    const char* name;
    std::string before;
    std::string old_str, new_str;
    std::string answer;  // prefix; "ok" cases answer the record
    std::string after;
  };
  const std::string big(524288, 'q');
  const Case cases[] = {
      {"one", "say hi\r\nbye\n", "hi", "hello", R"(ok:{"path":"e.txt","bytes_written":15,"replacements":1})",
       "say hello\r\nbye\n"},
      {"none", "abc", "x", "y", "err:old_str not found in file (0 matches)", "abc"},
      {"two", "ab ab", "ab", "c", "err:old_str matched 2 times \u2014 refusing ambiguous edit", "ab ab"},
      {"no overlap", "aaa", "aa", "b", R"(ok:{"path":"e.txt","bytes_written":2,)", "ba"},
      {"empty file, empty old", "", "", "new", R"(ok:{"path":"e.txt","bytes_written":3,)", "new"},
      {"empty old in ten characters",
       "0123456\xC3\xA9"
       "89",
       "", "x", "err:old_str matched 11 times \u2014 refusing ambiguous edit",
       "0123456\xC3\xA9"
       "89"},
      {"removal", "keep cut", " cut", "", R"(ok:{"path":"e.txt","bytes_written":4,)", "keep"},
      {"result over the limit", big, "q" + std::string(524287, 'q'), big + "q",
       "err:write payload too large: 524289 bytes (max 524288)", big},
      {"not text", "\xFF\xFE", "a", "b", "err:file is not valid UTF-8 text: e.txt", "\xFF\xFE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(root / "e.txt", c.before);
    const std::string answer = tool("edit_file", {{"path", "e.txt"}, {"old_str", c.old_str}, {"new_str", c.new_str}});
    EXPECT_TRUE(answer.starts_with(c.answer)) << answer.substr(0, 200);
    EXPECT_TRUE(read_file(root / "e.txt") == c.after);
  }
  EXPECT_EQ(tool("edit_file", {{"path", "sub"}, {"old_str", "a"}, {"new_str", "b"}}),
            "err:expected a file, found a directory: sub");
}

TEST_F(FileTools, SpecialFilesAnswerAtOnce) {
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(tool("read_file", {{"path", "pipe"}}), "err:io: not a regular file");
  EXPECT_EQ(tool("edit_file", {{"path", "pipe"}, {"old_str", "a"}, {"new_str", "b"}}),
            "err:file is not valid UTF-8 text: pipe");
  Json listing = ok(tool("list_directory", {{"path", "."}}));
  for (const auto& e : listing["entries"]) {
    if (e["name"] == "pipe") {
      EXPECT_TRUE(e["size"].is_null());
    }
  }
}

TEST_F(FileTools, AWriteThatFailsPartWayKeepsTheOldFile) {
  write_file(root / "keep.txt", "old content");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A file-size limit makes the write fail after its first bytes, as a full disk would.
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
      4096, 4096
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto sandbox = assistant::open_sandbox(root.string());
    auto r = assistant::write_file(*sandbox, "keep.txt", std::string(100000, 'n'));
    ::_exit(!r && r.error().display().starts_with("io: File too large") ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(root / "keep.txt"), "old content");
  // No temporary file is left behind.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(root))
    if (e.path().filename().string().starts_with(".keep")) left.push_back(e.path().filename());
  EXPECT_TRUE(left.empty());
}

}  // namespace
