// servers.dat encoding, the address check, the address key and the merge.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/write.hpp"
#include "core/minecraft/servers.hpp"
#include "tests/profile/nbt_builder.hpp"

namespace torv::minecraft {
namespace {

namespace nbt = torv::testing::nbt;
using namespace std::string_literals;

// 🏰 U+1F3F0 and 😀 U+1F600: standard UTF-8 and the game's surrogate-pair form.
const std::string kCastleUtf8 = "\xF0\x9F\x8F\xB0";
// U+1F3F0 less 0x10000 is 0xF3F0. Its top ten bits (0x3C) give the high surrogate D83C and its low
// ten bits (0x3F0) give DFF0. Each surrogate is then written as a three-byte sequence, so four
// bytes of standard UTF-8 become six.
const std::string kCastleModified = "\xED\xA0\xBC\xED\xBF\xB0";
const std::string kGrinUtf8 = "\xF0\x9F\x98\x80";
const std::string kGrinModified = "\xED\xA0\xBD\xED\xB8\x80";

// Folds success into "ok" so a failure table can compare one string per case. A file that
// unexpectedly parses then shows up as "ok" against the expected error text.
std::string error_text(const Result<std::vector<ServerEntry>>& r) { return r ? "ok" : r.error().display(); }

TEST(ServersDat, EmptyListIsNineteenBytes) {
  std::string bytes = write_servers_dat({});
  // The s suffix is needed because the bytes contain NULs; a plain literal would end at the first
  // one. The sum is 3 bytes for the unnamed root, 10 for the list's type and name, 5 for element
  // type and count, and 1 for the root's End. The element type stays 0x0A even with no entries.
  EXPECT_EQ(bytes, "\x0A\x00\x00\x09\x00\x07servers\x0A\x00\x00\x00\x00\x00"s);
  EXPECT_EQ(bytes.size(), 19u);
}

TEST(ServersDat, LayoutOfOneEntryWithEveryField) {
  ServerEntry e{"Hub", "lobby", "icon-data", true, false};
  // The list has a count and no End of its own, so of the two closing End bytes the first ends the
  // entry and the second ends the root. A flag that is set to false is still written, as a zero
  // byte, which keeps it distinct from an absent one.
  std::string expected = "\x0A\x00\x00\x09\x00\x07servers\x0A\x00\x00\x00\x01"s +  //
                         nbt::str_tag("name", "Hub") + nbt::str_tag("ip", "lobby") + nbt::str_tag("icon", "icon-data") +
                         nbt::byte_tag("acceptTextures", 1) + nbt::byte_tag("hidden", 0) + nbt::kEnd + nbt::kEnd;
  EXPECT_EQ(write_servers_dat({e}), expected);
  // Absent optionals write no tag at all.
  ServerEntry bare{"", "x", std::nullopt, std::nullopt, std::nullopt};
  // Name and ip are not optional: an empty name still produces its tag, with length zero.
  EXPECT_EQ(write_servers_dat({bare}), "\x0A\x00\x00\x09\x00\x07servers\x0A\x00\x00\x00\x01"s +
                                           nbt::str_tag("name", "") + nbt::str_tag("ip", "x") + nbt::kEnd + nbt::kEnd);
}

TEST(ServersDat, WrittenFileReadsBackByteExactly) {
  // The entries cover what a round trip could lose: astral characters, an embedded NUL, a
  // bracketed address with a port, empty strings, and flags that are true, false or absent. The
  // last name encodes to 65534 + 6 = 65540 bytes, more than the length field can hold.
  std::vector<ServerEntry> entries = {
      {"Castle " + kCastleUtf8, "castle.example", std::nullopt, std::nullopt, true},
      {"nul\0inside"s, "[::1]:25566", "iVBORw0KGgo=", false, std::nullopt},
      {"", "", std::nullopt, true, false},
      {"caf\xC3\xA9 \xE2\x98\x85 " + kGrinUtf8 + kGrinUtf8, "lobby", std::nullopt, std::nullopt, std::nullopt},
      {std::string(65534, 'a') + kGrinUtf8, "long", std::nullopt, std::nullopt, std::nullopt},
  };
  std::string bytes = write_servers_dat(entries);
  auto back = read_servers_dat(bytes);
  ASSERT_TRUE(back) << back.error().display();
  // Comparing the second encoding with the first works even for the shortened name, since a name
  // that was already cut to fit must not be cut again.
  EXPECT_EQ(write_servers_dat(*back), bytes);
  // Everything but the over-long name comes back as it went in.
  ASSERT_EQ(back->size(), entries.size());
  for (std::size_t i = 0; i + 1 < entries.size(); ++i) EXPECT_EQ((*back)[i], entries[i]) << i;
  // After the 65534 letters one byte of room is left, too little for the six-byte pair, so the
  // pair is dropped whole.
  EXPECT_EQ((*back)[4].name, std::string(65534, 'a'));
}

TEST(ServersDat, StringsUseTheGamesModifiedUtf8) {
  std::string bytes = write_servers_dat({{"A" + kCastleUtf8 + "\0B"s, "ip", std::nullopt, std::nullopt, std::nullopt}});
  // Searching for the whole tag also checks its length field. The literal is split before B
  // because a hex escape takes every hex digit that follows it, and B is one.
  EXPECT_NE(bytes.find(nbt::str_tag("name", "A" + kCastleModified +
                                                "\xC0\x80"
                                                "B")),
            std::string::npos);
  // No 4-byte sequence (lead bytes F0..F4) and no raw NUL inside a string reaches the file.
  for (unsigned char c : bytes) EXPECT_FALSE(c >= 0xF0 && c <= 0xF4);
}

TEST(ServersDat, LongStringsAreCutOnACharacterBoundary) {
  struct Case {
    std::string value;
    // Counts encoded bytes as stored in the file, not bytes of the input. With 65529 letters and
    // the emoji the input is 65533 bytes long but is stored as 65529 + 6 = 65535.
    std::size_t expected_len;
  };
  const Case cases[] = {
      {std::string(70000, 'x'), 65535},               // plain bytes: the first 65535
      {std::string(65533, 'x') + "\xC3\xA9", 65535},  // a 2-byte character that just fits
      {std::string(65534, 'x') + "\xC3\xA9", 65534},  // ... that would not fit whole
      {std::string(65530, 'x') + kGrinUtf8, 65530},   // a 6-byte surrogate pair that would not fit
      {std::string(65529, 'x') + kGrinUtf8, 65535},   // ... and one that does
      {std::string(65534, 'x') + "\0"s, 65534},       // NUL takes two bytes
  };
  for (const auto& c : cases) {
    std::string bytes = write_servers_dat({{c.value, "", std::nullopt, std::nullopt, std::nullopt}});
    // Covers everything up to the end of the name tag's own name, so the two bytes right after it
    // are the length of the value.
    std::string prefix = "\x0A\x00\x00\x09\x00\x07servers\x0A\x00\x00\x00\x01"s + nbt::tag(8, "name");
    ASSERT_EQ(bytes.substr(0, prefix.size()), prefix);
    // The length is big-endian: FF FE gives 65534. The casts matter because char may be signed,
    // and FF would otherwise widen to -1 before the shift.
    std::size_t len =
        (static_cast<unsigned char>(bytes[prefix.size()]) << 8) | static_cast<unsigned char>(bytes[prefix.size() + 1]);
    EXPECT_EQ(len, c.expected_len) << c.value.size();
    auto back = read_servers_dat(bytes);
    ASSERT_TRUE(back);
    // Half of a surrogate pair would decode to U+FFFD, which is not in the input, so the prefix
    // check catches a cut in the middle of a character as well as altered text.
    EXPECT_TRUE(c.value.starts_with((*back)[0].name));
  }
}

TEST(ServersDat, ModifiedUtf8Decoding) {
  struct Case {
    std::string in, out;
  };
  // EF BF BD is U+FFFD. Each unpaired surrogate turns into one of them, so two high surrogates in
  // a row give two, and decoding carries on with the byte after the bad part: the x and the b
  // survive.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC0\x80", "\0"s},
      {kCastleModified, kCastleUtf8},
      {kCastleUtf8, kCastleUtf8},          // plain 4-byte UTF-8 from other writers
      {"\xED\xA0\xBC", "\xEF\xBF\xBD"},    // high surrogate alone
      {"\xED\xBF\xB0x", "\xEF\xBF\xBDx"},  // low surrogate alone
      {"\xED\xA0\xBC\xED\xA0\xBC", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_modified_utf8(c.in), c.out) << c.in;
  // The encoder replaces an invalid input byte too, instead of passing it through to the file.
  EXPECT_EQ(to_modified_utf8("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(ServersDat, ReadingKeepsOnlyTheServersSubset) {
  using nbt::servers_list;
  using nbt::str_tag;
  struct Case {
    const char* what;
    std::string file;
    std::vector<ServerEntry> expected;
  };
  ServerEntry lobby{"Lobby", "lobby", std::nullopt, std::nullopt, std::nullopt};
  // These tags carry no closing End byte, so a case can append more fields to the same entry, as
  // the flag and duplicate cases do.
  std::string lobby_tags = str_tag("name", "Lobby") + str_tag("ip", "lobby");
  // Tag names match by exact case, and a known name with the wrong type counts as absent rather
  // than as an error. Any nonzero byte is true, so hidden = 2 reads as true. Unknown tags must be
  // skipped by their exact size or the following list would be misread: "1234" is the four bytes
  // of one int, a count of -5 is taken as no elements, and the nested list holds one list of two
  // bytes, "xy". End elements occupy no bytes, so even 0x7FFFFFFF of them must not be rejected as
  // truncated.
  const Case cases[] = {
      {"no servers tag", nbt::root(nbt::int_tag("x", 1)), {}},
      {"servers as compound", nbt::root(nbt::tag(10, "servers") + lobby_tags + nbt::kEnd), {}},
      {"servers as list of strings",
       nbt::root(nbt::tag(9, "servers") + "\x08"s + nbt::i32(1) + nbt::raw_str("lobby")),
       {}},
      {"other case ignored",
       nbt::root(servers_list({str_tag("ip", "a")}, "Servers") + servers_list({lobby_tags})),
       {lobby}},
      {"two lists append",
       nbt::root(servers_list({lobby_tags}) + servers_list({str_tag("ip", "b")})),
       {lobby, {"", "b", std::nullopt, std::nullopt, std::nullopt}}},
      {"root name and unknown tags skipped",
       nbt::root(nbt::tag(7, "bytes") + nbt::i32(3) + "abc" + nbt::tag(11, "ints") + nbt::i32(1) + "1234" +
                     nbt::tag(12, "longs") + nbt::i32(-5) + nbt::tag(9, "empty13") + "\x0D"s + nbt::i32(0) +
                     servers_list({nbt::int_tag("port", 5) + lobby_tags + nbt::tag(10, "nested") + nbt::tag(9, "l") +
                                   "\x09"s + nbt::i32(1) + "\x01"s + nbt::i32(2) + "xy" + nbt::kEnd}),
                 "root-name"),
       {lobby}},
      {"hidden as Int is absent", nbt::root(servers_list({lobby_tags + nbt::int_tag("hidden", 1)})), {lobby}},
      {"flags",
       nbt::root(servers_list({lobby_tags + nbt::byte_tag("hidden", 2) + nbt::byte_tag("acceptTextures", 0)})),
       {{"Lobby", "lobby", std::nullopt, false, true}}},
      {"last duplicate field wins",
       nbt::root(servers_list({lobby_tags + str_tag("name", "Again") + str_tag("icon", "i")})),
       {{"Again", "lobby", "i", std::nullopt, std::nullopt}}},
      {"entry without name",
       nbt::root(servers_list({str_tag("ip", "x")})),
       {{"", "x", std::nullopt, std::nullopt, std::nullopt}}},
      {"bytes after the root end", nbt::root(servers_list({lobby_tags})) + "garbage", {lobby}},
      {"huge list of End elements costs nothing",
       nbt::root(nbt::tag(9, "n") + "\x00"s + nbt::i32(0x7FFFFFFF) + servers_list({lobby_tags})),
       {lobby}},
  };
  for (const auto& c : cases) {
    auto r = read_servers_dat(c.file);
    // Asserting before the dereference below is required, as a failed result holds no list. It
    // also ends the test at the first file that cannot be read.
    ASSERT_TRUE(r) << c.what << ": " << r.error().display();
    EXPECT_EQ(*r, c.expected) << c.what;
  }
}

TEST(ServersDat, ReadFailures) {
  using nbt::servers_list;
  std::string lobby_tags = nbt::str_tag("ip", "lobby");
  std::string deep;
  // Opens 600 compounds without closing them one by one. The expected error is the nesting one, so
  // the depth limit has to trigger before the reader runs out of input.
  for (int i = 0; i < 600; ++i) deep += nbt::tag(10, "c");
  struct Case {
    const char* what;
    std::string file;
    std::string text;
  };
  // Gzip data starts with 1F, not 0A, so it is refused at the root type instead of being unpacked.
  // The string case announces nine bytes and supplies three. The cut at 27 is 3 bytes of root, 10
  // of list tag, 5 of list header and 9 for the type and name of "hidden", which leaves no byte
  // for its value.
  const Case cases[] = {
      {"empty", "", "Instance error: servers.dat: truncated NBT"},
      {"gzip", nbt::gzip(nbt::root("")), "Instance error: servers.dat: expected root compound"},
      {"root only", "\x0A"s, "Instance error: servers.dat: truncated NBT"},
      {"no root end", "\x0A\x00\x00"s, "Instance error: servers.dat: truncated NBT"},
      {"tag 13 in entry", nbt::root(servers_list({lobby_tags + nbt::tag(13, "x")})),
       "Instance error: servers.dat: unknown NBT tag 13"},
      {"list of 13 with one element", nbt::root(servers_list({nbt::tag(9, "l") + "\x0D"s + nbt::i32(1)})),
       "Instance error: servers.dat: unknown NBT tag 13"},
      {"count past the end", nbt::root(nbt::tag(7, "b") + nbt::i32(1000) + "abc"),
       "Instance error: servers.dat: truncated NBT"},
      {"string past the end",
       "\x0A\x00\x00\x08\x00\x01x\x00\x09"
       "abc"s,
       "Instance error: servers.dat: truncated NBT"},
      {"servers list header cut", "\x0A\x00\x00\x09\x00\x07servers\x0A\x00\x00"s,
       "Instance error: servers.dat: truncated NBT"},
      {"entry value cut", nbt::root(servers_list({nbt::tag(1, "hidden")})).substr(0, 27),
       "Instance error: servers.dat: truncated NBT"},
      {"nesting beyond the bound", nbt::root(deep), "Instance error: servers.dat: NBT nested too deeply"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(read_servers_dat(c.file)), c.text) << c.what;
  // A list of element type 13 with no elements is fine.
  EXPECT_TRUE(read_servers_dat(nbt::root(servers_list({lobby_tags + nbt::tag(9, "l") + "\x0D"s + nbt::i32(0)}))));
}

TEST(ServerAddress, ParseTable) {
  struct Case {
    std::string in;
    std::string host;  // or the failure text
    int port;          // -1 for a failure
  };
  const std::string required = kServerAddressRequired, address = kInvalidServerAddress, port = kInvalidServerPort;
  // Outer whitespace, U+3000 included, is trimmed before the split, but a space left of the colon
  // stays in the host. Without brackets, more than one colon means the whole text is the host:
  // "fe80::1:25566" keeps its last group and gets port 25565. After a closing bracket only a colon
  // starts a port, so "[::1]x" passes and "[::1]:x" fails. A port may have one plus sign and
  // leading zeros, and must lie in 0 to 65535. An empty host is refused in ":25565" but accepted
  // from "[]".
  const Case cases[] = {
      {"lobby", "lobby", 25565},
      {"  lobby:25565\t", "lobby", 25565},
      {"lobby:25566", "lobby", 25566},
      {"lobby:0", "lobby", 0},
      {"lobby:00080", "lobby", 80},
      {"lobby:+25566", "lobby", 25566},
      {"lobby:65535", "lobby", 65535},
      {"lobby :25565", "lobby ", 25565},
      {"my server", "my server", 25565},
      {"[::1]", "::1", 25565},
      {"[::1]:25565", "::1", 25565},
      {"[::1]:25566", "::1", 25566},
      {"[::1]x", "::1", 25565},
      {"[]", "", 25565},
      {"::1", "::1", 25565},
      {"fe80::1:25566", "fe80::1:25566", 25565},
      {"", required, -1},
      {" \t\u3000 ", required, -1},
      {":25565", address, -1},
      {"[::1", address, -1},
      {"lobby:65536", port, -1},
      {"lobby:99999999999999999999", port, -1},
      {"lobby:-1", port, -1},
      {"lobby:", port, -1},
      {"lobby:+", port, -1},
      {"lobby:++1", port, -1},
      {"lobby:25 565", port, -1},
      {"[::1]:", port, -1},
      {"[::1]:x", port, -1},
  };
  for (const auto& c : cases) {
    auto r = parse_server_address(c.in);
    // Port 0 is a valid result, so failure is marked by a negative value, and the host column then
    // holds the expected message.
    if (c.port < 0) {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message(), c.host) << c.in;
    } else {
      ASSERT_TRUE(r) << c.in << ": " << r.error().message();
      EXPECT_EQ(*r, (ServerAddress{c.host, static_cast<std::uint16_t>(c.port)})) << c.in;
    }
  }
}

TEST(ServerAddress, KeyTable) {
  // The key is made from the text and not from the parsed address: "lobby:+25565" parses to the
  // default port yet keeps its suffix. Only a literal ":25565" is removed, and not from an
  // unbracketed address with several colons. Addresses the parser refuses still get a key, so
  // ":25565" and "" share the empty one.
  const std::pair<std::string, std::string> cases[] = {
      {"lobby", "lobby"},
      {"  lobby:25565 ", "lobby"},
      {"lobby:25566", "lobby:25566"},
      {"lobby:+25565", "lobby:+25565"},
      {"lobby :25565", "lobby "},
      {"Lobby", "Lobby"},
      {"[::1]:25565", "[::1]"},
      {"[::1]:25566", "[::1]:25566"},
      {"::1:25565", "::1:25565"},
      {":25565", ""},
      {"", ""},
      {"[:25565", "["},
      {"25565", "25565"},
  };
  for (const auto& [in, key] : cases) EXPECT_EQ(server_address_key(in), key) << in;
}

TEST(ServerList, MergeCollapsesDuplicates) {
  auto entry = [](std::string name, std::string ip, std::optional<std::string> icon = std::nullopt,
                  std::optional<bool> textures = std::nullopt, std::optional<bool> hidden = std::nullopt) {
    return ServerEntry{std::move(name), std::move(ip), std::move(icon), textures, hidden};
  };
  struct Case {
    const char* what;
    std::vector<ServerEntry> in, out;
  };
  // Entries are grouped by address key and stay at the place of the first one, whose ip is kept as
  // written. In the first case "lobby:25565" has the key "lobby", so Hub replaces the default
  // name, the missing icon and textures flag are filled in, and hidden stays true although the
  // duplicate says false. A blank name waits for a real one: "Minecraft Server" is passed over and
  // "Real" is taken.
  const Case cases[] = {
      {"default name replaced, icon taken, ip and hidden kept",
       {entry("Minecraft Server", "lobby", std::nullopt, std::nullopt, true), entry("x", "other"),
        entry("Hub", "lobby:25565", "icon", false, false)},
       {entry("Hub", "lobby", "icon", false, true), entry("x", "other")}},
      {"a real name stays", {entry("Home", "lobby"), entry("Hub", "lobby:25565")}, {entry("Home", "lobby")}},
      {"blank name replaced, but not by the default name",
       {entry("  ", "a"), entry("Minecraft Server", "a"), entry("Real", " a ")},
       {entry("Real", "a")}},
      {"empty key collapses", {entry("one", ":25565"), entry("two", "")}, {entry("one", ":25565")}},
      {"case-sensitive", {entry("a", "Lobby"), entry("b", "lobby")}, {entry("a", "Lobby"), entry("b", "lobby")}},
      {"kept flags are not overwritten",
       {entry("a", "s", "i1", true), entry("b", "s", "i2", false)},
       {entry("a", "s", "i1", true)}},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_server_entries(c.in), c.out) << c.what;
}

TEST(ServerList, JsonFormWritesAbsentOptionalsAsNull) {
  std::vector<ServerEntry> list = {{"Hub", "lobby", std::nullopt, true, std::nullopt}};
  // The exact string pins the member order as well as the names, which differ from the file's
  // tags: accept_textures here, acceptTextures in servers.dat.
  EXPECT_EQ(json::write(list), R"([{"name":"Hub","ip":"lobby","icon":null,"accept_textures":true,"hidden":null}])");
}

}  // namespace
}  // namespace torv::minecraft
