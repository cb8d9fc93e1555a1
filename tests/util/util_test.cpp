/*
 * Checks UUID creation, UTF-8 repair and hex or byte comparison against fixed results, except for
 * random UUIDs, where only the shape and inequality can be tested.
 */
#include <gtest/gtest.h>

#include "core/util/hex.hpp"
#include "core/util/utf8.hpp"

namespace u = torv::util;

TEST(Util, OfflineUuidIsTheGamesNameBasedConvention) {
  EXPECT_EQ(u::uuid_v3_from_bytes("OfflinePlayer:Steve"), "5627dd98-e6be-3c21-b8a8-e92344183641");
}

TEST(Util, RandomUuidIsVersion4) {
  auto a = u::uuid_v4(), b = u::uuid_v4();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  EXPECT_EQ(a[14], '4');
  // Index 19 starts the fourth group, whose top two bits are the fixed variant 10, leaving 8 to b.
  EXPECT_TRUE(a[19] == '8' || a[19] == '9' || a[19] == 'a' || a[19] == 'b');
}

TEST(Util, Utf8LossyReplacesBadSequences) {
  EXPECT_TRUE(u::is_valid_utf8("h\xC3\xA9llo \xF0\x9F\x98\x80"));
  EXPECT_FALSE(u::is_valid_utf8("\xC3"));
  EXPECT_FALSE(u::is_valid_utf8("\xED\xA0\x80"));  // surrogate
  // The literal is split because a hex escape would otherwise swallow the "b" as another digit.
  EXPECT_EQ(u::utf8_lossy("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(u::utf8_lossy("a\xE2\x82"), "a\xEF\xBF\xBD");  // truncated sequence is one replacement
}

TEST(Util, HexHelpers) {
  // The length is passed because the first byte is NUL.
  EXPECT_EQ(u::to_hex(std::string("\x00\xff\x10", 3)), "00ff10");
  EXPECT_TRUE(u::hex_equal_ignore_case("ABcd", "abCD"));
  EXPECT_FALSE(u::hex_equal_ignore_case("abcd", "abce"));
  EXPECT_TRUE(u::constant_time_equal("secret", "secret"));
  EXPECT_FALSE(u::constant_time_equal("secret", "secreT"));
  EXPECT_FALSE(u::constant_time_equal("secret", "secrets"));
}
