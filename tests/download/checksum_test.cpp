/*
 * Checks the streaming hasher, the comparison of digests, the hashing of a whole file and the
 * naming of part files, all without a server. A hasher takes its input through update and is used
 * up by finish, which is called on a moved object, so each digest needs a new hasher. The known
 * digests come first because the file test takes its expected value from the same hasher.
 */
#include "core/download/checksum.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/download/manager.hpp"
#include "core/os/owner.hpp"
#include "tests/download/fixture.hpp"
#include "tests/support/temp_dir.hpp"

using namespace torv;
using namespace torv::download;

TEST(ChecksumHasher, KnownDigestsFedWholeOrInPieces) {
  struct Case {
    HashAlgorithm algorithm;
    std::string input;
    std::string hex;
  };
  const Case cases[] = {
      {HashAlgorithm::sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {HashAlgorithm::sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {HashAlgorithm::sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {HashAlgorithm::sha512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80"
       "e"
       "2a9ac94fa54ca49f"},
  };
  for (const auto& c : cases) {
    ChecksumHasher whole(c.algorithm);
    whole.update(c.input);
    EXPECT_EQ(std::move(whole).finish(), c.hex) << hash_algorithm_name(c.algorithm);

    // Feeds the same input byte by byte. The empty updates at both ends must not change the
    // digest, and for the empty input they are the only calls.
    ChecksumHasher pieces(c.algorithm);
    pieces.update("");
    for (char ch : c.input) pieces.update(std::string_view(&ch, 1));
    pieces.update("");
    EXPECT_EQ(std::move(pieces).finish(), c.hex);
  }
  // Inputs that cross the 64- and 128-byte block edges agree however they are split.
  std::string long_input = download::testing::filler(1000);
  for (auto algorithm : {HashAlgorithm::sha1, HashAlgorithm::sha256, HashAlgorithm::sha512}) {
    ChecksumHasher a(algorithm), b(algorithm);
    a.update(long_input);
    // The first cut falls one byte before a 64-byte edge, the second piece covers bytes 63 to 192
    // and so crosses the edges at 64, 128 and 192, and the last piece holds the other 807 bytes.
    b.update(std::string_view(long_input).substr(0, 63));
    b.update(std::string_view(long_input).substr(63, 130));
    b.update(std::string_view(long_input).substr(193));
    auto ha = std::move(a).finish();
    EXPECT_EQ(ha, std::move(b).finish());
    // Two hex digits per byte: 20, 32 and 64 bytes of digest.
    EXPECT_EQ(ha.size(), algorithm == HashAlgorithm::sha1 ? 40u : algorithm == HashAlgorithm::sha256 ? 64u : 128u);
  }
}

TEST(ChecksumHasher, DigestsCompareIgnoringCaseOnly) {
  const std::string lower = "a9993e364706816aba3e25717850c26c9cd0d89d";
  EXPECT_TRUE(digest_matches(lower, "A9993E364706816ABA3E25717850C26C9CD0D89D"));
  EXPECT_TRUE(digest_matches(lower, lower));
  // Nothing is trimmed or matched in part, so a caller must strip spaces from a digest before
  // comparing it.
  EXPECT_FALSE(digest_matches(lower, " " + lower));
  EXPECT_FALSE(digest_matches(lower, lower + " "));
  EXPECT_FALSE(digest_matches(lower, lower.substr(1)));
  EXPECT_FALSE(digest_matches(lower, "b" + lower.substr(1)));
  // These names end up in error texts such as "sha1 checksum mismatch".
  EXPECT_EQ(hash_algorithm_name(HashAlgorithm::sha1), "sha1");
  EXPECT_EQ(hash_algorithm_name(HashAlgorithm::sha256), "sha256");
  EXPECT_EQ(hash_algorithm_name(HashAlgorithm::sha512), "sha512");
}

TEST(Sha512FileHex, HashesAWholeFileAndPassesReadFailuresOn) {
  torv::testing::TempDir dir;
  std::string content = download::testing::filler(700'000, 3);  // several read chunks
  torv::testing::write_file(dir / "mod.jar", content);
  // Hashing the same bytes in a single update gives the expected value, so a file read that drops
  // or repeats a chunk shows up.
  ChecksumHasher h(HashAlgorithm::sha512);
  h.update(content);
  auto r = sha512_file_hex(dir / "mod.jar");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, std::move(h).finish());

  // A file that can't be read gives an Io error with the system's text, never the digest of an
  // empty input.
  auto missing = sha512_file_hex(dir / "nope.jar");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::Io);
  EXPECT_EQ(missing.error().display(), "IO error: No such file or directory (os error 2)");
}

// The part file is named after the last component and carries this process instance, so two
// processes fetching one file write two part files.
TEST(PartFilePath, AppendsTheOwnerAndPartToTheLastComponent) {
  struct Case {
    std::string dest;
    std::string part;  // "{}": this process's owner text
  };
  // The last three paths lack a usable file name: a trailing slash is dropped, so "dir/sub/"
  // becomes "dir/sub", while "/" and ".." keep their place as the folder and get "download" as the
  // name.
  const Case cases[] = {
      {"/data/cache/versions/1.20/1.20.jar", "/data/cache/versions/1.20/1.20.jar.{}.part"},
      {"client.jar", "client.jar.{}.part"},
      {"objects/ab/abcdef", "objects/ab/abcdef.{}.part"},
      {"dir/sub/", "dir/sub.{}.part"},
      {"/", "/download.{}.part"},
      {"dir/..", "dir/../download.{}.part"},
  };
  // The owner text is known only at run time, so it is filled into each expected path through
  // fmt::runtime.
  const std::string self = torv::os::own_owner_tag();
  for (const auto& c : cases)
    EXPECT_EQ(part_file_path(c.dest).string(), fmt::format(fmt::runtime(c.part), self)) << c.dest;
}
