#pragma once
// Self-update: the channel in force, its release feed, the check for a newer build and its
// install. The install is this program's own: the package (the new `torv` executable) is
// downloaded beside the running executable, its Minisign signature verified, and it is renamed
// over the executable; restarting is the caller's step.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/net/hosts.hpp"
#include "core/net/http_client.hpp"

namespace torv::state {
class Database;
}
namespace torv::runtime {
class EventSink;
}

namespace torv::update {

inline constexpr const char* kUpdateChannelSetting = "update_channel";
inline constexpr const char* kUpdateProgressEvent = "update-progress";
inline constexpr const char* kNoUpdateAvailable = "No update available";
inline constexpr const char* kNoStagingBuild = "No staging build is currently published.";
inline constexpr const char* kFeedUnavailable = "Could not fetch a valid release JSON from the remote";
inline constexpr const char* kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr const char* kDownloadComplete = "Update download complete, restarting...";

// The release document's platform entries this build takes, in order of preference.
std::vector<std::string> default_platform_keys();

// The stored `update_channel` unchanged; "stable" when there is none or it cannot be read.
std::string read_update_channel(state::Database& db);
// base + "/staging/latest.json" for exactly "staging", else base + "/latest.json". The base is
// TORV_RELEASE_BASE_URL as set at this call (unchanged, even empty), else `builtin_base`.
std::string release_feed_url(std::string_view channel, const net::EnvLookup& env, std::string_view builtin_base);
// Whether a failed check on `channel` means that no staging build is published.
bool is_missing_staging_build(std::string_view channel, std::string_view failure);

struct UpdateCheckResult {
  bool available = false;
  std::string current_version;
  std::optional<std::string> new_version;
  std::optional<std::string> notes;
  std::string channel;
};
TORV_JSON_RECORD(UpdateCheckResult, available, current_version, new_version, notes, channel)

struct UpdateServices {
  state::Database& db;
  const net::HttpClient& http;
  runtime::EventSink* events = nullptr;  // receives update-progress
  std::string current_version;
  // Base64 text of the Minisign public-key file the packages are signed for.
  std::string public_key;
  std::vector<std::string> platform_keys = default_platform_keys();
  net::EnvLookup env;  // where TORV_RELEASE_BASE_URL is looked up (the process when empty)
  std::string builtin_release_base = net::Hosts::defaults().release_base_url;
  // The file an install replaces (the running executable, links resolved).
  std::filesystem::path executable;
  // The package request ends when no byte has moved for this long, as the platform requests do:
  // a release host that stops answering must not hold the install for ever.
  std::chrono::seconds low_speed_window{net::kLowSpeedWindow};
};

Result<UpdateCheckResult> run_update_check(const UpdateServices& s);
// Succeeds once the verified package has replaced the executable; the caller then restarts.
// A failure leaves the executable as it was.
Result<void> run_update_install(const UpdateServices& s);

// ---- the steps, for their tests ---------------------------------------------------------

// A newer build the feed offers: its version and notes as the document gives them and this
// build's package.
struct OfferedUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // Base64 of the Minisign signature file
};

// The feed's answer read: none for 204 or a document naming nothing newer than
// `current_version`; otherwise the offer, or the reason the answer is unusable.
Result<std::optional<OfferedUpdate>> read_feed_answer(long status, std::string_view body,
                                                      std::string_view current_version,
                                                      const std::vector<std::string>& platform_keys);

// Downloads the offered package beside `s.executable` (update-progress per chunk), verifies it
// with `public_key` and renames it over the executable. On failure the executable is untouched
// and no temporary file remains.
Result<void> install_offered(const UpdateServices& s, std::string_view public_key, const OfferedUpdate& offer);

// The declared length of a response: its Content-Length as an unsigned decimal (one leading
// '+' allowed); none when absent or not such a number.
std::optional<std::uint64_t> declared_length(const std::optional<std::string>& header);
// The progress percentage after `received` of `declared` bytes (0 without a declared length).
std::uint32_t progress_percent(std::uint64_t received, std::optional<std::uint64_t> declared);

}  // namespace torv::update
