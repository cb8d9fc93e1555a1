#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/loader/maven.hpp"
#include "core/parties/deploy/platform.hpp"
#include "tests/download/fixture.hpp"
#include "tests/fakes/kit/test_tls.hpp"
#include "tests/support/processes.hpp"

using namespace torv;
using namespace torv::download;
using namespace torv::download::testing;
namespace fs = std::filesystem;
using fakes::ScriptedReply;
using std::chrono::milliseconds;

namespace {

ScriptedReply ok(std::string body) {
  ScriptedReply r;
  r.body = std::move(body);
  return r;
}
ScriptedReply status(int code) {
  ScriptedReply r;
  r.status = code;
  return r;
}

struct ProgressLog {
  std::mutex m;
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> calls;
  ByteProgress callback() {
    return [this](std::uint64_t done, std::optional<std::uint64_t> total) {
      std::lock_guard lock(m);
      calls.emplace_back(done, total);
    };
  }
};

}  // namespace

TEST_F(DownloadTest, PresentFilesAreKeptByTheSkipRules) {
  const std::string good = "the real file";
  const std::string same_size_corrupt(good.size(), 'x');
  fake_.reply("/f", ok(good));
  struct Case {
    const char* name;
    std::optional<std::string> present;  // nullopt: a folder is there
    std::optional<std::uint64_t> size;
    bool with_checksum;
    ExistingFile existing;
    bool fetched;
  };
  const Case cases[] = {
      {"no size: any present file is kept, even empty", std::string(), std::nullopt, false, ExistingFile::TrustSize,
       false},
      {"no size: a corrupt file is kept", std::string("junk"), std::nullopt, true, ExistingFile::TrustSize, false},
      {"a folder counts as present without a size", std::nullopt, std::nullopt, false, ExistingFile::TrustSize, false},
      {"equal size is trusted without reading", same_size_corrupt, good.size(), true, ExistingFile::TrustSize, false},
      {"a different size is fetched again", std::string("short"), good.size(), false, ExistingFile::TrustSize, true},
      {"opt-in: equal size but wrong digest is fetched again", same_size_corrupt, good.size(), true,
       ExistingFile::VerifyDigest, true},
      {"opt-in: no size but wrong digest is fetched again", std::string("junk"), std::nullopt, true,
       ExistingFile::VerifyDigest, true},
      {"opt-in: the right digest is kept", good, good.size(), true, ExistingFile::VerifyDigest, false},
      {"replace: even the right file is fetched again", good, good.size(), true, ExistingFile::Replace, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path target = dest("case" + std::to_string(n++) + "/file.bin");
    fs::create_directories(target.parent_path());
    if (c.present) {
      torv::testing::write_file(target, *c.present);
    } else {
      fs::create_directories(target);
    }
    fake_.clear_log();
    ProgressLog progress;
    std::optional<Checksum> checksum;
    if (c.with_checksum) checksum = Checksum{HashAlgorithm::sha1, sha1_hex(good)};
    auto r =
        download_with_retry(client_, fake_.url("/f"), target, c.size, checksum, progress.callback(), c.existing, fast_);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(fake_.count("/f"), c.fetched ? 1u : 0u);
    if (c.fetched) {
      EXPECT_EQ(torv::testing::read_file(target), good);
      EXPECT_FALSE(progress.calls.empty());
    } else {
      EXPECT_TRUE(progress.calls.empty());
      if (c.present) {
        EXPECT_EQ(torv::testing::read_file(target), *c.present);
      }
    }
    EXPECT_FALSE(fs::exists(part_file_path(target)));
  }
}

TEST_F(DownloadTest, StatusesAreRetriedOrFinalAsTheTableSays) {
  const std::string body = filler(5000);
  struct Case {
    const char* name;
    std::vector<ScriptedReply> replies;
    bool succeeds;
    std::string status;  // of the error
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"404 is final", {status(404)}, false, "404 Not Found", 1},
      {"403 with an HTML page is final", {fakes::html_error(403)}, false, "403 Forbidden", 1},
      {"503 is tried three times", {status(503)}, false, "503 Service Unavailable", 3},
      {"HTML 502 pages never land on disk", {fakes::html_error(502)}, false, "502 Bad Gateway", 3},
      {"unknown 5xx is retried", {status(599)}, false, "599 <unknown status code>", 3},
      {"408 then success", {status(408), ok(body)}, true, "", 2},
      {"429 and 500 then success", {status(429), status(500), ok(body)}, true, "", 3},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = "/s" + std::to_string(n++);
    fake_.sequence("GET", path, c.replies);
    // Pre-signed URLs carry credentials in the query: no text may show it.
    std::string url = fake_.url(path) + "?sig=secret-token";
    std::string shown = fake_.url(path);
    fs::path target = dest(path.substr(1) + "/file.bin");
    std::size_t warns_before = warnings().size();

    auto r = download_with_retry(client_, url, target, body.size(), std::nullopt, {}, ExistingFile::TrustSize, fast_);
    EXPECT_EQ(fake_.count(path), c.requests);
    auto warns = warnings();
    std::vector<std::string> mine(warns.begin() + static_cast<long>(warns_before), warns.end());
    if (c.succeeds) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(torv::testing::read_file(target), body);
      EXPECT_EQ(mine.size(), c.requests - 1);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), CoreError::Kind::Download);
      std::string text = "Download " + shown + ": HTTP " + c.status;
      EXPECT_EQ(r.error().message(), text);
      if (c.requests == 1) {
        EXPECT_TRUE(mine.empty()) << "a final failure logs nothing";
      } else {
        ASSERT_EQ(mine.size(), 3u);
        for (int i = 0; i < 3; ++i)
          EXPECT_EQ(mine[static_cast<std::size_t>(i)], "Download attempt " + std::to_string(i + 1) + "/3 failed for " +
                                                           shown + ": Download error: " + text);
      }
      EXPECT_FALSE(fs::exists(target));
      EXPECT_FALSE(fs::exists(part_file_path(target)));
    }
    for (const auto& w : mine) EXPECT_EQ(w.find("secret"), std::string::npos);
  }
}

TEST_F(DownloadTest, BodyFaultsAreRetriedAndLeaveNothingBehind) {
  const std::string body = filler(40'000, 7);
  auto longer = ok(body + "!");
  auto cut_short = ok(body.substr(0, 10'000));
  cut_short.announced_length = body.size();
  auto longer_than_announced = ok(body + "trailing garbage");
  longer_than_announced.announced_length = body.size() - 100;
  auto stalls = ok(body);
  stalls.stall_at = 20'000;
  stalls.stall_for = milliseconds(5000);
  struct Case {
    const char* name;
    std::vector<ScriptedReply> replies;
    std::optional<Checksum> checksum;
    std::string first_error;  // the error of the first attempt, after "Download error: "
    bool succeeds;
    std::size_t requests;
  };
  const std::string url_marker = "{url}";
  const std::vector<Case> cases = {
      {"one byte too many, every time",
       {longer},
       std::nullopt,
       "Download {url}: size mismatch (expected 40000 bytes, got 40001)",
       false,
       3},
      {"one byte too many, then right",
       {longer, ok(body)},
       std::nullopt,
       "Download {url}: size mismatch (expected 40000 bytes, got 40001)",
       true,
       2},
      {"wrong digest every time",
       {ok(body)},
       Checksum{HashAlgorithm::sha512, std::string(128, 'a')},
       "Download {url}: sha512 checksum mismatch",
       false,
       3},
      {"sha1 mismatch then right",
       {ok(filler(40'000, 8)), ok(body)},
       Checksum{HashAlgorithm::sha1, sha1_hex(body)},
       "Download {url}: sha1 checksum mismatch",
       true,
       2},
      {"cut short, then right",
       {cut_short, ok(body)},
       std::nullopt,
       "Read {url}: error reading response body: ",
       true,
       2},
      {"stall in the middle, then right",
       {stalls, ok(body)},
       std::nullopt,
       "Download {url}: stalled (no data for ",
       true,
       2},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = "/b" + std::to_string(n++);
    fake_.sequence("GET", path, c.replies);
    fs::path target = dest(path.substr(1) + ".bin");
    std::size_t warns_before = warnings().size();
    auto r = download_with_retry(client_, fake_.url(path), target, body.size(), c.checksum, {}, ExistingFile::TrustSize,
                                 fast_);
    EXPECT_EQ(fake_.count(path), c.requests);
    std::string first = c.first_error;
    first.replace(first.find(url_marker), url_marker.size(), fake_.url(path));
    auto warns = warnings();
    ASSERT_GT(warns.size(), warns_before);
    std::string prefix = "Download attempt 1/3 failed for " + fake_.url(path) + ": Download error: ";
    EXPECT_EQ(warns[warns_before].rfind(prefix + first, 0), 0u) << warns[warns_before];
    if (c.succeeds) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(torv::testing::read_file(target), body);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), first);
      EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_FALSE(fs::exists(part_file_path(target)));
  }

  // A body longer than its own Content-Length: only the announced bytes count, and the garbage
  // left on the connection must not poison the next attempt's file.
  fake_.sequence("GET", "/garbage", {longer_than_announced, ok(body), ok(body)});
  auto r = download_with_retry(client_, fake_.url("/garbage"), dest("garbage.bin"), body.size(),
                               Checksum{HashAlgorithm::sha1, sha1_hex(body)}, {}, ExistingFile::TrustSize, fast_);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(torv::testing::read_file(dest("garbage.bin")), body);
}

TEST_F(DownloadTest, SlowButSteadyBodiesAndUnannouncedLengths) {
  const std::string body = filler(64'000, 9);
  // Twenty pieces 100 ms apart take longer than the 1.5 s stall limit in total, but no single gap
  // does, with room for a loaded machine that holds up the fake's writer now and then.
  auto steady = ok(body);
  steady.chunk_size = 3'200;
  steady.chunk_delay = milliseconds(100);
  fake_.reply("/steady", steady);
  ChecksumHasher h256(HashAlgorithm::sha256);
  h256.update(body);
  ProgressLog steady_progress;
  auto r = download_with_retry(client_, fake_.url("/steady"), dest("steady.bin"), body.size(),
                               Checksum{HashAlgorithm::sha256, std::move(h256).finish()}, steady_progress.callback(),
                               ExistingFile::TrustSize, DownloadTimings{milliseconds(5), milliseconds(1500)});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(fake_.count("/steady"), 1u);
  EXPECT_EQ(torv::testing::read_file(dest("steady.bin")), body);

  // Each attempt counts its bytes from 0 again; the total is the expected size throughout.
  auto cut_short = ok(body.substr(0, 30'000));
  cut_short.announced_length = body.size();
  auto paced = ok(body);  // small first pieces, so the restart shows as a smaller count
  paced.chunk_size = 5'000;
  paced.chunk_delay = milliseconds(2);
  fake_.sequence("GET", "/retry", {cut_short, paced});
  ProgressLog retry_progress;
  r = download_with_retry(client_, fake_.url("/retry"), dest("retry.bin"), body.size(), std::nullopt,
                          retry_progress.callback(), ExistingFile::TrustSize, fast_);
  ASSERT_TRUE(r) << r.error().display();
  int restarts = 0;
  for (std::size_t i = 0; i < retry_progress.calls.size(); ++i) {
    if (i && retry_progress.calls[i].first < retry_progress.calls[i - 1].first) ++restarts;
    EXPECT_EQ(retry_progress.calls[i].second, std::optional<std::uint64_t>(body.size()));
  }
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(retry_progress.calls.back().first, body.size());

  // Chunked, no length, no expected size: the total is unknown until the final call.
  auto chunked = ok(body);
  chunked.chunked = true;
  chunked.chunk_size = 10'000;
  fake_.reply("/chunked", chunked);
  ProgressLog progress;
  r = download_with_retry(client_, fake_.url("/chunked"), dest("chunked.bin"), std::nullopt, std::nullopt,
                          progress.callback(), ExistingFile::TrustSize, fast_);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(torv::testing::read_file(dest("chunked.bin")), body);
  ASSERT_GE(progress.calls.size(), 2u);
  for (std::size_t i = 0; i + 1 < progress.calls.size(); ++i) {
    EXPECT_EQ(progress.calls[i].second, std::nullopt);
    if (i) {
      EXPECT_GT(progress.calls[i].first, progress.calls[i - 1].first);
    }
  }
  EXPECT_EQ(progress.calls.back(), (std::pair<std::uint64_t, std::optional<std::uint64_t>>(body.size(), body.size())));

  // With a declared length and no expected size, the total is the declared length.
  fake_.reply("/declared", ok(body));
  ProgressLog declared;
  r = download_with_retry(client_, fake_.url("/declared"), dest("declared.bin"), std::nullopt, std::nullopt,
                          declared.callback(), ExistingFile::TrustSize, fast_);
  ASSERT_TRUE(r);
  for (const auto& call : declared.calls) EXPECT_EQ(call.second, std::optional<std::uint64_t>(body.size()));

  // An empty body with an expected size of 0 gives an empty file.
  fake_.reply("/empty", ok(""));
  r = download_with_retry(client_, fake_.url("/empty"), dest("deep/er/empty.bin"), 0, std::nullopt, {},
                          ExistingFile::TrustSize, fast_);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(fs::is_regular_file(dest("deep/er/empty.bin")));
  EXPECT_EQ(fs::file_size(dest("deep/er/empty.bin")), 0u);

  // Redirects are followed; an upper-case digest matches the lower-case one.
  fake_.on("GET", "/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/declared"); });
  std::string upper = sha1_hex(body);
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  r = download_with_retry(client_, fake_.url("/old"), dest("moved.bin"), body.size(),
                          Checksum{HashAlgorithm::sha1, upper}, {}, ExistingFile::TrustSize, fast_);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(torv::testing::read_file(dest("moved.bin")), body);
}

TEST_F(DownloadTest, SendFailuresAreRetriedWithGrowingWaits) {
  fakes::FakeServer gone;
  gone.start();
  std::string url = gone.url("/x") + "?token=secret";
  std::string shown = gone.url("/x");
  gone.stop();
  auto r =
      download_with_retry(client_, url, dest("x.bin"), std::nullopt, std::nullopt, {}, ExistingFile::TrustSize, fast_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("Download " + shown + ": error sending request for url (" + shown + "): ", 0), 0u)
      << r.error().message();
  EXPECT_EQ(r.error().message().find("secret"), std::string::npos);
  EXPECT_EQ(warnings().size(), 3u);

  // Only http and https are fetched.
  torv::testing::write_file(dest("secret.txt"), "local secret");
  r = download_with_retry(client_, "file://" + dest("secret.txt").string(), dest("copied.txt"), std::nullopt,
                          std::nullopt, {}, ExistingFile::TrustSize, fast_);
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(dest("copied.txt")));

  // The waits before attempts 2 and 3 are the first back-off and twice it.
  std::mutex m;
  std::vector<std::chrono::steady_clock::time_point> seen;
  fake_.on("GET", "/busy", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(m);
    seen.push_back(std::chrono::steady_clock::now());
    res.status = 503;
  });
  r = download_with_retry(client_, fake_.url("/busy"), dest("busy.bin"), std::nullopt, std::nullopt, {},
                          ExistingFile::TrustSize, DownloadTimings{milliseconds(40), milliseconds(400)});
  ASSERT_FALSE(r);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_GE(seen[1] - seen[0], milliseconds(40));
  EXPECT_GE(seen[2] - seen[1], milliseconds(80));
}

TEST_F(DownloadTest, FileSystemFailuresAreFinal) {
  fake_.reply("/f", ok("content"));
  // The parent "folder" is a file: the temporary file cannot be created.
  torv::testing::write_file(dest("blocker"), "x");
  auto r = download_with_retry(client_, fake_.url("/f"), dest("blocker/file.jar"), std::nullopt, std::nullopt, {},
                               ExistingFile::TrustSize, fast_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Create " + part_file_path(dest("blocker/file.jar")).string() + ": Not a directory (os error 20)");
  EXPECT_EQ(fake_.count("/f"), 1u);

  // A folder with content sits at the destination: the rename cannot replace it.
  fs::create_directories(dest("taken/inner"));
  r = download_with_retry(client_, fake_.url("/f"), dest("taken"), 7, std::nullopt, {}, ExistingFile::TrustSize, fast_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("Move " + dest("taken").string() + " into place: ", 0), 0u)
      << r.error().message();
  EXPECT_EQ(fake_.count("/f"), 2u);
  EXPECT_FALSE(fs::exists(part_file_path(dest("taken"))));
  EXPECT_TRUE(warnings().empty());

  // A progress callback that throws ends the call as a failed task, with nothing left behind.
  r = download_with_retry(
      client_, fake_.url("/f"), dest("thrown.bin"), std::nullopt, std::nullopt,
      [](std::uint64_t, std::optional<std::uint64_t>) { throw std::runtime_error("boom"); }, ExistingFile::TrustSize,
      fast_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("Download task panicked: task ", 0), 0u) << r.error().message();
  EXPECT_NE(r.error().message().find("panicked with message \"boom\""), std::string::npos);
  EXPECT_FALSE(fs::exists(dest("thrown.bin")));
  EXPECT_FALSE(fs::exists(part_file_path(dest("thrown.bin"))));
}

// A file asked for over https arrives over https only: a redirect from there to plain http, where
// anyone on the way could change the bytes of a file trusted for its https address, fails the
// download, and nothing is asked of the plain address.
TEST_F(DownloadTest, AnHttpsDownloadIsNeverRedirectedToPlainHttp) {
  fake_.reply("/lib.jar", ok("jar bytes"));
  fakes::FakeServer tls(fakes::FakeServer::Scheme::Https);
  for (fakes::FakeServer* from : {&tls, &fake_})
    from->on("GET", R"(^/moved/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_header("Location", fake_.url("/lib.jar"));
    });
  tls.start();
  const net::HttpClient client({"Torv-test/1", fakes::test_tls().ca_file});
  for (int status : {301, 302, 307, 308}) {
    auto r = download_with_retry(client, tls.url(fmt::format("/moved/{}", status)), dest("lib.jar"), std::nullopt,
                                 std::nullopt, {}, ExistingFile::TrustSize, fast_);
    EXPECT_FALSE(r) << status;
    EXPECT_FALSE(fs::exists(dest("lib.jar"))) << status;
  }
  EXPECT_EQ(fake_.count("/lib.jar"), 0u);
  // The same redirect from plain http is followed.
  ASSERT_TRUE(download_with_retry(client, fake_.url("/moved/307"), dest("lib.jar"), std::nullopt, std::nullopt, {},
                                  ExistingFile::TrustSize, fast_));
  EXPECT_EQ(torv::testing::read_file(dest("lib.jar")), "jar bytes");
}

// Servers put file names in a Location as they are, with a raw space or a byte above 0x7f. libcurl,
// when it followed redirects itself, sent such a hop percent-encoded (a space in the query as "+",
// a "%" never encoded again), and so do the client and the download lanes, each hop still held to
// the caller's rule. A Location that cannot be read even so fails saying so, not with the caller's
// text for an address its rule refuses.
TEST_F(DownloadTest, ARedirectHopIsReadAsLibcurlReadsALocationWhenItFollowsOne) {
  std::string location;
  fake_.on("GET", "/moved", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", location);
  });
  fake_.on("GET", R"(^/files/.*)", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("file " + req.path, "application/octet-stream");
  });
  // The caller's rule, which every hop here passes: its text must not be given for any of them.
  const net::ClearTextRefusal rule = [](std::string_view) { return CoreError::download("refused by the rule"); };
  // A client of this test alone: its kept connection goes with it, before the fake stops.
  const net::HttpClient client({"Torv-test/1", ""});
  auto send = [&] {
    net::HttpRequest req;
    req.url = fake_.url("/moved");
    req.https_or_loopback = rule;
    return client.send(req);
  };
  auto fetch = [&](const fs::path& target, std::optional<std::uint64_t> size, std::optional<Checksum> checksum) {
    return download_with_retry(
        client_, DownloadTask{fake_.url("/moved"), target, size, std::move(checksum), ExistingFile::TrustSize, rule},
        {}, fast_);
  };
  struct Case {
    const char* name;
    std::string location;  // after the fake's address
    std::string raw_path;  // what the hop asks for
    std::string query;
    std::string body;
  };
  const Case cases[] = {
      {"a space in the path", "/files/version manifest.json", "/files/version%20manifest.json", "",
       "file /files/version manifest.json"},
      {"a space in the query", "/files/list.json?name=a b", "/files/list.json", "name=a+b", "file /files/list.json"},
      {"a byte above 0x7f", "/files/caf\xc3\xa9.json", "/files/caf%c3%a9.json", "", "file /files/caf\xc3\xa9.json"},
      {"a percent sign is not encoded again", "/files/a%20b c.json", "/files/a%20b%20c.json", "",
       "file /files/a b c.json"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    location = fake_.base_url() + c.location;
    auto got = send();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->body, c.body);
    EXPECT_EQ(fake_.requests().back().raw_path, c.raw_path);
    EXPECT_EQ(fake_.requests().back().query, c.query);

    const fs::path target = dest(fmt::format("lane/{}.bin", n++));
    auto fetched = fetch(target, c.body.size(), Checksum{HashAlgorithm::sha1, sha1_hex(c.body)});
    ASSERT_TRUE(fetched) << fetched.error().display();
    EXPECT_EQ(torv::testing::read_file(target), c.body);
    EXPECT_EQ(fake_.requests().back().raw_path, c.raw_path);
    EXPECT_EQ(fake_.requests().back().query, c.query);
  }

  location = "http://127.0.0.1:99999/files/x.json?token=secret";
  const std::string unreadable = ": redirect to an address that cannot be read: http://127.0.0.1:99999/files/x.json";
  auto sent = send();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, net::TransportError::Kind::Refused);
  EXPECT_FALSE(sent.error().refusal);
  EXPECT_TRUE(sent.error().message.ends_with(unreadable)) << sent.error().message;
  auto fetched = fetch(dest("lane/x.json"), std::nullopt, std::nullopt);
  ASSERT_FALSE(fetched);
  EXPECT_TRUE(fetched.error().message().ends_with(unreadable)) << fetched.error().message();
  EXPECT_FALSE(fs::exists(dest("lane/x.json")));
}

// A Location that libcurl cannot read itself (a scheme-relative one with a raw space after a "//"
// in its path) comes as it was sent, and is resolved against the hop that answered with it, as
// libcurl resolves a Location it follows: from an https hop it stays on https, even in a chain
// that began over plain http to this machine, with or without the caller's https-or-loopback rule.
TEST_F(DownloadTest, ALocationIsResolvedAgainstTheHopThatAnsweredIt) {
  fakes::FakeServer tls(fakes::FakeServer::Scheme::Https);
  tls.on("GET", "/moved", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", fmt::format("//127.0.0.1:{}/a//b c", tls.port()));
  });
  tls.on("GET", R"(^/a//b c$)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("over tls", "application/octet-stream");
  });
  tls.start();
  fake_.on("GET", "/start", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", tls.url("/moved"));
  });
  const net::ClearTextRefusal rule = [](std::string_view) { return CoreError::download("refused by the rule"); };
  const net::HttpClient client({"Torv-test/1", fakes::test_tls().ca_file});
  int n = 0;
  for (const net::ClearTextRefusal& https_or_loopback : {net::ClearTextRefusal{}, rule}) {
    SCOPED_TRACE(https_or_loopback ? "with the rule" : "without a rule");
    net::HttpRequest req;
    req.url = fake_.url("/start");
    req.https_or_loopback = https_or_loopback;
    auto got = client.send(req);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->body, "over tls");
    EXPECT_EQ(tls.requests().back().raw_path, "/a//b%20c");

    const fs::path target = dest(fmt::format("lane/{}.bin", n++));
    auto fetched = download_with_retry(
        client, DownloadTask{fake_.url("/start"), target, 8, std::nullopt, ExistingFile::TrustSize, https_or_loopback},
        {}, fast_);
    ASSERT_TRUE(fetched) << fetched.error().display();
    EXPECT_EQ(torv::testing::read_file(target), "over tls");
    EXPECT_EQ(tls.requests().back().raw_path, "/a//b%20c");
  }
  EXPECT_EQ(tls.count("/a//b c"), 4u);
}

// A hop a rule refuses is named as it was read, the way the transport would have asked it: a
// Location with a raw space reads as an address (its space percent-encoded), so every refusal
// text names its host and path, never "?" nor the raw text. The crash report's rule is the client's
// own refused_redirect_text, the row without a rule.
TEST_F(DownloadTest, ARefusedHopIsNamedAsItWasRead) {
  fakes::FakeServer elsewhere(fakes::FakeServer::Scheme::Http, "127.0.0.2");
  elsewhere.start();
  const std::string read = fmt::format("http://127.0.0.2:{}/a%20b", elsewhere.port());
  fakes::FakeServer tls(fakes::FakeServer::Scheme::Https);
  tls.on("GET", "/moved", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", fmt::format("http://127.0.0.2:{}/a b?sig=secret", elsewhere.port()));
  });
  tls.start();
  const net::HttpClient client({"Torv-test/1", fakes::test_tls().ca_file});
  struct Case {
    const char* name;
    net::ClearTextRefusal rule;
    bool lane;  // through a download lane, else through the client
    std::string text;
  };
  const Case cases[] = {
      {"the deployment upload", parties::refused_deployment_upload, false,
       "refusing to upload the deployment over plain HTTP to 127.0.0.2"},
      {"the deployment download", parties::refused_deployment_download, false,
       "refusing to download the deployment over plain HTTP from 127.0.0.2"},
      {"a download without a checksum", loader::no_checksum_over_http, true,
       fmt::format(loader::kNoChecksumOverHttp, read)},
      {"a request without a rule", {}, false, fmt::format("): redirect to {} refused", read)},
      {"a download without a rule", {}, true, fmt::format("): redirect to {} refused", read)},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    if (c.lane) {
      const fs::path target = dest(fmt::format("refused/{}.bin", n++));
      auto fetched = download_with_retry(
          client, DownloadTask{tls.url("/moved"), target, std::nullopt, std::nullopt, ExistingFile::TrustSize, c.rule},
          {}, fast_);
      ASSERT_FALSE(fetched);
      text = fetched.error().message();
      EXPECT_FALSE(fs::exists(target));
    } else {
      net::HttpRequest req;
      req.url = tls.url("/moved");
      req.https_or_loopback = c.rule;
      auto sent = client.send(req);
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().kind, net::TransportError::Kind::Refused);
      ASSERT_EQ(sent.error().refusal.has_value(), static_cast<bool>(c.rule));
      text = c.rule ? sent.error().refusal->message() : sent.error().message;
    }
    EXPECT_TRUE(text.ends_with(c.text)) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

// Part files of killed processes go when a file is next fetched into their folder: those of a gone
// process instance (a reused pid, this pid from an earlier run, a pid that ended); those of a live
// process, this process's own and files that carry no owner (the user's own "notes.part") stay.
TEST_F(DownloadTest, PartFilesOfGoneProcessesGoThoseOfLiveOnesStay) {
  using torv::testing::instance_tag;
  using torv::testing::start_time_of;
  torv::testing::LiveChild child;
  const pid_t self = ::getpid();
  const std::string body = filler(600 * 1024);  // streamed into its part file
  fake_.reply("/big", ok(body));
  struct Leftover {
    std::string name;
    bool stays;
  };
  const Leftover leftovers[] = {
      {fmt::format("a.jar.{}-5e6f7a8b-00000000.part", instance_tag(child.pid(), start_time_of(child.pid()) + 1)),
       false},
      {fmt::format("big.bin.{}-5e6f7a8b-00000000.part", instance_tag(self, start_time_of(self) + 1)), false},
      {fmt::format("b.jar.{}-5e6f7a8b-00000000.part", instance_tag(torv::testing::ended_process_id(), 1)), false},
      {fmt::format("c.jar.{}-5e6f7a8b-00000000.part", instance_tag(child.pid(), start_time_of(child.pid()))), true},
      {fmt::format("d.jar.{}-5e6f7a8b-00000000.part", instance_tag(self, start_time_of(self))), true},
      {"notes.part", true},
      {"big.bin.part", true},
  };
  for (const auto& l : leftovers) torv::testing::write_file(dest("lib/" + l.name), "partial");
  auto r = download_with_retry(client_, fake_.url("/big"), dest("lib/big.bin"), body.size(), std::nullopt, {},
                               ExistingFile::TrustSize, fast_);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(torv::testing::read_file(dest("lib/big.bin")), body);
  for (const auto& l : leftovers) EXPECT_EQ(fs::exists(dest("lib/" + l.name)), l.stays) << l.name;
}
