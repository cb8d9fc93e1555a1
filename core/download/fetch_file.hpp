#pragma once
// One body fetched into one file, for the requests whose texts and status handling belong to a
// feature (the world and deployment zips, the update package): written as it arrives, hashed on
// the way, held to a byte limit, an expected size and an expected digest, and removed again on
// every failure. With a staging name the body is written there, beside the destination, and
// renamed over it only once every check has passed, so the destination holds the old file or
// the new one and never part of one. The request is the caller's; this is everything between
// its bytes and the disk, on the same part file the transfer engine writes.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/download/checksum.hpp"
#include "core/download/manager.hpp"
#include "core/download/part_file.hpp"

namespace torv::download {

// Where the body goes and what it must be.
struct FileFetch {
  // The file that holds the body once the fetch has succeeded. Whatever is there (a symbolic
  // link included) is replaced, never written through.
  std::filesystem::path dest;
  // When set, the body is written here and renamed over `dest` at the end.
  std::optional<std::filesystem::path> staging;
  // Set exactly, the umask aside, before the file counts as fetched.
  mode_t mode = 0600;
  // Flushed to the disk before it counts as fetched (and before the rename).
  bool sync = false;
  std::optional<std::uint64_t> max_bytes;
  std::optional<std::uint64_t> expected_size;
  std::optional<std::string> expected_sha256;  // hexadecimal, any letter case
  // (bytes written so far, expected size if known), after each piece.
  ByteProgress progress;
};

struct FetchedFile {
  std::uint64_t received = 0;
  std::string sha256;  // lower-case hexadecimal
};

enum class FetchFault {
  Open,            // the file could not be created: `error`
  Write,           // writing, setting the mode, flushing or closing failed: `error`
  TooLarge,        // more than `max_bytes` arrived
  Transfer,        // the request failed: `cause`
  SizeMismatch,    // `received` is not the expected size
  DigestMismatch,  // `sha256` is not the expected digest
  Check,           // the caller's check refused the file: `cause`
  Place,           // the rename over the destination failed: `error`
};

// Why a fetch failed, for the caller to word.
template <class E>
struct FetchFailure {
  FetchFault fault = FetchFault::Transfer;
  int error = 0;
  std::optional<E> cause;
  std::uint64_t received = 0;
  std::string sha256;  // of what arrived, for a DigestMismatch
};

// Body bytes on their way to the file; false stops the transfer.
using BodySink = std::function<bool(std::string_view)>;

namespace detail {

// The file of one fetch and what has gone into it.
class FetchTarget {
 public:
  explicit FetchTarget(const FileFetch& fetch) : fetch_(fetch) {}
  // 0 or the errno of the failing open.
  int open();
  bool accept(std::string_view chunk);
  int write_error() const { return write_error_; }
  bool over_limit() const { return over_limit_; }
  std::uint64_t received() const { return received_; }
  // Sets the mode, flushes when asked and closes; 0 or errno.
  int close() { return file_.close(fetch_.mode, fetch_.sync); }
  std::optional<FetchFault> verify();
  const std::filesystem::path& written() const { return file_.path(); }
  // Renames a staged file over the destination, or keeps the file written in place; 0 or errno.
  int place();
  std::string take_digest() { return std::move(sha256_); }

 private:
  const FileFetch& fetch_;
  PartFile file_;
  ChecksumHasher hasher_{HashAlgorithm::sha256};
  std::string sha256_;
  int write_error_ = 0;
  bool over_limit_ = false;
  std::uint64_t received_ = 0;
};

}  // namespace detail

// Runs `source(sink)`, which sends the request and hands its body to the sink, and keeps the
// body as `fetch.dest`. `source` answers std::expected<T, E>; its failure is a Transfer failure
// unless the file or the limit stopped it first. `check`, when given, sees the complete, closed
// file before it takes the destination's place and answers std::expected<void, E>.
template <class Source, class Check = std::nullptr_t>
auto fetch_to_file(const FileFetch& fetch, Source&& source, Check&& check = nullptr)
    -> std::expected<FetchedFile, FetchFailure<typename std::invoke_result_t<Source, const BodySink&>::error_type>> {
  using Failure = FetchFailure<typename std::invoke_result_t<Source, const BodySink&>::error_type>;
  detail::FetchTarget file(fetch);
  if (int err = file.open()) return std::unexpected(Failure{FetchFault::Open, err, {}, 0, {}});
  const BodySink sink = [&](std::string_view chunk) { return file.accept(chunk); };
  auto sent = std::forward<Source>(source)(sink);
  auto failed = [&](FetchFault fault, int error = 0) {
    return std::unexpected(Failure{fault, error, {}, file.received(), {}});
  };
  if (file.write_error() != 0) return failed(FetchFault::Write, file.write_error());
  if (file.over_limit()) return failed(FetchFault::TooLarge);
  if (!sent) {
    Failure f{FetchFault::Transfer, 0, std::move(sent.error()), file.received(), {}};
    return std::unexpected(std::move(f));
  }
  if (int err = file.close()) return failed(FetchFault::Write, err);
  if (auto fault = file.verify()) {
    Failure f{*fault, 0, {}, file.received(), {}};
    if (*fault == FetchFault::DigestMismatch) f.sha256 = file.take_digest();
    return std::unexpected(std::move(f));
  }
  if constexpr (!std::is_same_v<std::decay_t<Check>, std::nullptr_t>) {
    if (auto checked = check(file.written()); !checked) {
      Failure f{FetchFault::Check, 0, std::move(checked.error()), file.received(), {}};
      return std::unexpected(std::move(f));
    }
  }
  if (int err = file.place()) return failed(FetchFault::Place, err);
  return FetchedFile{file.received(), file.take_digest()};
}

}  // namespace torv::download
