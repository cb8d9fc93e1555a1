/*
 * Runs batches of downloads against a scripted HTTP server and checks the progress counts, the
 * bound on parallel transfers, the choice of the reported error and the sharing of one
 * destination. A test registers replies on fake_, points DownloadTask values at them, runs them
 * through manager_, then compares the result with the callback log, the server's request counts
 * and the files on disk. A failed batch can return while later jobs still run, so
 * detail::wait_until_idle is used where a test must let them end before it goes on.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/download/fixture.hpp"

using namespace torv;
using namespace torv::download;
using namespace torv::download::testing;
namespace fs = std::filesystem;
using fakes::ScriptedReply;
using std::chrono::milliseconds;

namespace {

// Records every (files done, total) call; shared so that calls after a batch returned are safe.
struct BatchLog {
  // Guards calls, since jobs on several threads may report while the test reads.
  std::mutex m;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  static BatchProgress callback(const std::shared_ptr<BatchLog>& log) {
    return [log](std::uint64_t done, std::uint64_t total) {
      std::lock_guard lock(log->m);
      log->calls.emplace_back(done, total);
    };
  }
  // Returns a copy made under the lock, so a test can loop over it while late jobs still append.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> snapshot() {
    std::lock_guard lock(m);
    return calls;
  }
};

// Uses a third of the body as the chunk size, so the transfer is spread over several delayed
// pieces: 60,000 bytes give pieces of 20,000, and the five bytes of "file1" give 5 / 3 = 1, one
// byte at a time. The floor of 1 keeps a body shorter than three bytes from giving a chunk size of
// 0.
ScriptedReply slow(std::string body, milliseconds delay) {
  ScriptedReply r;
  r.body = std::move(body);
  r.chunk_size = std::max<std::size_t>(r.body.size() / 3, 1);
  r.chunk_delay = delay;
  return r;
}

}  // namespace

TEST_F(DownloadTest, ProgressCountsEveryFileOnceUpToTheTotal) {
  const int n = 40;
  std::vector<DownloadTask> tasks;
  for (int i = 0; i < n; ++i) {
    // Sizes run from 1000 to 2443 bytes (1000 + 39 * 37), no two alike, so a body stored under
    // another file's name fails its expected size as well as its sha1.
    std::string body = filler(1000 + static_cast<std::size_t>(i) * 37, static_cast<unsigned>(i));
    std::string path = "/o/" + std::to_string(i);
    fake_.reply(path, ScriptedReply{200, body});
    fs::path target = dest("objects/" + std::to_string(i));
    // Every fourth file is already in place: it counts as done without a request.
    if (i % 4 == 0) {
      fs::create_directories(target.parent_path());
      torv::testing::write_file(target, body);
    }
    tasks.push_back(DownloadTask{fake_.url(path), target, body.size(), Checksum{HashAlgorithm::sha1, sha1_hex(body)}});
  }
  auto log = std::make_shared<BatchLog>();
  auto r = manager_.fetch_batch(tasks, {4, BatchLog::callback(log)});
  ASSERT_TRUE(r) << r.error().display();
  auto calls = log->snapshot();
  ASSERT_EQ(calls.size(), static_cast<std::size_t>(n));
  // Jobs may log out of order, so the counts are compared as a set: 40 distinct whole numbers with
  // 1 as the smallest and 40 as the largest mean that each count came exactly once.
  std::set<std::uint64_t> values;
  for (auto [done, total] : calls) {
    EXPECT_EQ(total, static_cast<std::uint64_t>(n));
    values.insert(done);
  }
  EXPECT_EQ(values.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(*values.begin(), 1u);
  EXPECT_EQ(*values.rbegin(), static_cast<std::uint64_t>(n));
  // Of the 40 files, 10 were written beforehand, which leaves 30 requests.
  EXPECT_EQ(fake_.requests().size(), static_cast<std::size_t>(n - n / 4));
  for (const auto& t : tasks) EXPECT_EQ(fs::file_size(t.dest_path), *t.expected_size);

  // An empty batch succeeds at once and never reports progress.
  auto empty_log = std::make_shared<BatchLog>();
  EXPECT_TRUE(manager_.fetch_batch({}, {4, BatchLog::callback(empty_log)}));
  EXPECT_TRUE(empty_log->snapshot().empty());
}

TEST_F(DownloadTest, TheLimitBoundsTransfersInFlight) {
  fake_.on("GET", "^/l/.*", [this](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    // The provider runs after this handler has returned, so it shares ownership of the body. Three
    // pieces of 10,000 bytes with a 15 ms pause before each keep a transfer open for about 45 ms,
    // long enough to overlap with others.
    auto body = std::make_shared<std::string>(filler(30'000));
    res.set_content_provider(body->size(), "application/octet-stream",
                             [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               std::size_t piece = std::min<std::size_t>(10'000, body->size() - offset);
                               if (!fake_.pause(milliseconds(15))) return false;
                               return sink.write(body->data() + offset, piece);
                             });
  });
  // A limit of 0 must not stall the batch: it behaves like 1, which is why the bound below is
  // max(limit, 1).
  for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{8}}) {
    SCOPED_TRACE(limit);
    // The meter keeps a peak, so without this reset a later round would be judged by an earlier
    // one.
    fake_.reset_max_concurrent();
    std::vector<DownloadTask> items;
    // Twelve tasks outnumber even the largest limit of 8, so the limit is what holds them back.
    // The limit is part of each address and folder, so no round finds its files already in place.
    for (int i = 0; i < 12; ++i)
      items.push_back(DownloadTask{fake_.url("/l/" + std::to_string(limit) + "-" + std::to_string(i)),
                                   dest("l" + std::to_string(limit) + "/" + std::to_string(i)), std::nullopt});
    auto r = manager_.fetch_batch(std::move(items), {limit});
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_LE(fake_.max_concurrent(), static_cast<int>(std::max<std::size_t>(limit, 1)));
    EXPECT_GE(fake_.max_concurrent(), 1);
  }

  // A limit at or above the number of tasks lets them all transfer at once: every request
  // waits (up to a bound of 30 s, for a loaded machine) until all six are in, so the meter sees six.
  fake_.reset_max_concurrent();
  // Once set, the flag stays set. If each handler looked only at the active count, the first one
  // to finish would lower it to five and the rest would wait out the whole bound of 6000 pauses of
  // 5 ms.
  auto all_in = std::make_shared<std::atomic<bool>>(false);
  fake_.on("GET", "^/all/.*", [this, all_in](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 6000 && !*all_in; ++i) {
      if (fake_.active() >= 6) *all_in = true;
      fake_.pause(milliseconds(5));
    }
    res.set_content("x", "text/plain");
  });
  std::vector<DownloadTask> items;
  for (int i = 0; i < 6; ++i)
    items.push_back(DownloadTask{fake_.url("/all/" + std::to_string(i)), dest("all/" + std::to_string(i)), 1});
  auto log = std::make_shared<BatchLog>();
  ASSERT_TRUE(manager_.fetch_batch(std::move(items), {6, BatchLog::callback(log)}));
  EXPECT_EQ(fake_.max_concurrent(), 6);
  EXPECT_EQ(log->snapshot().size(), 6u);
}

TEST_F(DownloadTest, TheFirstFailureInInputOrderIsReported) {
  // Task 5 fails at once, task 2 only later: the batch reports task 2.
  auto late_404 = ScriptedReply{404, "gone"};
  // Holds task 2's answer back long enough for task 5's failure to arrive first.
  late_404.delay = milliseconds(150);
  for (int i : {1, 3, 4}) fake_.reply("/a/" + std::to_string(i), ScriptedReply{200, "file" + std::to_string(i)});
  fake_.reply("/a/2", late_404);
  fake_.reply("/a/5", ScriptedReply{404, "gone"});
  std::vector<DownloadTask> tasks;
  for (int i = 1; i <= 5; ++i)
    tasks.push_back(DownloadTask{fake_.url("/a/" + std::to_string(i)) + "?X-Signature=secret",
                                 dest("a/" + std::to_string(i)), std::nullopt, std::nullopt});
  auto r = manager_.fetch_batch(tasks, {5});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Download);
  // The expected text has the address without its query, so the signature given in the tasks must
  // not show up in the message. "Download error" appears twice because the batch puts the task's
  // own displayed error inside a new one.
  EXPECT_EQ(r.error().display(),
            "Download error: Download failed: Download error: Download " + fake_.url("/a/2") + ": HTTP 404 Not Found");
  EXPECT_TRUE(fs::exists(dest("a/1")));
  // The batch returned on task 2 without awaiting the jobs after it, so they are left to end
  // before the second half starts.
  detail::wait_until_idle();

  // Only the last task fails: its error comes once every task before it has its file.
  for (int i = 1; i <= 4; ++i)
    fake_.reply("/z/" + std::to_string(i), slow("file" + std::to_string(i), milliseconds(20)));
  fake_.reply("/z/5", ScriptedReply{404, ""});
  tasks.clear();
  for (int i = 1; i <= 5; ++i)
    tasks.push_back(
        DownloadTask{fake_.url("/z/" + std::to_string(i)), dest("z/" + std::to_string(i)), std::nullopt, std::nullopt});
  // With two slots, task 5 can fail while a slow file before it is still arriving. The files are
  // read straight after the return, with no wait for idle, so they show that the batch held the
  // error back until tasks 1 to 4 were done.
  r = manager_.fetch_batch(tasks, {2});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Download failed: Download error: Download " + fake_.url("/z/5") + ": HTTP 404 Not Found");
  for (int i = 1; i <= 4; ++i)
    EXPECT_EQ(torv::testing::read_file(dest("z/" + std::to_string(i))), "file" + std::to_string(i));
}

TEST_F(DownloadTest, JobsAfterTheReportedFailureFinishInTheBackground) {
  fake_.reply("/c/1", ScriptedReply{200, "one"});
  fake_.reply("/c/2", ScriptedReply{200, "two"});
  fake_.reply("/c/3", ScriptedReply{404, ""});
  auto late = ScriptedReply{200, "late"};
  // Task 3 fails at once, so this delay keeps tasks 4 and 5 unfinished when the batch returns.
  late.delay = milliseconds(200);
  fake_.reply("/c/4", late);
  fake_.reply("/c/5", late);
  std::vector<DownloadTask> tasks;
  for (int i = 1; i <= 5; ++i)
    tasks.push_back(
        DownloadTask{fake_.url("/c/" + std::to_string(i)), dest("c/" + std::to_string(i)), std::nullopt, std::nullopt});
  auto log = std::make_shared<BatchLog>();
  // A limit of 5 lets all the jobs start together, so none of them has to wait for a slot when
  // task 3 fails.
  auto r = manager_.fetch_batch(tasks, {5, BatchLog::callback(log)});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("/c/3: HTTP 404 Not Found"), std::string::npos);
  detail::wait_until_idle();
  // Neither awaited nor cancelled: the late files arrive and still count.
  EXPECT_EQ(torv::testing::read_file(dest("c/4")), "late");
  EXPECT_EQ(torv::testing::read_file(dest("c/5")), "late");
  auto calls = log->snapshot();
  // Files 1, 2, 4 and 5 count and the failed file 3 does not, so done stops at 4 while total stays
  // 5.
  EXPECT_EQ(calls.size(), 4u);
  for (auto [done, total] : calls) {
    EXPECT_LE(done, 4u);
    EXPECT_EQ(total, 5u);
  }
}

TEST_F(DownloadTest, OneDestinationIsFetchedOnceForEveryCaller) {
  const std::string body = filler(60'000, 5);
  // The delays keep the first transfer open while the second caller asks for the same file.
  fake_.reply("/dup", slow(body, milliseconds(30)));
  DownloadTask task{fake_.url("/dup"), dest("objects/dup"), body.size(), Checksum{HashAlgorithm::sha1, sha1_hex(body)}};

  // Twice in one batch (duplicate asset hashes are normal): one request, two counted successes.
  auto log = std::make_shared<BatchLog>();
  ASSERT_TRUE(manager_.fetch_batch({task, task}, {8, BatchLog::callback(log)}));
  EXPECT_EQ(fake_.count("/dup"), 1u);
  auto calls = log->snapshot();
  ASSERT_EQ(calls.size(), 2u);
  // Either job may report first, so only the pair of counts is fixed, not its order.
  EXPECT_EQ(std::set<std::uint64_t>({calls[0].first, calls[1].first}), (std::set<std::uint64_t>{1, 2}));
  EXPECT_EQ(torv::testing::read_file(task.dest_path), body);

  // Two batches at once for the same missing file: one request, both succeed.
  fs::remove(task.dest_path);
  // Resets the request count, so the 1 expected below belongs to the two parallel batches alone.
  fake_.clear_log();
  // Each thread writes its own result and both are joined before the results are read, so no lock
  // is needed.
  Result<void> r1, r2;
  std::thread a([&] { r1 = manager_.fetch_batch({task}, {1}); });
  std::thread b([&] { r2 = manager_.fetch_batch({task}, {1}); });
  a.join();
  b.join();
  EXPECT_TRUE(r1);
  EXPECT_TRUE(r2);
  EXPECT_EQ(fake_.count("/dup"), 1u);

  // A shared failure is every caller's failure, each counted for its own job.
  fake_.reply("/dup-missing", ScriptedReply{404, ""});
  DownloadTask missing{fake_.url("/dup-missing"), dest("objects/missing"), 10, std::nullopt};
  auto fail_log = std::make_shared<BatchLog>();
  auto r = manager_.fetch_batch({task, missing, missing}, {8, BatchLog::callback(fail_log)});
  ASSERT_FALSE(r);
  EXPECT_EQ(fake_.count("/dup-missing"), 1u);
  EXPECT_EQ(fail_log->snapshot().size(), 1u);  // only the present file

  // Different requests for one destination never write it at the same time: the second waits,
  // then finds the file in place.
  fake_.reply("/first", slow("first version", milliseconds(30)));
  fake_.reply("/second", ScriptedReply{200, "second version"});
  // Neither task names a size or a checksum, so whatever file is in place satisfies the second
  // one. With a limit of 8 both could run at once, so it is the shared destination that makes the
  // second wait.
  std::vector<DownloadTask> clash = {
      DownloadTask{fake_.url("/first"), dest("mods/mod.jar"), std::nullopt, std::nullopt},
      DownloadTask{fake_.url("/second"), dest("mods/mod.jar"), std::nullopt, std::nullopt},
  };
  ASSERT_TRUE(manager_.fetch_batch(clash, {8}));
  EXPECT_EQ(fake_.count("/second"), 0u);
  EXPECT_EQ(torv::testing::read_file(dest("mods/mod.jar")), "first version");
}

TEST_F(DownloadTest, AThrowingProgressCallbackEndsTheJobAbnormally) {
  fake_.reply("/p", ScriptedReply{200, "data"});
  // The exception thrown by the callback must come back as the batch's error and not leave
  // fetch_batch as an exception.
  auto r = manager_.fetch_batch({DownloadTask{fake_.url("/p"), dest("p"), std::nullopt, std::nullopt}},
                                {1, [](std::uint64_t, std::uint64_t) { throw std::runtime_error("reporter broke"); }});
  ASSERT_FALSE(r);
  // A position of 0 from rfind means that the message starts with this text. What stands between
  // it and the panic text is left unchecked.
  EXPECT_EQ(r.error().message().rfind("Download task panicked: task ", 0), 0u) << r.error().message();
  EXPECT_NE(r.error().message().find("panicked with message \"reporter broke\""), std::string::npos);

  // The single-file verb checks only what its task names.
  fake_.reply("/plain", ScriptedReply{200, "plain"});
  ASSERT_TRUE(manager_.fetch({fake_.url("/plain"), dest("plain"), 5}));
  EXPECT_EQ(torv::testing::read_file(dest("plain")), "plain");
  // "other" is five bytes long like "plain", so the size check passes and only the digest can
  // fail. A new destination keeps the file fetched above out of the way.
  auto checked =
      manager_.fetch({fake_.url("/plain"), dest("checked"), 5, Checksum{HashAlgorithm::sha1, sha1_hex("other")}});
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), "Download " + fake_.url("/plain") + ": sha1 checksum mismatch");
}
