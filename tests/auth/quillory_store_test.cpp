/*
 * Tests how the Quillory account is kept in SQLite and how the claims of its access token are
 * read. The store tests save and load through the auth functions, and use plain SQL to make states
 * that saving would not leave behind, such as two identities, old timestamps or values of the
 * wrong type. One test works on a database file to search its raw bytes for tokens. The token
 * tests build their input from base64url parts and compare the claims or the error text.
 */
#include <gtest/gtest.h>

#include "core/util/base64url.hpp"
#include "tests/auth/quillory_support.hpp"
#include "tests/fakes/platform/fake_platform.hpp"
#include "tests/support/temp_dir.hpp"

using namespace torv;
using namespace torv::quillory_testing;
using auth::QuilloryAccount;

namespace {
// Joins gtest's fixture with the shared helpers. gtest makes a new object for each test, so each
// one starts with its own database.
struct Store : ::testing::Test, StoreFixture {};
}  // namespace

TEST_F(Store, EmptyTableLoadsNothingAndDeleteSucceeds) {
  // No row is a successful load of nothing, and deleting or logging out then succeeds as well.
  EXPECT_EQ(must_load(), std::nullopt);
  EXPECT_TRUE(db->with([](state::Connection& c) { return auth::delete_quillory_account(c); }));
  EXPECT_TRUE(auth::logout_quillory(*db));
}

TEST_F(Store, LoadPicksNewestRowThenLatestExpiry) {
  struct Case {
    std::int64_t updated_a, expires_a, updated_b, expires_b;
    const char* expected;
  };
  // Each pair also runs with the roles of a and b exchanged, so the order of insertion cannot be
  // what decides.
  const Case cases[] = {
      {100, 9, 200, 1, "b"},  // newer update wins over a later expiry
      {200, 1, 100, 9, "a"},
      {100, 1, 100, 9, "b"},  // equal updates: later expiry wins
      {100, 9, 100, 1, "a"},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM quillory_account");
    // Plain SQL is needed because saving b would remove a. The values follow the column order,
    // expiry before update time, which is not the order of the Case fields. The tokens are stored
    // unsealed, and the load still returns the row.
    exec(
        fmt::format("INSERT INTO quillory_account (id, email, access_token, token_expires_at, updated_at) VALUES "
                    "('a', 'a@x', 'ta', {}, {}), ('b', 'b@x', 'tb', {}, {})",
                    c.expires_a, c.updated_a, c.expires_b, c.updated_b));
    auto got = must_load();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->id, c.expected) << c.updated_a << "/" << c.expires_a << " vs " << c.updated_b << "/" << c.expires_b;
  }
}

TEST_F(Store, SavingAnotherIdentityReplacesItWithOneWarning) {
  ASSERT_TRUE(save(make_account("A", 1000, "rt-a", "Ann")));
  // Old times, so that a value carried over from A could be told from a new one.
  exec("UPDATE quillory_account SET created_at = 5, updated_at = 5");
  // Started after the first save, so it holds only what saving B logs.
  CapturedLog log;
  auto b = make_account("B", 2000, "rt-b", "Bea");
  ASSERT_TRUE(save(b));
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"Removed 1 stale quillory_account row(s) for prior identities while saving B"});
  EXPECT_EQ(count_rows(), 1);
  EXPECT_EQ(must_load(), b);
  auto created = db->with(
      [](state::Connection& c) { return c.query_one<std::int64_t>("SELECT created_at FROM quillory_account"); });
  // B is a new row with its own creation time and does not inherit the 5 from A. The 60 seconds
  // leave room for a slow run.
  EXPECT_GE(*created, unix_now() - 60);
}

TEST_F(Store, SavingTheSameIdKeepsCreatedAtAndClearsAbsentFields) {
  ASSERT_TRUE(save(make_account("A", 1000, "rt-a", "Ann")));
  exec("UPDATE quillory_account SET created_at = 5, updated_at = 6");
  CapturedLog log;
  auto again = make_account("A", 3000);  // no display name, no refresh token
  ASSERT_TRUE(save(again));
  // No other identity was removed, so there is nothing to warn about.
  EXPECT_TRUE(log.messages().empty());
  using Row = std::tuple<std::int64_t, std::int64_t, std::optional<std::string>, std::optional<std::string>>;
  auto row = db->with([](state::Connection& c) {
    return c.query_one<Row>("SELECT created_at, updated_at, display_name, refresh_token FROM quillory_account");
  });
  ASSERT_TRUE(row);
  // The row is updated in place: created_at stays 5 while updated_at moves to the present. Fields
  // absent from the new account become NULL instead of keeping "Ann" and "rt-a", so a caller that
  // wants them kept must pass them again.
  EXPECT_EQ(std::get<0>(*row), 5);
  EXPECT_GE(std::get<1>(*row), unix_now() - 60);
  EXPECT_EQ(std::get<2>(*row), std::nullopt);
  EXPECT_EQ(std::get<3>(*row), std::nullopt);
  EXPECT_EQ(must_load(), again);
}

TEST_F(Store, FailedSaveLeavesTheTableAsItWas) {
  auto a = make_account("A", 1000, "rt-a");
  ASSERT_TRUE(save(a));
  // Refuses only B's insert, so the save fails after it has already removed A's row.
  exec(
      "CREATE TRIGGER refuse_b BEFORE INSERT ON quillory_account WHEN NEW.id = 'B' "
      "BEGIN SELECT RAISE(ABORT, 'upsert refused'); END");
  CapturedLog log;
  auto r = save(make_account("B", 2000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Database);
  EXPECT_NE(r.error().display().find("upsert refused"), std::string::npos) << r.error().display();
  // The warning comes before the upsert, so it is written although the save then failed.
  EXPECT_EQ(lines_with(log, "stale quillory_account").size(), 1u);
  // A is back with all its fields, so the removal and the insert must stand or fall together.
  // Without that, a failed save would sign the user out.
  EXPECT_EQ(count_rows(), 1);
  EXPECT_EQ(must_load(), a);
}

TEST_F(Store, UnreadableRowFailsEveryLoadAndStays) {
  struct Case {
    const char* insert;
    const char* expected;
  };
  // The first row has a blob as id, the second a byte that is not valid UTF-8, the third a word in
  // the expiry column, which SQLite keeps as text because it is no number. The index in the
  // message is the column's place in the load query, hence 5 for the expiry.
  const Case cases[] = {
      {"INSERT INTO quillory_account (id, email, access_token, token_expires_at) VALUES (X'41', 'e', 't', 1)",
       "Database error: Invalid column type Blob at index: 0, name: id"},
      {"INSERT INTO quillory_account (id, email, access_token, token_expires_at) VALUES ('a', CAST(X'FF' AS TEXT), "
       "'t', 1)",
       "Database error: Invalid UTF-8 text at index: 1, name: email"},
      {"INSERT INTO quillory_account (id, email, access_token, token_expires_at) VALUES ('a', 'e', 't', 'soon')",
       "Database error: Invalid column type Text at index: 5, name: token_expires_at"},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM quillory_account");
    exec(c.insert);
    // The second attempt shows that a failed load neither repairs nor deletes the row.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto r = load();
      ASSERT_FALSE(r) << c.insert;
      EXPECT_EQ(r.error().display(), c.expected);
    }
    EXPECT_EQ(count_rows(), 1);
  }
}

TEST_F(Store, FreshOnlyWithMoreThan300SecondsLeft) {
  const std::int64_t t = 1'800'000'000;
  auto clock = runtime::FixedClock::at_unix(t);
  // The limit is strict: exactly 300 seconds left is already stale, 301 is fresh.
  EXPECT_FALSE(auth::is_quillory_token_fresh(make_account("A", t + 300), clock));
  EXPECT_TRUE(auth::is_quillory_token_fresh(make_account("A", t + 301), clock));
  EXPECT_FALSE(auth::is_quillory_token_fresh(make_account("A", t - 10), clock));
  // The fraction of the current second is dropped.
  clock.advance(std::chrono::milliseconds(900));
  // With 900 ms gone the clock still reads t. Rounded up to t + 1, only 300 seconds would be left
  // and the token would count as stale.
  EXPECT_TRUE(auth::is_quillory_token_fresh(make_account("A", t + 301), clock));
}

TEST(QuilloryStoreAtRest, DataDbHoldsNoTokenInTheClear) {
  // Declared before the database, so the directory outlives the local handle to the file inside
  // it.
  torv::testing::TempDir dir;
  auto db = torv::testing::migrated_database_file(dir.path());
  auto secrets = secrets::SecretStore::with_key(std::string(32, 'z'));
  auto a = make_account("A", 1000, "refresh-SECRET-4711", std::nullopt, "access-SECRET-0815");
  ASSERT_TRUE(db->with([&](state::Connection& c) { return auth::save_quillory_account(c, *secrets, a); }));

  using Row = std::tuple<std::string, std::string>;
  // Reads the columns directly, past the load function, to see what is really stored.
  auto raw = db->with([](state::Connection& c) {
    return c.query_one<Row>("SELECT access_token, refresh_token FROM quillory_account");
  });
  ASSERT_TRUE(raw);
  EXPECT_TRUE(secrets::SecretStore::is_sealed(std::get<0>(*raw)));
  EXPECT_TRUE(secrets::SecretStore::is_sealed(std::get<1>(*raw)));
  auto loaded = db->with([&](state::Connection& c) { return auth::load_quillory_account(c, *secrets); });
  // Two checks in one: the load succeeded, and it found an account.
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, a);

  // The write-ahead log may hold pages that are not yet in the main file, so both are searched if
  // they exist.
  for (const char* name : {"data.db", "data.db-wal"}) {
    if (!std::filesystem::exists(dir / name)) continue;
    std::string bytes = torv::testing::read_file(dir / name);
    EXPECT_EQ(bytes.find("access-SECRET-0815"), std::string::npos) << name;
    EXPECT_EQ(bytes.find("refresh-SECRET-4711"), std::string::npos) << name;
  }
}

// ---- reading the claims of an access token ------------------------------------------------

namespace {
std::string part(const std::string& text) { return util::encode_base64url_no_pad(text); }
// Neither "h" nor "s" is a real header or signature, so a test that uses this depends on the
// middle part alone.
std::string token_with_payload_part(const std::string& payload_part) { return "h." + payload_part + ".s"; }

// The payload part with its last character changed so that its unused low bits are set.
std::string with_dirty_last_bits(std::string encoded) {
  // A character's position here is its six-bit value, so setting the lowest bit gives the next
  // character for an even value. This touches only unused bits if the length is not a multiple of
  // four. For a payload ending in "1}" the last character is "0", value 52, and becomes "1", value
  // 53.
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  auto v = alphabet.find(encoded.back());
  encoded.back() = alphabet[v | 1];
  return encoded;
}
}  // namespace

TEST(QuilloryJwt, ReadsClaimsAndIgnoresHeaderAndSignature) {
  // The header is no JSON and the signature no base64, yet the claims are read. A null email
  // counts as absent, and unknown members such as "iat" are passed over.
  auto claims = auth::decode_jwt_claims(
      "not json at all." + part(R"({"sub":"user-7","exp":1800000000,"email":null,"iat":1,"roles":["a"]})") + ".???");
  ASSERT_TRUE(claims) << claims.error().display();
  EXPECT_EQ(claims->sub, "user-7");
  EXPECT_EQ(claims->exp, 1800000000);
  EXPECT_EQ(claims->email, std::nullopt);
  EXPECT_EQ(claims->display_name, std::nullopt);

  claims = auth::decode_jwt_claims(fakes::FakePlatform::make_access_token("u", -5, "u@x", "Una"));
  ASSERT_TRUE(claims);
  // A negative expiry is returned as it is: decoding does not judge whether the token is still
  // valid.
  EXPECT_EQ(claims->exp, -5);
  EXPECT_EQ(claims->email, "u@x");
  EXPECT_EQ(claims->display_name, "Una");

  // White space may follow the object.
  EXPECT_TRUE(auth::decode_jwt_claims(token_with_payload_part(part("{\"sub\":\"u\",\"exp\":1} \n"))));
}

TEST(QuilloryJwt, RefusesMalformedTokens) {
  const std::string good = R"({"sub":"u","exp":1800000000})";
  std::string unaligned = part(R"({"sub":"u1","exp":1})");  // 20 bytes: 27 characters, 2 unused bits
  // Guards the helper's condition: with full groups of four there would be no unused bits to set.
  ASSERT_NE(unaligned.size() % 4, 0u);
  struct Case {
    std::string token;
    std::string expected;  // the full text, or its beginning when it ends with "…"
  };
  // There must be exactly three parts, so one, two or four are refused. Padding is refused even
  // where its length would be right, as with "==" after 19 bytes. The "+" belongs to the ordinary
  // base64 alphabet, not the URL one, and five characters leave one over, whose six bits cannot
  // make a byte. The large number is one more than an i64 can hold.
  const Case cases[] = {
      {"a." + part(good), "Auth error: Invalid JWT format"},
      {"a." + part(good) + ".b.c", "Auth error: Invalid JWT format"},
      {part(good), "Auth error: Invalid JWT format"},
      {"..", "JSON error: …"},  // three empty parts: an empty payload
      {token_with_payload_part(part(good) + "="), "Auth error: JWT base64 decode error: …"},
      {token_with_payload_part(part("{\"sub\":\"u\",\"exp\":1}") + "=="), "Auth error: JWT base64 decode error: …"},
      {token_with_payload_part(with_dirty_last_bits(unaligned)), "Auth error: JWT base64 decode error: …"},
      {token_with_payload_part("eyJzdWIiOiJ1+"), "Auth error: JWT base64 decode error: …"},
      {token_with_payload_part("eyJzd"), "Auth error: JWT base64 decode error: invalid input length 5"},
      {token_with_payload_part(part(R"({"sub":"u","exp":1.5})")),
       "JSON error: invalid type: floating point `1.5`, expected i64 at line 1 column 20"},
      {token_with_payload_part(part(R"({"sub":"u","exp":"1"})")),
       "JSON error: invalid type: string \"1\", expected i64 at line 1 column 20"},
      {token_with_payload_part(part(R"({"sub":"u","exp":9223372036854775808})")),
       "JSON error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 36"},
      {token_with_payload_part(part(R"({"sub":"u","exp":1,"sub":"v"})")),
       "JSON error: duplicate field `sub` at line 1 column 24"},
      {token_with_payload_part(part(R"({"exp":1})")), "JSON error: missing field `sub` …"},
      {token_with_payload_part(part(R"({"sub":"u"})")), "JSON error: missing field `exp` …"},
      {token_with_payload_part(part(good + "x")), "JSON error: trailing characters …"},
  };
  for (const auto& c : cases) {
    auto r = auth::decode_jwt_claims(c.token);
    ASSERT_FALSE(r) << c.token;
    // JSON errors name the column where reading stopped. In {"sub":"u","exp":1.5} the number
    // starts at column 18 and ends at 20, which is the column reported.
    std::string text = r.error().display();
    const std::string ellipsis = "…";
    if (c.expected.ends_with(ellipsis)) {
      std::string prefix = c.expected.substr(0, c.expected.size() - ellipsis.size());
      EXPECT_TRUE(text.starts_with(prefix)) << c.token << " -> " << text;
    } else {
      EXPECT_EQ(text, c.expected) << c.token;
    }
  }
  // The unaligned payload itself is fine: only the set low bits make it non-canonical.
  EXPECT_TRUE(auth::decode_jwt_claims(token_with_payload_part(unaligned)));
}

TEST(QuilloryJwt, Base64UrlRoundTripsEveryTailLength) {
  std::string bytes;
  // Lengths 0 to 7 cover the empty string and each remainder modulo 3, so full groups and both
  // short endings are tried.
  for (int n = 0; n < 8; ++n) {
    auto encoded = util::encode_base64url_no_pad(bytes);
    EXPECT_EQ(encoded.find('='), std::string::npos);
    auto decoded = util::decode_base64url_no_pad(encoded);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, bytes);
    bytes.push_back(static_cast<char>(0xF8 + n));  // bytes that need "-" and "_"
  }
  // The bits of FB FF split into 62, 63 and 60, the last filled up with two zero bits, which are
  // "-", "_" and "8".
  EXPECT_EQ(util::encode_base64url_no_pad("\xfb\xff"), "-_8");
}
