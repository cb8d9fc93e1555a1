#include <gtest/gtest.h>

#include "core/util/utf8.hpp"

namespace torv::util {
namespace {

TEST(TrimUnicode, RemovesUnicodeWhiteSpaceAtBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b \r\n", "a b"},
      {"\t\v\f x", "x"},
      {"\u3000\u00A0name\u2003\u0085", "name"},
      {"\u00E9t\u00E9", "\u00E9t\u00E9"},  // multi-byte letters at the ends stay
      {"   ", ""},
      {"", ""},
      {"\xFF x \xFF", "\xFF x \xFF"},  // undecodable bytes are not white space
      {"a\u200B", "a\u200B"},          // zero-width space has no White_Space property
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(trim_unicode(in), want) << in;
}

}  // namespace
}  // namespace torv::util
