// Keeping paths and names that come from outside within the folder they name.

#include "core/os/confine.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using torv::testing::TempDir;
namespace os = torv::os;

// The check works on the text alone and refuses a ".." word wherever it stands: "a/../b" would end
// below the folder and is still refused. "a/..b/c" passes because "..b" is only a name that begins
// with dots.
TEST(Confine, WordsStayBelow) {
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {"a/b.jar", true}, {"a/..b/c", true}, {"a//b", true},  {"", false},     {"/a", false},
      {"../a", false},   {"a/../b", false}, {"a/..", false}, {"a\\b", false}, {"..", false},
  };
  for (const auto& c : cases) EXPECT_EQ(os::words_stay_below(c.path), c.ok) << c.path;
}

TEST(Confine, PlainFileNameRulesLooseOnlyWhatTheyName) {
  // The two flags pull in opposite directions, so neither rule set contains the other: "a\tb" and
  // 256 bytes pass only loose, "C:mod.jar" passes only strict. A digit before the colon is no
  // drive, so "1:mod.jar" passes both.
  const os::FileNameRules loose{.refuse_control_and_length = false, .refuse_drive_prefix = true};
  struct Case {
    std::string name;
    bool strict, loose;
  };
  const Case cases[] = {
      {"mod.jar", true, true},
      {"", false, false},
      {".", false, false},
      {"..", false, false},
      {"a/b", false, false},
      {"a\\b", false, false},
      {"C:mod.jar", true, false},
      {"1:mod.jar", true, true},
      {"a\tb", false, true},
      {std::string(256, 'a'), false, true},
      {std::string(255, 'a'), true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::is_plain_file_name(c.name), c.strict) << c.name;
    EXPECT_EQ(os::is_plain_file_name(c.name, loose), c.loose) << c.name;
  }
}

TEST(Confine, OneEntryReadTheWindowsWay) {
  // What follows the first name may only be separators or ".", which add no further entry. A
  // leading "./" is refused although "./a" leads to the same entry as "a".
  const std::pair<std::string_view, bool> cases[] = {
      {"world", true}, {"a/.", true}, {"./a", false}, {"a\\", true},  {"a//", true},  {"a/b", false}, {"a\\b", false},
      {"..", false},   {".", false},  {"/a", false},  {"\\a", false}, {"C:a", false}, {"", false},    {"a/..", false},
  };
  for (const auto& [path, one] : cases) EXPECT_EQ(os::names_one_entry_windows_style(path), one) << path;
  for (const char* last : {"", ".", ".."}) EXPECT_FALSE(os::names_an_entry(last)) << last;
  EXPECT_TRUE(os::names_an_entry("x.jar"));
}

// Two texts never give one name part: a text that fits is itself unless it ends as a shortened
// one does ("~" and 16 hex digits); then, like a text too long, it is shortened with a digest of
// its own, so a text equal to another's shortened form does not take that text's name.
TEST(Confine, NoTwoTextsFitToOneNamePart) {
  constexpr std::size_t kRoom = 40;
  const std::string long_text(60, 'w');
  // With 17 bytes taken by "~" and the digits, 23 of the 60 stay: the result is 40 bytes long and
  // would fit the room as it is. That makes it the input most likely to collide when it is passed
  // in as a text of its own below.
  const std::string fitted = os::fit_name_part(long_text, kRoom);
  struct Case {
    const char* what;
    std::string text;
    bool itself;
  };
  const Case cases[] = {
      {"a world id", "cloud-meadow", true},
      {"a text of the room's length", std::string(kRoom, 'a'), true},
      {"a shortened form inside", "a~0123456789abcdef-x", true},
      {"fifteen digits", "a~0123456789abcde", true},
      {"uppercase digits", "a~0123456789ABCDEF", true},
      {"a text too long", long_text, false},
      {"another text's shortened form", fitted, false},
      {"a short text ending as a shortened one", "a~0123456789abcdef", false},
      {"the room's length, ending as a shortened one", std::string(kRoom - 17, 'b') + "~0123456789abcdef", false},
  };
  // A set drops duplicates, so two texts given the same part would leave it smaller than the
  // table.
  std::set<std::string> parts;
  for (const auto& c : cases) {
    const std::string part = os::fit_name_part(c.text, kRoom);
    EXPECT_LE(part.size(), kRoom) << c.what;
    EXPECT_EQ(part == c.text, c.itself) << c.what << ": " << part;
    parts.insert(part);
  }
  EXPECT_EQ(parts.size(), std::size(cases));
}

// A shortened text keeps its first bytes up to a character boundary and then "~" with the first
// 16 hex digits of its SHA-256, whatever its length and however little room there is.
TEST(Confine, AShortenedTextKeepsItsStartAndItsDigest) {
  const auto digest_of = [](const std::string& text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int size = 0;
    ::EVP_Digest(text.data(), text.size(), md.data(), &size, ::EVP_sha256(), nullptr);
    std::string hex;
    // Eight bytes at two digits each make the 16; the zero padding keeps a byte such as 0x0a from
    // shrinking to one digit.
    for (int i = 0; i < 8; ++i) hex += fmt::format("{:02x}", md[static_cast<std::size_t>(i)]);
    return hex;
  };
  struct Case {
    const char* what;
    std::string text;
    std::size_t room;
    std::string kept;
  };
  const std::string four_thousand = [] {
    std::string text;
    // The running counter keeps the text from being one repeated character, so a start taken from
    // the wrong offset would show. The loop may overshoot, hence the cut to exactly 4,000.
    for (int i = 0; text.size() < 4000; ++i) text += fmt::format("{}-", i);
    return text.substr(0, 4000);
  }();
  // A room of 160 less 17 for the tail leaves 143 bytes. The two-byte character begins after 142,
  // so the cut would split it and it is dropped whole; the four-byte one begins after 141 and goes
  // the same way. A room of 17 leaves the tail alone.
  const Case cases[] = {
      {"a key of a whole name", std::string(255, 'k'), 160, std::string(143, 'k')},
      {"a key of 4,000 bytes", four_thousand, 160, four_thousand.substr(0, 143)},
      {"a cut through a two-byte character", std::string(142, 'a') + "\u00e9" + std::string(100, 'b'), 160,
       std::string(142, 'a')},
      {"a cut through a four-byte character", std::string(141, 'a') + "\U0001F600" + std::string(50, 'b'), 160,
       std::string(141, 'a')},
      {"no room beside the digest", std::string(40, 'c'), 17, ""},
  };
  for (const auto& c : cases) {
    const std::string part = os::fit_name_part(c.text, c.room);
    // At most, not exactly: dropping the split two-byte character gives 142 + 17 = 159 bytes.
    EXPECT_LE(part.size(), c.room) << c.what;
    EXPECT_EQ(part, c.kept + "~" + digest_of(c.text)) << c.what;
  }
}

// A folder lies within itself, and a trailing slash changes nothing. "/a/bc" begins with the text
// "/a/b" but its second component differs, which a plain prefix comparison would miss.
TEST(Confine, LiesWithinComparesWholeComponents) {
  EXPECT_TRUE(os::lies_within("/a/b", "/a/b"));
  EXPECT_TRUE(os::lies_within("/a/b/", "/a/b/c"));
  EXPECT_TRUE(os::lies_within("/a/b", "/a/b/c/d"));
  EXPECT_FALSE(os::lies_within("/a/b", "/a/bc"));
  EXPECT_FALSE(os::lies_within("/a/b", "/a"));
  EXPECT_FALSE(os::lies_within("/a/b", "/x/b"));
}

TEST(Confine, PathUnderFollowsLinksOnDisk) {
  TempDir d;
  fs::create_directories(d / "base/in");
  // This link leads to the parent of base, so "out/x.jar" reads as below base but lands outside
  // it; "alias" stays inside.
  fs::create_directory_symlink(d.path(), d / "base/out");
  fs::create_directory_symlink("in", d / "base/alias");
  EXPECT_EQ(os::path_under(d / "base", "in/x.jar"), d / "base/in/x.jar");
  // The answer keeps the link's name as asked rather than the folder it resolves to. No x.jar
  // exists here, so a path can be checked before its file is made.
  EXPECT_EQ(os::path_under(d / "base", "alias/x.jar"), d / "base/alias/x.jar");
  EXPECT_FALSE(os::path_under(d / "base", "out/x.jar"));
  // Refused for its ".." although it would end at base/x.jar.
  EXPECT_FALSE(os::path_under(d / "base", "in/../x.jar"));
  EXPECT_TRUE(os::resolves_under(d / "base", d / "base/alias/x"));
  EXPECT_FALSE(os::resolves_under(d / "base", d / "base/out/x"));
  // Unlike lies_within, the base does not count as under itself.
  EXPECT_FALSE(os::resolves_under(d / "base", d / "base"));
}
