// Self-update: channel and feed URL, the staging rule, version order, feed answers, Minisign
// signatures made by the real tool, and the download-verify-replace install over a loopback
// package server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <map>

#include "core/download/checksum.hpp"
#include "core/state/db.hpp"
#include "core/state/settings.hpp"
#include "core/update/minisign.hpp"
#include "core/update/semver.hpp"
#include "core/update/updater.hpp"
#include "core/util/base64url.hpp"
#include "tests/fakes/kit/fake_server.hpp"
#include "tests/fakes/releases/fake_releases.hpp"
#include "tests/support/test_app.hpp"

using namespace torv;
using namespace torv::update;
using torv::fakes::MinisignSigner;
using torv::testing::read_file;
using torv::testing::TempDir;
using torv::testing::TestApp;
using torv::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Used here only to build strings; no request goes to it.
constexpr const char* kBuiltin = "https://releases.example/torv";

// Follows a stored channel through read_update_channel and release_feed_url. A missing setting
// reads as "stable", and any other value comes back unchanged, even an empty one.
TEST(UpdateChannel, ChannelAndFeedUrl) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> env_base;
    std::string channel;
    std::string feed;
  };
  // Only the exact text "staging" selects the staging path, so "Staging" and "staging " get the
  // stable feed. The base is joined as it stands: one ending in a slash gives "rel//latest.json".
  // An environment value that is set but empty still replaces the built-in base, leaving just
  // "/latest.json".
  const Case cases[] = {
      {std::nullopt, std::nullopt, "stable", "https://releases.example/torv/latest.json"},
      {"staging", std::nullopt, "staging", "https://releases.example/torv/staging/latest.json"},
      {"Staging", std::nullopt, "Staging", "https://releases.example/torv/latest.json"},
      {"staging ", std::nullopt, "staging ", "https://releases.example/torv/latest.json"},
      {"", std::nullopt, "", "https://releases.example/torv/latest.json"},
      {"stable", "https://127.0.0.1:9/rel/", "stable", "https://127.0.0.1:9/rel//latest.json"},
      {"staging", "https://127.0.0.1:9/rel/", "staging", "https://127.0.0.1:9/rel//staging/latest.json"},
      {std::nullopt, "", "stable", "/latest.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<none>") + " / " + c.env_base.value_or("<unset>"));
    // A new app for each case keeps a channel stored by one row from reaching the rows that expect
    // none.
    TestApp app;
    if (c.stored) {
      ASSERT_TRUE(state::set_setting(*app.state().db, kUpdateChannelSetting, *c.stored));
    }
    const std::string channel = read_update_channel(*app.state().db);
    EXPECT_EQ(channel, c.channel);
    // Passing a lookup function lets a row tell an unset variable (nullopt) from an empty one
    // without changing the process environment.
    net::EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      return std::string(name) == "TORV_RELEASE_BASE_URL" ? c.env_base : std::nullopt;
    };
    EXPECT_EQ(release_feed_url(channel, env, kBuiltin), c.feed);
  }
}

// The rule needs both halves: the channel must be exactly "staging", and the failure text must
// contain one of the known phrases in any letter case. "connection refused" on staging is
// therefore an ordinary failure, and so is a 404 on "Staging".
TEST(UpdateChannel, MissingStagingBuildRule) {
  struct Case {
    const char* channel;
    const char* failure;
    bool missing;
  };
  const Case cases[] = {
      {"staging", "Could not fetch a valid release JSON from the remote", true},
      {"staging", "COULD NOT FETCH", true},
      {"staging", "status 404", true},
      {"staging", "Release NOT Found", true},
      {"staging", "no VALID RELEASE JSON here", true},
      {"staging", "connection refused", false},
      {"stable", "Could not fetch a valid release JSON from the remote", false},
      {"Staging", "404", false},
      {"staging ", "404", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.channel) + ": " + c.failure);
    EXPECT_EQ(is_missing_staging_build(c.channel, c.failure), c.missing);
  }
}

// Numeric parts compare as numbers, so 0.1.9 is below 0.1.62 and beta.2 below beta.11. A
// pre-release comes before its release. Build metadata takes part in the order as well, which puts
// 0.1.62 below 0.1.62+build.1, although SemVer precedence ignores it.
TEST(UpdateVersions, SemanticOrder) {
  // Each row is strictly below the next.
  const char* ascending[] = {"0.1.9",          "0.1.62-alpha",   "0.1.62-alpha.1", "0.1.62-alpha.beta",
                             "0.1.62-beta.2",  "0.1.62-beta.11", "0.1.62-rc.1",    "0.1.62",
                             "0.1.62+build.1", "0.1.62+build.2", "0.2.0",          "1.0.0",
                             "10.0.0",         "99.0.0"};
  // The bound i + 1 keeps the second index inside the array: 14 versions give 13 neighbouring
  // pairs.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    auto a = parse_semver(ascending[i]), b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(compare(*a, *b), std::strong_ordering::less);
    EXPECT_EQ(compare(*b, *a), std::strong_ordering::greater);
    EXPECT_EQ(compare(*a, *a), std::strong_ordering::equal);
  }
  // Refused here are a wrong number of parts, a "v" prefix, leading zeros in a number ("01.2.3",
  // "1.2.3-01"), an empty pre-release or build part, and a part that is not a number.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.x.3"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_semver(bad));
  }
  EXPECT_EQ(parse_semver("1.2.3-rc.1+sha.5")->to_string(), "1.2.3-rc.1+sha.5");
}

// Covers the two steps behind a progress event: reading the length header, then turning the bytes
// received into a percentage. A header that cannot be read counts as no length at all.
TEST(UpdateProgress, DeclaredLengthAndPercentage) {
  struct Length {
    std::optional<std::string> header;
    std::optional<std::uint64_t> value;
  };
  // A leading plus is accepted, but a sign below zero, inner spaces, control characters and
  // hexadecimal are not. 18446744073709551616 is 2^64, one more than the 64-bit result can hold,
  // so it gives no value instead of wrapping to 0.
  const Length lengths[] = {
      {"1024", 1024},
      {"+7", 7},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"1 2", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"12\x01", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Length& l : lengths) {
    SCOPED_TRACE(l.header.value_or("<absent>"));
    EXPECT_EQ(declared_length(l.header), l.value);
  }
  struct Pct {
    std::uint64_t received;
    std::optional<std::uint64_t> declared;
    std::uint32_t percent;
  };
  // Fractions are cut, not rounded, so 2 of 3 is 66. More bytes than declared go past 100: 5 of 4
  // is 125. Without a declared length the result is 0. A declared length of 0 gives the largest
  // 32-bit value once a byte has arrived, and 0 before that.
  const Pct pcts[] = {{1, 3, 33},          {2, 3, 66}, {3, 3, 100}, {5, 4, 125}, {10, std::nullopt, 0},
                      {1, 0, 4294967295u}, {0, 0, 0}};
  for (const Pct& p : pcts) {
    SCOPED_TRACE(std::to_string(p.received));
    EXPECT_EQ(progress_percent(p.received, p.declared), p.percent);
  }
}

// Signs one text in both modes and then spoils one thing at a time, the text, the key or the
// comment, so that each error message is tied to its own cause.
TEST(UpdateSignature, MinisignInBothModes) {
  if (!MinisignSigner::available()) GTEST_SKIP() << "minisign is not installed";
  MinisignSigner signer, other;
  auto key = parse_minisign_key(signer.public_key());
  ASSERT_TRUE(key) << key.error().display();
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed" : "ED");
    const std::string sig_text = signer.sign("the new build\n", legacy);
    auto sig = parse_minisign_signature(sig_text);
    ASSERT_TRUE(sig) << sig.error().display();
    // The legacy mode signs the text itself and the other mode signs a hash of it, so the parsed
    // flag must be the opposite of legacy for verification to take the right path.
    EXPECT_EQ(sig->prehashed, !legacy);
    EXPECT_TRUE(minisign_verify(*key, *sig, "the new build\n"));
    EXPECT_EQ(minisign_verify(*key, *sig, "the new builD\n").error().display(),
              "the signature does not match the package");
    auto other_key = parse_minisign_key(other.public_key());
    EXPECT_EQ(minisign_verify(*other_key, *sig, "the new build\n").error().display(),
              "the signature was made with a different key");
    // The trusted comment is covered by the global signature.
    auto tampered = *sig;
    // The signature over the package still matches here, so this failure can come only from the
    // second signature, which covers the comment.
    tampered.trusted_comment += "x";
    EXPECT_EQ(minisign_verify(*key, tampered, "the new build\n").error().display(),
              "the signature's trusted comment does not verify");
  }
  // An algorithm other than "Ed" and "ED" is refused when the signature is read.
  std::string file = *util::decode_base64(signer.sign("the new build\n"));
  // A Minisign signature file starts with a comment line, and its second line holds the base64
  // signature. This is the index where that second line begins.
  const auto line = file.find('\n') + 1;
  std::string raw = *util::decode_base64(file.substr(line, file.find('\n', line) - line));
  // The first two decoded bytes name the algorithm. sign() was called without legacy, so "ED"
  // becomes "Ex" here while the length and the remaining bytes stay as they were.
  raw[1] = 'x';
  // The file is changed in its inner base64 line and then encoded again as a whole, because the
  // parser expects both layers.
  file.replace(line, file.find('\n', line) - line, util::encode_base64(raw));
  EXPECT_EQ(parse_minisign_signature(util::encode_base64(file)).error().display(), "unsupported signature algorithm");
  EXPECT_FALSE(parse_minisign_key("bm90IGEga2V5"));
}

// Feeds raw status codes and bodies to read_feed_answer with the running version fixed at 0.1.62.
// No server or signature check is involved, so short texts can serve as URLs and signatures.
TEST(UpdateFeed, DocumentReadings) {
  // The rows using these keys expect "linux-x86_64-bin" to win over "linux-x86_64", so they rely
  // on the test being built for that platform.
  const std::vector<std::string> linux_keys = default_platform_keys();
  // Keys are tried in order, the more specific first. When none is present, the error names the
  // last one, "windows-x86_64".
  const std::vector<std::string> windows_keys = {"windows-x86_64-nsis", "windows-x86_64"};
  struct Case {
    const char* name;
    long status;
    std::string body;
    std::vector<std::string> keys;
    std::string outcome;  // "none", "offer <version> <notes> <url>", or "error: <text>"
  };
  auto entry = [](const char* url) { return std::string(R"({"url":")") + url + R"(","signature":"c2ln"})"; };
  // A 204 means no update whatever the body, while a 404 and a body that is not JSON share one
  // error. Platform keys must match whole, so an "-msi" entry does not serve a client looking for
  // "-nsis" or the plain key. A missing url or signature and an unreadable date are errors of
  // their own, not a "none".
  const Case cases[] = {
      {"no update", 204, "", linux_keys, "none"},
      {"feed missing", 404, "nope", linux_keys, "error: Could not fetch a valid release JSON from the remote"},
      {"not json", 200, "<html>", linux_keys, "error: Could not fetch a valid release JSON from the remote"},
      {"same version", 200, R"({"version":"0.1.62","url":"u","signature":"s"})", linux_keys, "none"},
      {"older", 200, R"({"version":"0.1.9","url":"u","signature":"s"})", linux_keys, "none"},
      {"newer, top level", 200,
       R"({"version":"0.2.0","notes":"Fixes","pub_date":"2026-01-02T03:04:05Z","url":"https://h/p","signature":"s"})",
       linux_keys, "offer 0.2.0 Fixes https://h/p"},
      {"newer, preferred platform", 200,
       R"({"version":"1.0.0","platforms":{"linux-x86_64":)" + entry("plain") + R"(,"linux-x86_64-bin":)" +
           entry("bin") + "}}",
       linux_keys, "offer 1.0.0 - bin"},
      {"only the plain key", 200, R"({"version":"1.0.0","platforms":{"windows-x86_64":)" + entry("w") + "}}",
       windows_keys, "offer 1.0.0 - w"},
      {"other systems only", 200, R"({"version":"1.0.0","platforms":{"windows-x86_64-msi":)" + entry("m") + "}}",
       windows_keys, "error: the platform `windows-x86_64` was not found on the response `platforms` object"},
      {"no url", 200, R"({"version":"1.0.0","signature":"s"})", linux_keys,
       "error: the `url` field was not set on the updater response"},
      {"no signature", 200, R"({"version":"1.0.0","url":"u"})", linux_keys,
       "error: the `signature` field was not set on the updater response"},
      {"bad date", 200, R"({"version":"1.0.0","pub_date":"yesterday","url":"u","signature":"s"})", linux_keys,
       "error: invalid value for `pub_date`: yesterday"},
      {"offset date", 200, R"({"version":"1.0.0","pub_date":"2026-01-02T03:04:05.25+02:00","url":"u","signature":"s"})",
       linux_keys, "offer 1.0.0 - u"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_feed_answer(c.status, c.body, "0.1.62", c.keys);
    std::string outcome;
    // The result has three states: an error, a success holding no update, and a success holding an
    // offer. The outer value must be tested before the inner one is read. Missing notes are shown
    // as "-".
    if (!r)
      outcome = "error: " + r.error().display();
    else if (!*r)
      outcome = "none";
    else
      outcome = "offer " + (*r)->version + " " + (*r)->notes.value_or("-") + " " + (*r)->url;
    EXPECT_EQ(outcome, c.outcome);
  }
}

// A fake running executable, its package server and the signer of its releases.
struct UpdateInstall : ::testing::Test {
  TempDir tmp;
  // Initialized from tmp, so it must be declared after it. The bin folder holds nothing but the
  // executable, which lets leftovers() treat any other entry as something an install left behind.
  fs::path exe = tmp / "bin" / "torv";
  fakes::FakeServer server;
  TestApp app;
  runtime::RecordingEventSink events;
  std::optional<MinisignSigner> signer;
  // 300,009 bytes, more than one piece at the chunk sizes used below, so progress can be seen in
  // several steps.
  const std::string package = std::string(300'000, 'N') + "new build";

  void SetUp() override {
    if (!MinisignSigner::available()) GTEST_SKIP() << "minisign is not installed";
    signer.emplace();
    write_file(exe, "old build");
    ::chmod(exe.c_str(), 0755);
    write_file(tmp / "package", package);
    server.start();
  }

  // The services point at the fixture's event sink, so they must not outlive the fixture. The
  // fixed version keeps the tests independent of the version being built.
  UpdateServices services() {
    UpdateServices s{*app.state().db, app.state().http};
    s.events = &events;
    s.current_version = "0.1.62";
    s.public_key = signer->public_key();
    s.executable = exe;
    return s;
  }
  // Without a signature argument the real package is signed, whatever the path will actually
  // serve; the altered package below depends on that. An empty string also means "sign it", so
  // this helper cannot make an offer with an empty signature.
  OfferedUpdate offer(const std::string& path, std::string signature = {}) {
    return OfferedUpdate{"99.0.0", std::nullopt, server.url(path),
                         signature.empty() ? signer->sign(package) : signature};
  }
  // Payloads are decimal text. std::stoul throws on one that does not start with a number, which
  // fails the test.
  std::vector<std::uint32_t> progress() {
    std::vector<std::uint32_t> out;
    for (const auto& e : events.named(kUpdateProgressEvent))
      out.push_back(static_cast<std::uint32_t>(std::stoul(e.payload)));
    return out;
  }
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(exe.parent_path()))
      if (e.path() != exe) out.push_back(e.path().filename());
    return out;
  }
};

TEST_F(UpdateInstall, ReplacesTheExecutableWithProgress) {
  fakes::ScriptedReply reply;
  reply.body = package;
  // The body goes out in five pieces. The first makes 65,536 of 300,009 bytes, which is 21
  // percent, then 43, 65, 87 and 100. The client may receive them divided differently, so the
  // checks below ask for at least two events in rising order instead of these exact numbers.
  reply.chunk_size = 65'536;
  server.reply("/pkg", reply);
  auto installed = install_offered(services(), signer->public_key(), offer("/pkg"));
  ASSERT_TRUE(installed) << installed.error().display();
  EXPECT_TRUE(read_file(exe) == package);
  struct stat st {};
  ::stat(exe.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  auto pct = progress();
  ASSERT_GE(pct.size(), 2u);
  EXPECT_TRUE(std::is_sorted(pct.begin(), pct.end()));
  EXPECT_EQ(pct.back(), 100u);
  EXPECT_TRUE(leftovers().empty());
  auto requests = server.requests();
  // Exactly one request shows that the offer is used directly: the feed is not read again and the
  // package is fetched once.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headers["accept"], "application/octet-stream");
}

TEST_F(UpdateInstall, WithoutALengthEveryEventIsZero) {
  fakes::ScriptedReply reply;
  reply.body = package;
  // A chunked reply carries no Content-Length, so there is no total to divide by and
  // progress_percent gives 0 each time.
  reply.chunked = true;
  reply.chunk_size = 50'000;
  server.reply("/pkg", reply);
  ASSERT_TRUE(install_offered(services(), signer->public_key(), offer("/pkg")));
  auto pct = progress();
  ASSERT_FALSE(pct.empty());
  for (auto p : pct) EXPECT_EQ(p, 0u);
}

// Each case stops the install at a different point: the download, the content check, the key check
// or the reading of the signature. In all of them the old file must survive and nothing may be
// left beside it.
TEST_F(UpdateInstall, FailuresLeaveTheExecutableAsItWas) {
  server.reply("/missing", 404, "gone", "text/plain");
  fakes::ScriptedReply good;
  good.body = package;
  server.reply("/pkg", good);
  fakes::ScriptedReply altered = good;
  // Changes the final "d" to "X" and keeps the length, so the download itself succeeds and the
  // signature check has to catch the difference.
  altered.body.back() = 'X';
  server.reply("/altered", altered);
  MinisignSigner stranger;
  struct Case {
    const char* name;
    OfferedUpdate offer;
    std::string error;
  };
  // These are the updater's own texts. The command adds "Update install failed: " in front of such
  // errors, as the feed tests expect.
  const Case cases[] = {
      {"package 404", offer("/missing"), "Download request failed with status: 404 Not Found"},
      {"changed byte", offer("/altered"), "the signature does not match the package"},
      {"signed by another key", offer("/pkg", stranger.sign(package)), "the signature was made with a different key"},
      {"malformed signature", offer("/pkg", "bm90IGEgc2ln"), "invalid signature: not a signature file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    auto r = install_offered(services(), signer->public_key(), c.offer);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
    EXPECT_EQ(read_file(exe), "old build");
    EXPECT_TRUE(leftovers().empty());
  }
  // The error page of the 404 was no package: it made no progress either.
  events.clear();
  (void)install_offered(services(), signer->public_key(), offer("/missing"));
  EXPECT_TRUE(progress().empty());
}

// A release host that takes the package request and then says nothing ends the install at the
// low-speed window, as a platform request would, with the executable as it was.
TEST_F(UpdateInstall, ASilentReleaseHostEndsTheInstall) {
  fakes::ScriptedReply silent;
  silent.body = package;
  // Far longer than the one-second window set below, so the install can fail in time only through
  // that window, not because the reply arrived.
  silent.delay = std::chrono::seconds(30);
  server.reply("/pkg", silent);
  auto s = services();
  s.low_speed_window = std::chrono::seconds(1);
  auto r = install_offered(s, signer->public_key(), offer("/pkg"));
  ASSERT_FALSE(r);
  // The window's length appears in the text as "1s", so changing low_speed_window means changing
  // this line too.
  EXPECT_EQ(r.error().message(),
            "error sending request for url (" + server.url("/pkg") + "): stalled (no data for 1s)");
  EXPECT_EQ(read_file(exe), "old build");
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace

namespace {

// A copy of the self-test program updates itself to a signed build of itself with extra bytes
// at its end, and the image that runs afterwards is that build.
TEST(UpdateRestart, TheNewImageRunsAndChildrenSurvive) {
  if (!MinisignSigner::available()) GTEST_SKIP() << "minisign is not installed";
  TempDir tmp;
  MinisignSigner signer;
  const fs::path program = tmp / "bin" / "update-selftest";
  fs::create_directories(program.parent_path());
  // The program overwrites its own file, so it runs from a copy and the built binary stays usable
  // for other runs.
  fs::copy_file(torv::testing::built_binary("update-selftest"), program);
  // The loader ignores bytes after the end of the program's own data, so the replacement still
  // runs. Its hash differs from the first image's, which lets the report show which of the two
  // wrote it.
  const std::string replacement = read_file(program) + "\n-- the next build --\n";
  write_file(tmp / "package", replacement);
  fakes::FakeServer server;
  fakes::ScriptedReply reply;
  reply.body = replacement;
  server.reply("/pkg", reply);
  server.start();

  // The arguments follow the self-test's own order: report folder, package URL, signature and
  // public key, then the extra arguments that the restart has to filter.
  auto run = torv::testing::run_program(program.string(),
                                        {tmp.path().string(), server.url("/pkg"), signer.sign(replacement),
                                         signer.public_key(), "--keep", "torv://experience/abc"},
                                        {});
  // Replacing the image keeps the process id, so the exit code is that of whichever image ran
  // last. The first image returns only non-zero codes, 2 to 6, when it stops early, so 0 has to
  // come from the new one.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string report = read_file(tmp / "restarted");
  auto expected = torv::download::hash_file_hex(tmp / "package", torv::download::HashAlgorithm::sha256);
  ASSERT_TRUE(expected);
  // The report's first line is the hash of the image that ran and the second its path. Together
  // they show that the new build runs from the same place as the old one.
  EXPECT_TRUE(report.starts_with(*expected + "\n" + program.string() + "\n")) << report;
  // The deep link was handled by the first run; the other arguments come again.
  EXPECT_NE(report.find("\n--keep\n"), std::string::npos);
  EXPECT_EQ(report.find("torv://"), std::string::npos);
  // What the first image set for itself alone does not reach the new one, which sets it again itself.
  EXPECT_NE(report.find("\nown variable: no\n"), std::string::npos) << report;
  // The child started before the restart still runs.
  const pid_t child = std::stoi(read_file(tmp / "child.pid"));
  // Signal 0 delivers nothing and only tells whether the process can be signalled. The SIGKILL
  // below then ends the child early; if an assertion stops the test before this point, its
  // 60-second sleep ends it instead.
  EXPECT_EQ(::kill(child, 0), 0);
  ::kill(child, SIGKILL);
}

}  // namespace
