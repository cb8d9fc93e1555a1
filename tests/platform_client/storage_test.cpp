// The rows that move ZIPs to and from the pre-signed storage URLs the platform hands out: the
// bytes arrive whole, no bearer token goes along, and no error text shows the URL's query
// (where the signature lives).

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/parties/deploy/platform.hpp"
#include "core/sync/cloud.hpp"
#include "tests/fakes/platform/fake_platform.hpp"
#include "tests/support/temp_dir.hpp"

namespace torv::platform_client {
namespace {

// Checks the transfers to and from storage URLs from both sides: what the fake stored or logged,
// and what the caller got back. Uploads read a file from a temporary directory, while downloads
// arrive in chunks or as one string. The overlap test holds one upload open inside the fake's hook
// and uses a mutex and condition variable to fix the order of events. The last test needs no
// server, since it only builds URLs.
PlatformContext context_for(const std::string& base) {
  return PlatformContext{net::HttpClient({"Torv-test", ""}), base, ""};
}

// Bytes that a text-minded path would mangle: NULs, high bytes, and more than one read buffer.
std::string zip_bytes() {
  std::string bytes = "PK\x03\x04";
  // 7 and 256 share no factor, so the values run through all 256 bytes before they repeat,
  // beginning with a NUL. With the four leading bytes the result is 300,004 bytes long.
  for (int i = 0; i < 300'000; ++i) bytes += static_cast<char>(i * 7 % 256);
  return bytes;
}

// Starting the server gives it a real port, and stopping it leaves an address where a connection
// fails.
std::string dead_base() {
  fakes::FakeServer gone;
  gone.start();
  std::string base = gone.base_url();
  gone.stop();
  return base;
}

TEST(PlatformStorage, WorldZipIsStreamedFromItsFileWithoutToken) {
  testing::TempDir dir;
  const std::string bytes = zip_bytes();
  testing::write_file(dir / "world.zip", bytes);
  fakes::FakePlatform fake;
  fake.start();

  auto r = sync::upload_world_zip(context_for(fake.base_url()), fake.storage_url("worlds/w1.zip"), dir / "world.zip");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(fake.object("worlds/w1.zip"), bytes);
  auto log = fake.server().requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "PUT");
  EXPECT_EQ(log[0].headers["content-type"], "application/zip");
  // The length is announced up front, 300,004 here, although the body is streamed.
  EXPECT_EQ(log[0].headers["content-length"], std::to_string(bytes.size()));
  EXPECT_EQ(log[0].headers.count("authorization"), 0u);
}

// Two uploads that overlap (the first held open until the second has been stored) each keep
// their own bytes: each takes a file of its own when it begins.
TEST(PlatformStorage, OverlappingUploadsAreEachServedWithTheirOwnBytes) {
  testing::TempDir dir;
  const std::string first_bytes = zip_bytes();
  const std::string second_bytes = "PK second world";
  testing::write_file(dir / "first.zip", first_bytes);
  testing::write_file(dir / "second.zip", second_bytes);
  fakes::FakePlatform fake;
  std::mutex mutex;
  std::condition_variable cv;
  bool first_in = false;
  bool second_stored = false;
  // Holds up the first key alone. The second upload has to return at once, because it is what the
  // first one waits for.
  fake.on_storage_upload([&](const std::string& key) {
    if (key != "worlds/first.zip") return;
    std::unique_lock lock(mutex);
    first_in = true;
    cv.notify_all();
    // The wait gives up the mutex, so the main thread can take it to see first_in and later to set
    // second_stored.
    cv.wait(lock, [&] { return second_stored; });
  });
  fake.start();
  const auto ctx = context_for(fake.base_url());

  // Written by the thread and read only after join, so it needs no lock. It is an optional because
  // there is no result until the upload ends.
  std::optional<Result<void>> first;
  std::thread a([&] { first = sync::upload_world_zip(ctx, fake.storage_url("worlds/first.zip"), dir / "first.zip"); });
  {
    std::unique_lock lock(mutex);
    // Without this wait the second upload could finish before the first began, and the two would
    // not overlap.
    cv.wait(lock, [&] { return first_in; });
  }
  auto second = sync::upload_world_zip(ctx, fake.storage_url("worlds/second.zip"), dir / "second.zip");
  {
    std::lock_guard lock(mutex);
    // Set even if the second upload failed, or the first would stay in the hook and join would not
    // return.
    second_stored = true;
    cv.notify_all();
  }
  // Joined before the ASSERT lines: they leave the function on failure, and destroying a thread
  // that is still joinable ends the program.
  a.join();
  ASSERT_TRUE(second.has_value()) << second.error().message();
  ASSERT_TRUE(first && first->has_value()) << (first ? first->error().message() : "no result");

  for (const auto& [key, bytes] :
       {std::pair{"worlds/first.zip", first_bytes}, std::pair{"worlds/second.zip", second_bytes}}) {
    std::string served;
    auto got = sync::stream_world_zip(ctx, fake.storage_url(key), [&](std::string_view chunk) {
      served.append(chunk);
      return true;
    });
    ASSERT_TRUE(got.has_value()) << key << ": " << got.error().message();
    // Compared inside EXPECT_TRUE so that a mismatch prints the size and not 300,004 bytes of
    // binary data.
    EXPECT_TRUE(served == bytes) << key << " served " << served.size() << " bytes";
  }
}

TEST(PlatformStorage, FailuresShowNoQuery) {
  testing::TempDir dir;
  testing::write_file(dir / "world.zip", "PK");
  struct Case {
    std::string label;
    // Returns the error text, or an empty string if the call succeeded. An empty string does not
    // begin with the expected text, so an unexpected success fails the case.
    std::function<std::string()> error;
    std::string starts;
  };
  fakes::FakePlatform fake;
  fake.start();
  // The query is written out here so that the unreachable cases have a known text to search for.
  const std::string gone = dead_base() + "/storage/k?X-Signature=secret-signature";
  auto refused = [&]() -> std::string {
    fake.script_storage_reply(fakes::ScriptedReply{403, "denied", "text/plain", {}});
    auto r = sync::upload_world_zip(context_for(fake.base_url()), fake.storage_url("k"), dir / "world.zip");
    // Taken back at once, so the 403 does not reach the cases that follow on the same fake.
    fake.script_storage_reply(std::nullopt);
    return r ? "" : r.error().message();
  };
  auto unreachable = [&]() -> std::string {
    auto r = sync::upload_world_zip(context_for(fake.base_url()), gone, dir / "world.zip");
    return r ? "" : r.error().message();
  };
  // The server is up here; the file is what is missing, and the failure still carries the send
  // text.
  auto no_file = [&]() -> std::string {
    auto r = sync::upload_world_zip(context_for(fake.base_url()), fake.storage_url("k"), dir / "missing.zip");
    return r ? "" : r.error().message();
  };
  auto download_unreachable = [&]() -> std::string {
    auto r = parties::download_party_deployment_zip(context_for(fake.base_url()), gone);
    return r ? "" : r.error().message();
  };
  const std::vector<Case> cases = {
      {"PUT refused", refused, "world zip PUT failed (403 Forbidden): denied"},
      {"PUT unreachable", unreachable, "upload_world_zip send: "},
      {"PUT of a missing file", no_file, "upload_world_zip send: "},
      {"GET unreachable", download_unreachable, "download_party_deployment_zip send: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string message = c.error();
    EXPECT_TRUE(message.starts_with(c.starts)) << message;
    EXPECT_EQ(message.find("secret-signature"), std::string::npos) << message;
    EXPECT_EQ(message.find("X-Signature"), std::string::npos) << message;
  }
}

TEST(PlatformStorage, DeploymentZipComesBackWholeWithoutToken) {
  fakes::FakePlatform fake;
  fake.start();
  const std::string bytes = zip_bytes();
  fake.put_object("deploy/d1.zip", bytes);
  auto ctx = context_for(fake.base_url());

  auto r = parties::download_party_deployment_zip(ctx, fake.storage_url("deploy/d1.zip"));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, bytes);
  auto log = fake.server().requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].headers.count("authorization"), 0u);

  // A failure names the status alone: the storage service's body is not shown.
  auto missing = parties::download_party_deployment_zip(ctx, fake.storage_url("deploy/none.zip"));
  ASSERT_FALSE(missing.has_value());
  // Compared whole, so text added after the status would fail the test.
  EXPECT_EQ(missing.error().message(), "deployment zip GET failed (404 Not Found)");
}

TEST(PlatformStorage, MemberLogsGoToTheRealtimeServiceOverHttp) {
  PlatformContext ctx{net::HttpClient({"Torv-test", ""}), "http://api", "wss://rt.example:8443"};
  PlatformRequest req{&operation("pull_party_member_logs"), {"P1", "u/1"}, "limit=5", std::nullopt};
  // wss becomes https and the port stays. The ids fill the path in order, with the slash in u/1
  // encoded, and the API base plays no part.
  EXPECT_EQ(request_url(ctx, req), "https://rt.example:8443/parties/P1/members/u%2F1/logs?limit=5");
  // Storage rows have no path of their own: building one is a programming error.
  PlatformRequest storage{&operation("upload_world_zip"), {}, "", std::nullopt};
  EXPECT_THROW(request_url(ctx, storage), std::logic_error);
}

}  // namespace
}  // namespace torv::platform_client
