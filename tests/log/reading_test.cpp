/*
 * Tests reading log files at three levels: cutting a text to its last lines, reading a file with
 * UTF-8 checking and redaction, and deciding which paths may be read. The cutting rules are tested
 * on plain strings, whole and byte by byte. The file tests then check that they hold for real
 * files and that failures come back as IO errors. The confinement tests use an allow list of
 * canonical folders and expect back a canonical path or a refusal.
 */
#include "core/log/reading.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/temp_dir.hpp"

namespace torv::log {
namespace {

using testing::TempDir;
using testing::write_file;

struct TailCase {
  const char* what;
  std::string text;
  std::optional<std::uint64_t> max;
  std::string expected;
};

// A text with no more lines than the limit comes back byte for byte. Once a line is cut, the kept
// ones are joined with LF, lose the CR right before their LF and get no final LF: three CRLF lines
// a, b, c with limit 2 give "b\nc".
const TailCase kTailCases[] = {
    {"no limit keeps everything", "a\r\nb\r\n", std::nullopt, "a\r\nb\r\n"},
    {"zero on a text with lines", "a\nb\n", 0, ""},
    {"empty text, any limit", "", 5, ""},
    {"empty text, zero", "", 0, ""},
    {"exactly n CRLF lines stay as read", "a\r\nb\r\nc\r\n", 3, "a\r\nb\r\nc\r\n"},
    {"fewer lines than n stay as read", "a\r\nb", 9, "a\r\nb"},
    {"one line more: LF-joined, no CR, no final LF", "a\r\nb\r\nc\r\n", 2, "b\nc"},
    {"final terminator starts no empty line", "a\nb\n", 2, "a\nb\n"},
    {"empty line and unterminated last line make three", "a\n\nc", 3, "a\n\nc"},
    {"an empty line is kept as a line", "a\n\nc", 2, "\nc"},
    {"a CR not before LF belongs to the line", "a\rb\nc\rd", 1, "c\rd"},
    {"only the CR right before LF is dropped", "x\ny\r\r\n", 1, "y\r"},
    {"last line of a terminated text", "one\ntwo\nthree\n", 1, "three"},
};

TEST(LogTail, KeepsLastLines) {
  for (const auto& c : kTailCases) {
    EXPECT_EQ(keep_last_lines(c.text, c.max), c.expected) << c.what;
    // Fed one byte at a time (a CR and its LF in different pieces) the answer is the same.
    LineTail tail(c.max);
    // In single bytes a CR arrives before it is known whether an LF follows, so the tail has to
    // carry that state between calls.
    for (char ch : c.text) tail.feed(std::string_view(&ch, 1));
    EXPECT_EQ(tail.finish(), c.expected) << c.what << " (byte by byte)";
  }
}

class LogFileRead : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path file(const std::string& name, const std::string& content) {
    auto p = dir / name;
    write_file(p, content);
    return p;
  }
};

TEST_F(LogFileRead, WholeFileAcrossReadPieces) {
  // Longer than one read piece, with a multi-byte character cut by every possible boundary.
  std::string text;
  while (text.size() < 200 * 1024) text += "Zeile \xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80 ok\r\n";
  // A line is 20 bytes, 9 of them in the three multi-byte characters, so the loop stops at 10240
  // lines or 204800 bytes.
  const auto p = file("big.log", text);
  auto whole = read_log_text(p, std::nullopt);
  ASSERT_TRUE(whole) << whole.error().display();
  EXPECT_EQ(*whole, text);
  auto last = read_log_text(p, 2);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, "Zeile \xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80 ok\nZeile \xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80 ok");
}

TEST_F(LogFileRead, InvalidUtf8FailsEvenOutsideTheKeptLines) {
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  const std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8);
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"gzip archive", gz + "rest"},
      {"bad byte in a cut-off line", "bad \xFF line\nfine\n"},
      {"multi-byte sequence cut by the end of the file", "ok\n\xE2\x82"},
      {"surrogate encoded", "\xED\xA0\x80\n"},
  };
  for (const auto& c : cases) {
    const auto p = file("x.log", c.content);
    // With limit 1 only "fine" would be kept of the second case, yet its 0xFF in the dropped line
    // must still fail the read. In the third case only the end of the file shows that a three-byte
    // character lacks its last byte.
    for (auto max : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{1}}) {
      auto r = read_log_tail(p, max);
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
      EXPECT_EQ(r.error().display(), "IO error: stream did not contain valid UTF-8") << c.what;
    }
  }
}

TEST_F(LogFileRead, SystemFailuresAreIoErrors) {
  auto missing = read_log_tail(dir / "nope.log", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "IO error: No such file or directory (os error 2)");
  // Linux lets a directory be opened for reading and fails only the read itself, which must not
  // pass for an empty file.
  auto folder = read_log_tail(dir.path(), 10);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().display(), "IO error: Is a directory (os error 21)");
}

TEST_F(LogFileRead, RedactsOnlyWhatIsKept) {
  const auto p = file("t.log", "--accessToken cutoff1\r\n[main] --accessToken secret42 --version 1\r\n");
  auto all = read_log_tail(p, std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, "--accessToken <redacted>\r\n[main] --accessToken <redacted> --version 1\r\n");
  auto last = read_log_tail(p, 1);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, "[main] --accessToken <redacted> --version 1");
}

// ---- confinement ---------------------------------------------------------------------------

class LogConfinement : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(logs);
    std::filesystem::create_directories(outside);
    write_file(logs / "latest.log", "hello\n");
    write_file(outside / "secret.txt", "secret\n");
    // canonical() fails on a missing path, so the folders are created first. The outside folder is
    // left off the list on purpose of the refusal cases.
    folders.push_back(std::filesystem::canonical(logs));
  }
  TempDir dir;
  std::filesystem::path logs = dir / "profiles/p/.minecraft/logs";
  std::filesystem::path outside = dir / "elsewhere";
  std::vector<std::filesystem::path> folders;
};

TEST_F(LogConfinement, OnlyRegularFilesDirectlyInKnownFolders) {
  std::filesystem::create_symlink(outside / "secret.txt", logs / "escape.log");
  std::filesystem::create_symlink(logs / "latest.log", logs / "alias.log");
  std::filesystem::create_directories(logs / "sub");
  write_file(logs / "sub" / "deep.log", "deep\n");
  // Opening a pipe for reading can block until a writer appears, so it has to be refused by its
  // file type.
  ASSERT_EQ(::mkfifo((logs / "pipe.log").c_str(), 0600), 0);

  const std::string refused_prefix = "IO error: Not a log or crash-report file of a profile or instance: ";
  struct Case {
    std::string path;
    bool allowed;
  } cases[] = {
      {(logs / "latest.log").string(), true},
      {(logs / "alias.log").string(), true},  // a link that stays in the folder
      {(logs / ".." / "logs" / "latest.log").string(), true},
      {(outside / "secret.txt").string(), false},
      {(logs / "escape.log").string(), false},  // a link out of the folder
      {(logs / ".." / ".." / ".." / ".." / "elsewhere" / "secret.txt").string(), false},
      {(logs / "sub").string(), false},
      {(logs / "sub" / "deep.log").string(), false},
      {(logs / "pipe.log").string(), false},
      {logs.string(), false},
      {"", false},
      {"relative/latest.log", false},
      {(outside / "missing.txt").string(), false},  // does not tell whether it exists
  };
  for (const auto& c : cases) {
    auto r = resolve_log_file(c.path, folders);
    if (c.allowed) {
      ASSERT_TRUE(r) << c.path << ": " << r.error().display();
      // Links and ".." are resolved in the result, so all three allowed spellings give the same
      // path.
      EXPECT_EQ(*r, std::filesystem::canonical(logs / "latest.log"));
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error().display(), refused_prefix + c.path);
    }
  }
}

// Inside a known folder a missing file is reported as missing, whereas outside it gets the same
// refusal as an existing one.
TEST_F(LogConfinement, MissingFileInAKnownFolderGivesTheSystemMessage) {
  auto r = resolve_log_file((logs / "gone.log").string(), folders);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "IO error: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace torv::log
