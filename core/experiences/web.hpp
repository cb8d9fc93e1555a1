#pragma once
// Web experiences: a manifest published at an https URL by a site with no platform behind it.
// Stricter rules than the platform's apply before anything is installed, and the experience
// gets an id naming the site: "web:<host>/<slug>".

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/experiences/install.hpp"
#include "core/experiences/manifest.hpp"
#include "core/json/read.hpp"

namespace torv::state {
class Connection;
}

namespace torv::experiences {

inline constexpr std::string_view kWebManifestFailure = "web manifest: {}";
inline constexpr std::string_view kUrlNotValid = "manifest URL is not a valid URL";
inline constexpr std::string_view kUrlNoHost = "manifest URL has no host";
inline constexpr std::string_view kUrlNotHttps = "manifest URL must be https";
inline constexpr std::string_view kUntrustedOrigin = "untrusted_origin:{}";
inline constexpr std::string_view kFetchFailed = "fetch manifest: {}";
inline constexpr std::string_view kFetchStatus = "fetch manifest: {} returned HTTP {}";
inline constexpr std::string_view kReadFailed = "read manifest: {}";
inline constexpr std::string_view kTooLarge = "manifest exceeds 1 MB; not a manifest";
inline constexpr std::string_view kWebId = "web:{}/{}";

inline constexpr std::size_t kMaxWebManifestBytes = 1'048'576;
inline constexpr int kMaxWebRedirects = 10;

// The host of a manifest URL: trimmed, parsed, ASCII form of the domain, lower-cased, no port.
Result<std::string> manifest_url_host(std::string_view manifest_url);

// How a web manifest is fetched; tests shorten the time limit.
struct WebFetchOptions {
  // A CA added for loopback TLS fakes (the product's TORV_EXTRA_CA_FILE); empty: none.
  std::string extra_ca_file;
  // For the whole exchange, redirects and the body included.
  std::chrono::milliseconds timeout{30'000};
};

struct FetchedWebManifest {
  std::string host;
  ExperienceManifest manifest;  // experienceId is the web id
};

// One GET of an https URL on a client of its own (no user agent, no credentials, nothing
// pooled). Redirects are followed by hand, at most ten, and only to https URLs on the requested
// host: the trust decision and the web id name that host, so a manifest from anywhere else is
// refused. The body is capped at 1 MiB while it streams in.
Result<FetchedWebManifest> fetch_web_manifest(const WebFetchOptions& options, std::string_view manifest_url);

// The rules a web manifest must pass, in order; the answer carries the web id.
Result<ExperienceManifest> validate_web_manifest(std::string_view body, std::string_view host);

struct WebExperiencePreview {
  std::string host;
  std::string name;
  std::optional<std::string> summary;
  std::string loader;
  std::string mc_version;
  std::uint64_t mod_count = 0;
  std::uint64_t total_bytes = 0;
};
TORV_JSON_RECORD(WebExperiencePreview, host, name, summary, loader, mc_version, mod_count, total_bytes)

WebExperiencePreview make_web_preview(const FetchedWebManifest& fetched);

// One row of web_experience with the installed revision ("" when none).
struct WebExperienceRow {
  std::string experience_id;
  std::string manifest_url;
  std::string origin;
  std::string name;
  std::optional<std::string> summary;
  std::string loader;
  std::string mc_version;
  std::string revision_id;
  std::int64_t mod_count = 0;
  std::int64_t total_bytes = 0;
  std::string updated_at;  // UTC, 2024-05-01T12:00:00Z
};

Result<void> upsert_web_experience(state::Connection& c, const ExperienceManifest& manifest,
                                   std::string_view manifest_url, std::string_view origin);
// Newest update first.
Result<std::vector<WebExperienceRow>> list_web_experiences(state::Connection& c);

// Fetches and validates the manifest, records the web experience, and installs it unless the
// same revision is installed and its game folder is there.
Result<InstalledExperience> install_web_manifest(InstallContext& ctx, const WebFetchOptions& options,
                                                 const std::string& manifest_url, const InstallProgressFn& progress);

}  // namespace torv::experiences
