#pragma once
// Uploads to the storage addresses the platform hands out (a world zip, a deployment bundle): a
// PUT of a file, streamed from the disk with its length, without the platform token (the
// address itself is the permission). How many attempts, and the texts and log lines of each,
// are the caller's.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/platform_client/client.hpp"

namespace torv::platform_client {

struct StorageUpload {
  // The storage row: its send text for a request that got no answer, its status text for an
  // answer outside 200..299.
  const Operation* op = nullptr;
  int attempts = 1;
  // Pause before each further attempt.
  std::chrono::milliseconds retry_wait{0};
  // Each attempt on a client of its own (the shared client's user agent and CA), so that no
  // connection of a failed attempt is used again.
  bool fresh_client_each_attempt = false;
  // The failure of attempt `attempt` that got no answer, from the transport's text; the row's
  // send text when unset. Only such a failure is tried again.
  std::function<CoreError(int attempt, const std::string& transport_text)> send_failed;
  // Told of every answer, whatever its status.
  std::function<void(int attempt, const net::HttpResponse& answer)> answered;
  // Set when the address had to be https or this machine: its redirects are held to that rule,
  // and a hop it refuses ends the upload with this failure, with no further attempt.
  net::ClearTextRefusal https_or_loopback;
};

// GETs `url`, a storage row's download address, without the platform token, its body handed to
// `sink` piece by piece as it arrives (false stops the transfer; the caller knows why). An error
// page is never handed on and its body is not shown: a status outside 200..299 fails with the
// row's status text, a request that got no answer with its send text, a body cut off with its
// read text. Answers the number of bytes received. With `https_or_loopback`, the redirects are held
// to the rule that address had to pass, and a hop it refuses fails with that failure.
Result<std::uint64_t> get_from_storage(const PlatformContext& ctx, const Operation& op, const std::string& url,
                                       const std::function<bool(std::string_view)>& sink,
                                       const net::ClearTextRefusal& https_or_loopback = {});

// PUTs `file` to `url` on the context's client (with its low-speed limit).
Result<void> upload_to_storage(const PlatformContext& ctx, const std::string& url, const std::filesystem::path& file,
                               const StorageUpload& how);

}  // namespace torv::platform_client
