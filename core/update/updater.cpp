/*
 * Asks a release feed for a newer version and, on install, downloads the package, checks its
 * signature and puts it in the executable's place. Both entry points, run_update_check and
 * run_update_install, go through prepare for the channel, feed address and key check, then through
 * ask_feed, whose answer read_feed_answer judges. Install goes on to install_offered, which
 * streams the package into a staging file and verifies it there. Nothing is carried from a check
 * to an install except what the settings database and UpdateServices hold.
 */
#include "core/update/updater.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "core/download/fetch_file.hpp"
#include "core/net/http_client.hpp"
#include "core/net/url.hpp"
#include "core/os/fd.hpp"
#include "core/os/files.hpp"
#include "core/os/paths.hpp"
#include "core/preflight/friendly_error.hpp"
#include "core/runtime/event_sink.hpp"
#include "core/state/settings.hpp"
#include "core/update/minisign.hpp"
#include "core/update/semver.hpp"
#include "core/util/date.hpp"
#include "core/util/os_error.hpp"

namespace torv::update {

namespace fs = std::filesystem;

namespace {

// One entry of the feed's `platforms` object, which is keyed by platform name.
struct ReleasePlatform {
  std::string url;
  std::string signature;
};
TORV_JSON_RECORD(ReleasePlatform, url, signature)

struct ReleaseDocument {
  std::string version;
  // The optional fields allow two document shapes: a `platforms` map, or one `url` and `signature`
  // at the top level. When the map is present, the top-level pair is ignored.
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, ReleasePlatform>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};
TORV_JSON_RECORD(ReleaseDocument, version, notes, pub_date, platforms, url, signature)

// What a check or an install needs before it asks the feed.
struct Prepared {
  std::string channel;
  std::string feed_url;
};

// Which step failed, so the check can word it its way.
struct PrepareFailure {
  bool building = false;  // the facility could not be set up (the key)
  std::string text;
};

// Makes no request. The channel picks the feed address, which must parse and use https, and the
// key must parse before the feed is asked.
std::expected<Prepared, PrepareFailure> prepare(const UpdateServices& s) {
  Prepared p;
  p.channel = read_update_channel(s.db);
  p.feed_url = release_feed_url(p.channel, s.env, s.builtin_release_base);
  auto url = net::read_url(p.feed_url);
  if (!url) return std::unexpected(PrepareFailure{false, url.error().display()});
  if (url->scheme != "https") return std::unexpected(PrepareFailure{false, kInsecureEndpoint});
  // From here on the address is the text the URL reader produced, not the one that was joined
  // together.
  p.feed_url = std::move(url->text);
  // Parsed only to find a bad key early; the result is dropped, and install_offered parses the key
  // it is given again.
  auto key = parse_minisign_key(s.public_key);
  if (!key) return std::unexpected(PrepareFailure{true, key.error().display()});
  return p;
}

// The document's package for this build, or the reason there is none.
Result<OfferedUpdate> package_of(const ReleaseDocument& doc, const std::vector<std::string>& platform_keys) {
  OfferedUpdate found{doc.version, doc.notes, {}, {}};
  // Without a map, both top-level fields are dereferenced unchecked; read_feed_answer has already
  // refused a document that lacks either.
  if (!doc.platforms) {
    found.url = *doc.url;
    found.signature = *doc.signature;
    return found;
  }
  // The order of the keys is the preference: the first one found in the map wins, even when later
  // ones are there too.
  for (const auto& key : platform_keys) {
    if (auto it = doc.platforms->find(key); it != doc.platforms->end()) {
      found.url = it->second.url;
      found.signature = it->second.signature;
      return found;
    }
  }
  return fail(CoreError::update(fmt::format("the platform `{}` was not found on the response `platforms` object",
                                            platform_keys.empty() ? std::string() : platform_keys.back())));
}

// One request to the feed: none when it names nothing newer than this build.
Result<std::optional<OfferedUpdate>> ask_feed(const UpdateServices& s, const std::string& url) {
  // HTTP statuses are not judged here; read_feed_answer does that, so only a request that failed
  // outright ends early.
  net::HttpRequest req;
  req.url = url;
  req.headers = {{"Accept", "application/json"}};
  auto resp = s.http.send(req);
  if (!resp) return fail(CoreError::update(resp.error().message));
  return read_feed_answer(resp->status, resp->body, s.current_version, s.platform_keys);
}

// Sends the package request, one update-progress event per chunk; the body goes to `sink`.
Result<void> send_package_request(const UpdateServices& s, const std::string& url, const download::BodySink& sink) {
  // The callbacks below hold these locals by reference; they are used only while `send` runs in
  // this function.
  std::optional<std::uint64_t> declared;
  std::uint64_t received = 0;
  net::HttpRequest req;
  req.url = url;
  req.headers = {{"Accept", "application/octet-stream"}};
  req.low_speed_window = s.low_speed_window;
  req.on_head = [&](const net::HttpResponse& head) {
    if (!head.ok()) return false;  // an error page is no package and no progress
    // Stays empty when the header is absent or unreadable; progress is then reported as 0 for
    // every chunk while the download goes on.
    declared = declared_length(head.header("content-length"));
    return true;
  };
  req.on_data = [&](std::string_view chunk) {
    received += chunk.size();
    // The event's payload is the bare percentage, and it counts the chunk before the sink has
    // taken it.
    if (s.events) s.events->emit(kUpdateProgressEvent, nlohmann::ordered_json(progress_percent(received, declared)));
    // The sink's answer is handed back, so the receiver of the body decides whether the transfer
    // continues.
    return sink(chunk);
  };
  auto resp = s.http.send(req);
  // The status is looked at before the transport error, so a head refused above is reported by its
  // HTTP status. A failure with status 0 or a 2xx one falls through to the transport's own
  // message.
  const long status = resp ? resp->status : resp.error().status;
  if (status != 0 && (status < 200 || status > 299))
    return fail(CoreError::update(fmt::format("Download request failed with status: {}", net::status_text(status))));
  if (!resp) return fail(CoreError::update(resp.error().message));
  return {};
}

// Maps the downloaded file and checks it against the release's signature.
Result<void> verify_package(const MinisignKey& key, const fs::path& file, const std::string& signature) {
  auto sig = parse_minisign_signature(signature);
  if (!sig) return fail(std::move(sig).error());
  os::Fd in{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!in.valid()) return fail(CoreError::update(util::os_error_text(errno)));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return fail(CoreError::update(util::os_error_text(errno)));
  const auto size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file is verified as an empty message with no
  // mapping.
  void* map = size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, in.get(), 0);
  if (size != 0 && map == MAP_FAILED) return fail(CoreError::update(util::os_error_text(errno)));
  // The view points into the mapping, so the check must finish before munmap; the result is held
  // and returned afterwards.
  auto verified = minisign_verify(key, *sig, std::string_view(static_cast<const char*>(map), size));
  if (map) ::munmap(map, size);
  return verified;
}

}  // namespace

Result<std::optional<OfferedUpdate>> read_feed_answer(long status, std::string_view body,
                                                      std::string_view current_version,
                                                      const std::vector<std::string>& platform_keys) {
  // 204 is the feed's way of saying there is no update; any status other than 200 and 204 is an
  // error.
  if (status == 204) return std::nullopt;
  if (status != 200) return fail(CoreError::update(kFeedUnavailable));
  auto doc = json::read_text<ReleaseDocument>(body);
  if (!doc) return fail(CoreError::update(kFeedUnavailable));
  if (!doc->platforms && !doc->url)
    return fail(CoreError::update("the `url` field was not set on the updater response"));
  if (!doc->platforms && !doc->signature)
    return fail(CoreError::update("the `signature` field was not set on the updater response"));
  // The date is only checked for its format; it is not passed on in the offer.
  if (doc->pub_date && !util::parse_rfc3339_secs(*doc->pub_date))
    return fail(CoreError::update(fmt::format("invalid value for `pub_date`: {}", *doc->pub_date)));
  auto offered = parse_semver(doc->version);
  if (!offered) return fail(CoreError::update(fmt::format("invalid value for `version`: {}", doc->version)));
  auto current = parse_semver(current_version);
  // An equal or older offer counts as no update: with 1.9.0 running, 1.10.0 passes because 10 is
  // above 9 as a number. When the running version does not parse, the comparison is skipped and
  // the offer stands.
  if (current && compare(*offered, *current) != std::strong_ordering::greater) return std::nullopt;
  // The platform is looked up only after the version test, so a feed with nothing newer gives no
  // error for lacking this platform.
  auto found = package_of(*doc, platform_keys);
  if (!found) return fail(std::move(found).error());
  return std::optional<OfferedUpdate>(std::move(*found));
}

// The temporary file beside the executable goes away on every failure, so the executable stays
// byte for byte as it was.
Result<void> install_offered(const UpdateServices& s, std::string_view public_key, const OfferedUpdate& update) {
  auto key = parse_minisign_key(public_key);
  if (!key) return fail(std::move(key).error());
  // The downloads of installs cut off by a kill go first (as large as the package each): their
  // names, ".<exe>.update.<owner>.<n>.tmp", are those of atomic writes of "<exe>.update".
  const fs::path update_target = s.executable.parent_path() / (s.executable.filename().string() + ".update");
  os::remove_stale_atomic_temps(update_target);
  download::FileFetch fetch;
  fetch.dest = s.executable;
  // The staging name is built from the same target as the cleanup above; the two must stay in
  // step, or leftovers would no longer be found.
  fetch.staging = os::atomic_temp_path(update_target);
  // The staged file becomes the program itself, so it needs its execute bits.
  fetch.mode = 0755;
  fetch.sync = true;
  // The first callback fills the staging file, the second checks it. A failed signature check
  // makes the fetch fail.
  auto got = download::fetch_to_file(
      fetch, [&](const download::BodySink& sink) { return send_package_request(s, update.url, sink); },
      [&](const fs::path& package) {
        spdlog::info("{}", kDownloadComplete);
        return verify_package(*key, package, update.signature);
      });
  if (got) return {};
  // A cause already carries a worded error and is preferred; without one, only a system error
  // number is left to describe.
  if (got.error().cause) return fail(std::move(*got.error().cause));
  return fail(CoreError::update(util::os_error_text(got.error().error)));
}

// Ordered by preference for package_of: the more specific name is tried first, the general one
// after it.
std::vector<std::string> default_platform_keys() { return {"linux-x86_64-bin", "linux-x86_64"}; }

std::string read_update_channel(state::Database& db) {
  auto stored = state::get_setting(db, kUpdateChannelSetting);
  // A failed read and a setting that was never stored both fall back to stable. A stored text is
  // returned as it is, even when it names no known channel.
  if (!stored || !*stored) return "stable";
  return **stored;
}

std::string release_feed_url(std::string_view channel, const net::EnvLookup& env, std::string_view builtin_base) {
  // A lookup passed in replaces the process environment entirely; a variable missing from it leads
  // to the built-in base.
  auto set = env ? env("TORV_RELEASE_BASE_URL") : os::env_var("TORV_RELEASE_BASE_URL");
  std::string base = set ? *set : std::string(builtin_base);
  // Every channel other than "staging" gets the stable path. The base is joined without trimming.
  return base + (channel == "staging" ? "/staging/latest.json" : "/latest.json");
}

// Works on the wording of the failure, so rewording an error elsewhere in the check can change
// which message a staging user sees.
bool is_missing_staging_build(std::string_view channel, std::string_view failure) {
  if (channel != "staging") return false;
  for (std::string_view needle : {"could not fetch", "404", "not found", "valid release json"})
    if (preflight::contains_ignore_case(failure, needle)) return true;
  return false;
}

std::optional<std::uint64_t> declared_length(const std::optional<std::string>& header) {
  if (!header) return std::nullopt;
  std::string_view v = *header;
  // Only tabs and printable ASCII are let through; one other byte makes the length unknown.
  for (char c : v)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7F))) return std::nullopt;
  // from_chars takes no plus sign, so one is removed: "+512" gives 512, while "++512" still fails.
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // The whole text must be used up, so "512, 512" gives none, as does a number beyond 64 bits.
  if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  return n;
}

std::uint32_t progress_percent(std::uint64_t received, std::optional<std::uint64_t> declared) {
  if (!declared) return 0;
  // The result is cut down, not rounded, and not capped at 100: 999 of 1000 gives 99, and 300 of
  // 200 gives 150.
  const double pct = static_cast<double>(received) / static_cast<double>(*declared) * 100.0;
  if (std::isnan(pct) || pct <= 0) return 0;
  // Converting a double outside the target's range is undefined, so large values and infinity stop
  // at the largest 32-bit number.
  if (pct >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(pct);
}

Result<UpdateCheckResult> run_update_check(const UpdateServices& s) {
  UpdateCheckResult result;
  auto current = parse_semver(s.current_version);
  // A version that does not parse is shown as given and does not stop the check.
  result.current_version = current ? current->to_string() : s.current_version;
  auto prepared = prepare(s);
  if (!prepared) {
    if (prepared.error().building) return fail(CoreError::update("Updater not configured: " + prepared.error().text));
    return fail(CoreError::update(prepared.error().text));
  }
  result.channel = prepared->channel;
  auto asked = ask_feed(s, prepared->feed_url);
  if (!asked) {
    // Tested before the general wording, so a staging channel without a build gets its own
    // message.
    if (is_missing_staging_build(prepared->channel, asked.error().display()))
      return fail(CoreError::update(kNoStagingBuild));
    return fail(CoreError::update("Update check failed: " + asked.error().display()));
  }
  // With no offer, `available` and the fields filled here keep their defaults, and the check still
  // succeeds.
  if (*asked) {
    result.available = true;
    result.new_version = (*asked)->version;
    result.notes = (*asked)->notes;
  }
  return result;
}

Result<void> run_update_install(const UpdateServices& s) {
  auto prepared = prepare(s);
  if (!prepared) return fail(CoreError::update(prepared.error().text));
  // The feed is asked anew, so the release installed is the one it names now, which may differ
  // from what an earlier check showed.
  auto asked = ask_feed(s, prepared->feed_url);
  if (!asked) return fail(std::move(asked).error());
  // Having nothing newer is an error here, though it is a normal result for a check.
  if (!*asked) return fail(CoreError::update(kNoUpdateAvailable));
  auto installed = install_offered(s, s.public_key, **asked);
  if (!installed) return fail(CoreError::update("Update install failed: " + installed.error().display()));
  return {};
}

}  // namespace torv::update
