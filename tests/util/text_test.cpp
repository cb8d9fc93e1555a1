// The ASCII, decoding and system-error text helpers.

#include "core/util/text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/os_error.hpp"
#include "core/util/percent.hpp"

namespace util = torv::util;

TEST(Text, AsciiHelpersLeaveOtherBytesAlone) {
  // The bytes C3 84 encode a capital letter in UTF-8 and must come back unchanged, since only A to
  // Z are mapped.
  EXPECT_EQ(util::ascii_lower("MiXeD-Case_09 \xC3\x84\xC3\xA9"), "mixed-case_09 \xC3\x84\xC3\xA9");
  // The explicit length keeps the embedded NUL in the string; without it the constructor would
  // stop after "A" and the byte behind the NUL would go untested.
  EXPECT_EQ(util::ascii_lower(std::string("A\0B", 3)), std::string("a\0b", 3));

  struct Trim {
    std::string in, out;
  };
  const Trim trims[] = {
      {" \t\n\v\f\rword \t\n\v\f\r", "word"},         {"in ner", "in ner"}, {"   ", ""}, {"", ""},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // no-break space is not ASCII white space
      {std::string("\0x", 2), std::string("\0x", 2)},
  };
  for (const auto& t : trims) EXPECT_EQ(util::trim_ascii(t.in), t.out) << t.in;

  // Every slash at the end goes, not just one, so input made only of slashes becomes empty.
  EXPECT_EQ(util::without_trailing_slash("http://h/base///"), "http://h/base");
  EXPECT_EQ(util::without_trailing_slash("http://h/base"), "http://h/base");
  EXPECT_EQ(util::without_trailing_slash("///"), "");
}

TEST(Text, AllDigitsIsDecimalDigitsOnly) {
  for (const char* yes : {"0", "0123456789", "00"}) EXPECT_TRUE(util::all_digits(yes)) << yes;
  // Empty input is refused although it holds no wrong character. The last entry is a non-ASCII
  // Unicode digit, whose UTF-8 bytes must not count.
  for (const char* no : {"", "+1", "-1", " 1", "1 ", "1a", "\xD9\xA1"}) EXPECT_FALSE(util::all_digits(no)) << no;
}

TEST(Text, PercentAndFormDecodingDifferOnlyInThePlus) {
  struct Case {
    std::string in, percent, form;
  };
  // Decoding is a single pass over the input. In "%%41" the first "%" is followed by "%4", which
  // is not two hex digits, so it stays; the scan then reads "%41" as "A", giving "%A". Likewise
  // "%2B" yields a plus that form decoding must keep: only a plus written literally becomes a
  // space, so replacing after decoding would break the second row.
  const Case cases[] = {
      {"a+b", "a+b", "a b"},
      {"%41%62%2b%2B", "Ab++", "Ab++"},
      {"100%", "100%", "100%"},                                        // a "%" without two digits after it stays
      {"%4", "%4", "%4"},                                              //
      {"%zz%4g", "%zz%4g", "%zz%4g"},                                  //
      {"%%41", "%A", "%A"},                                            //
      {"%00%ff", std::string("\0\xff", 2), std::string("\0\xff", 2)},  // bytes, not checked as UTF-8
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::percent_decode(c.in), c.percent) << c.in;
    EXPECT_EQ(util::form_decode(c.in), c.form) << c.in;
  }
}

TEST(Text, QuerySplitKeepsTheItemsAsWritten) {
  using Items = std::vector<std::pair<std::string_view, std::string_view>>;
  // The expected items are views into string literals, which live for the whole program, so
  // nothing here can dangle.
  const std::pair<std::string_view, Items> cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"&&a=1&", {{"a", "1"}}},                             // empty items are skipped
      {"flag&x=", {{"flag", ""}, {"x", ""}}},               // no "=" and an empty value read alike
      {"k=a=b", {{"k", "a=b"}}},                            // the first "=" splits
      {"%41+b=%2B+", {{"%41+b", "%2B+"}}},                  // nothing is decoded
      {"=v&a=1&a=2", {{"", "v"}, {"a", "1"}, {"a", "2"}}},  // order and repeats kept
      {"", {}},
  };
  for (const auto& [query, items] : cases) EXPECT_EQ(util::split_query(query), items) << query;
}

TEST(Text, OsErrorTextsCarryTheSystemMessage) {
  // The wording is compared exactly, so this depends on the platform's English message for ENOENT.
  EXPECT_EQ(util::os_message(ENOENT), "No such file or directory");
  // The number in parentheses is the errno value itself, and ENOENT is 2.
  EXPECT_EQ(util::os_error_text(ENOENT), "No such file or directory (os error 2)");
}
