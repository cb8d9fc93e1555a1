#pragma once
// The downloader: every game file, library, loader jar and mod jar that lands in place comes
// through here. One transfer engine per process drives all transfers on a few transfer threads,
// each with its own libcurl multi handle (connection reuse, HTTP/2 multiplexing); it hashes each
// body as it arrives, keeps a small one in memory and streams a large one into a `.part` file
// beside its destination, and renames the file into place only after the size and digest checks
// pass.
//
// All operations block the calling thread until their result is known; call them from the
// runtime's task pool, never from the window's thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/download/checksum.hpp"
#include "core/error.hpp"
#include "core/net/http_client.hpp"

namespace torv::download {

// Texts of the worker's failures and its retry log line.
inline constexpr std::string_view kSendFailed = "Download {}: {}";
inline constexpr std::string_view kHttpStatus = "Download {}: HTTP {}";
inline constexpr std::string_view kCreateFailed = "Create {}: {}";
inline constexpr std::string_view kStalled = "Download {}: stalled (no data for {}s)";
inline constexpr std::string_view kReadFailed = "Read {}: {}";
inline constexpr std::string_view kWriteFailed = "Write {}: {}";
inline constexpr std::string_view kSizeMismatch = "Download {}: size mismatch (expected {} bytes, got {})";
inline constexpr std::string_view kChecksumMismatch = "Download {}: {} checksum mismatch";
inline constexpr std::string_view kMoveFailed = "Move {} into place: {}";
inline constexpr std::string_view kAttemptFailedLog = "Download attempt {}/{} failed for {}: {}";
// Texts of the batches.
inline constexpr std::string_view kBatchFailed = "Download failed: {}";
inline constexpr std::string_view kTaskPanicked = "Download task panicked: {}";

inline constexpr int kAttempts = 3;

// What to make of a destination that already exists.
enum class ExistingFile {
  // Present with no expected size, or with the expected size: kept without being read. Right for
  // content-addressed caches (asset objects, libraries at their artifact paths) and for the
  // client jar, which every Play checks: a version's jar does not change, and only a finished
  // download is moved into place.
  TrustSize,
  // Kept only when its digest matches the task's checksum (falls back to TrustSize when the task
  // has none). For files whose names do not change with their content: installer jars, mod
  // jars.
  VerifyDigest,
  // Fetched whatever is there; the new file takes the old one's place only once it has passed
  // its checks, so a failed fetch leaves the old file as it was.
  Replace,
};

// One file to fetch: where from, where to, and what it must be (no size or no checksum: that
// check is skipped).
struct DownloadTask {
  std::string url;
  std::filesystem::path dest_path;
  std::optional<std::uint64_t> expected_size;
  std::optional<Checksum> checksum;
  ExistingFile existing = ExistingFile::TrustSize;
  // Set for a download allowed only for being https or from this machine (nothing checks its
  // bytes): every redirect hop is held to that rule too, and a hop it refuses fails the download
  // with this failure, the caller's own for that address named directly.
  net::ClearTextRefusal https_or_loopback;
};

// (bytes written in the current attempt, total if known). Called on the transfer thread: keep it short.
using ByteProgress = std::function<void(std::uint64_t bytes_done, std::optional<std::uint64_t> total)>;
// (files done, total files). May be called from the transfer thread, out of numeric order, and
// after its batch has already returned a failure.
using BatchProgress = std::function<void(std::uint64_t files_done, std::uint64_t total)>;

// How a batch runs.
struct BatchOptions {
  // Transfers at once (0 counts as 1).
  std::size_t limit = 1;
  BatchProgress progress;
};

// The fixed waits of the worker; tests shorten them.
struct DownloadTimings {
  // Wait before attempt 2; doubled before each further attempt.
  std::chrono::milliseconds first_backoff{250};
  // Longest wait for the next byte of a transfer: from its start (before any answer has come),
  // then afresh after every header line and body chunk.
  std::chrono::milliseconds stall_timeout{30'000};
  // The metadata requests beside the downloads (loader metadata, the runtime host, the mod
  // catalogue) end when no byte moves for this long: their callers hold a lock meanwhile.
  std::chrono::seconds request_low_speed_window{net::kLowSpeedWindow};
};

// The temporary file beside `dest`: its file name, this process instance's owner text and
// ".part" ("<name>.<owner>.part", "download.<owner>.part" when `dest` has no file name). The owner
// keeps two processes that fetch one file at once (the window and torv-command may share a data
// folder) out of each other's part file, and tells the part file of a killed process.
std::filesystem::path part_file_path(const std::filesystem::path& dest);

// Removes the part files in `folder` whose process instance is gone. Returns how many.
std::size_t remove_dead_part_files(const std::filesystem::path& folder);

// Fetches one file into place: skips a present file, retries transient failures, checks size
// and digest. Failures are Download errors with one of the texts above.
Result<void> download_with_retry(const net::HttpClient& client, const std::string& url,
                                 const std::filesystem::path& dest_path, std::optional<std::uint64_t> expected_size,
                                 const std::optional<Checksum>& checksum, ByteProgress progress = {},
                                 ExistingFile existing = ExistingFile::TrustSize, const DownloadTimings& timings = {});
Result<void> download_with_retry(const net::HttpClient& client, const DownloadTask& task, ByteProgress progress = {},
                                 const DownloadTimings& timings = {});

class DownloadManager {
 public:
  explicit DownloadManager(net::HttpClient client, DownloadTimings timings = {})
      : client_(client.with_low_speed_window(timings.request_low_speed_window)), timings_(timings) {}

  // For the metadata requests that go with the downloads: its get, post_json and post_form end
  // after timings.request_low_speed_window without a byte.
  const net::HttpClient& client() const { return client_; }

  // Fetches one file into place (see download_with_retry).
  Result<void> fetch(DownloadTask task) const;

  // Fetches every task with at most `options.limit` transfers at once. Fails with the failure
  // of the first failing task in input order, once it and every task before it have finished;
  // later tasks run on to completion in the background.
  Result<void> fetch_batch(std::vector<DownloadTask> tasks, BatchOptions options) const;

 private:
  net::HttpClient client_;
  DownloadTimings timings_;
};

namespace detail {
// Blocks until the process's transfer engine has no job left (jobs of failed batches run on in
// the background). For tests and benchmarks.
void wait_until_idle();
// Closes the engine's pooled connections when no transfer runs, so that the next transfers
// connect afresh (tests stopping their fakes, cold benchmark runs).
void drop_connections();
}  // namespace detail

}  // namespace torv::download
