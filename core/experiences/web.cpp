/*
 * Turns an https URL into a checked manifest, a row in web_experience and, unless it is already in
 * place, an installed experience. install_web_manifest drives that path: fetch_web_manifest reads
 * the body and passes it to validate_web_manifest, whose result carries a rewritten experience_id.
 * The row, the install and profile lookups and the installer all use that rewritten id, so
 * validation has to come before any of them. The host of the requested URL is fixed before the
 * first request and then serves the redirect check, the id and the stored origin. Preview and
 * listing read the results and change nothing.
 */
#include "core/experiences/web.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "core/net/http_client.hpp"
#include "core/net/url.hpp"
#include "core/profile/store.hpp"
#include "core/state/db.hpp"
#include "core/util/format.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace torv::experiences {

namespace fs = std::filesystem;

namespace {

using util::format_text;

CoreError web_failure(std::string_view detail) {
  return CoreError::experience(format_text(kWebManifestFailure, detail));
}

bool is_slug_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

bool is_blank(std::string_view text) { return util::trim_unicode(text).empty(); }

// Not os/confine's words_stay_below: here an empty word ("a//b", "a/") is refused and "\" is an
// ordinary byte.
bool is_safe_relative_path(std::string_view path) {
  // A leading slash would make the path absolute. After that the loop checks one word at a time:
  // "mods/../x" yields "mods", then "..", and is refused there.
  if (path.empty() || path.front() == '/') return false;
  std::size_t start = 0;
  while (true) {
    auto slash = path.find('/', start);
    auto piece = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (piece.empty() || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool is_sha512_hex(std::string_view text) {
  return text.size() == 128 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Returns the text of the first problem found, or nothing when the file passes.
// validate_web_manifest wraps that text in its own error, so the messages here name only the file
// and the rule.
std::optional<std::string> check_file(const ManifestFile& f) {
  if (!is_safe_relative_path(f.path)) return fmt::format("files[].path '{}' is not a safe relative path", f.path);
  if (f.downloads.empty()) return fmt::format("{}: downloads[] is empty", f.path);
  // Each URL in the list has to pass, not just the first: one entry that is not https refuses the
  // whole manifest.
  for (const auto& d : f.downloads) {
    auto u = net::read_url(d);
    if (!u) return fmt::format("{}: download URL is invalid", f.path);
    if (u->scheme != "https") return fmt::format("{}: downloads must be https", f.path);
  }
  if (!is_sha512_hex(f.hashes.sha512)) return fmt::format("{}: sha512 must be 128 hex chars", f.path);
  if (f.file_size == 0) return fmt::format("{}: fileSize must be > 0", f.path);
  return std::nullopt;
}

// The sizes come from the manifest and check_file sets no upper bound on them, hence
// saturating_add rather than a plain sum that could wrap to a small total.
std::uint64_t total_size(const ExperienceManifest& m) {
  std::uint64_t total = 0;
  for (const auto& f : m.files) total = saturating_add(total, f.file_size);
  return total;
}

// A summary of blanks counts as none, so the preview and the stored row agree on it. Any other
// summary is returned untrimmed.
std::optional<std::string> summary_value(const ExperienceManifest& m) {
  if (is_blank(m.summary)) return std::nullopt;
  return m.summary;
}

// Other 3xx codes, such as 304, are left out on purpose of the redirect branch and reach the
// response->ok() check instead.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// Does not look at the scheme, so a host is returned for other URLs than https ones too;
// fetch_web_manifest makes the https check itself.
Result<std::string> manifest_url_host(std::string_view manifest_url) {
  auto url = net::read_url(util::trim_unicode(manifest_url));
  if (!url) return fail(web_failure(kUrlNotValid));
  if (url->host.empty()) return fail(web_failure(kUrlNoHost));
  return std::move(url->host);
}

// Stops at the first broken rule, so the order of the checks decides which message a manifest with
// several problems gives.
Result<ExperienceManifest> validate_web_manifest(std::string_view body, std::string_view host) {
  if (host.empty()) return fail(web_failure(kUrlNoHost));
  auto parsed = parse_experience_manifest(body);
  if (!parsed)
    return fail(web_failure(fmt::format("manifest is not valid ExperienceManifest JSON: {}", parsed.error().text())));
  ExperienceManifest m = std::move(*parsed);
  if (m.format_version != 1) return fail(web_failure(fmt::format("unsupported formatVersion {}", m.format_version)));
  // Trimming and lower-casing come before the check, so " My-Pack " passes as "my-pack", and ids
  // that differ only in case end up as the same web id.
  const std::string slug = util::ascii_lower(util::trim_unicode(m.experience_id));
  // The slug bytes exclude '/', so in the finished id the slug can't add a further separator after
  // the host.
  if (slug.empty() || slug.size() > 64 || !std::all_of(slug.begin(), slug.end(), is_slug_byte))
    return fail(web_failure("experienceId must be a 1-64 char slug of [a-z0-9._-] for web manifests"));
  if (is_blank(m.name)) return fail(web_failure("name is empty"));
  if (is_blank(m.revision_id)) return fail(web_failure("revisionId is empty"));
  // Unlike the slug, the loader is compared without trimming or lower-casing it here.
  if (m.minecraft.loader != "fabric" && m.minecraft.loader != "neoforge")
    return fail(web_failure(fmt::format("loader '{}' is not supported (fabric or neoforge)", m.minecraft.loader)));
  if (m.files.empty()) return fail(web_failure("files[] is empty; nothing to install"));
  for (const auto& f : m.files)
    if (auto problem = check_file(f)) return fail(web_failure(*problem));
  // With host "example.org" and slug "my-pack" the id becomes "web:example.org/my-pack". The
  // manifest's own id is gone from here on, and sites using the same slug stay apart through the
  // host.
  m.experience_id = format_text(kWebId, host, slug);
  return m;
}

Result<FetchedWebManifest> fetch_web_manifest(const WebFetchOptions& options, std::string_view manifest_url) {
  auto url = net::read_url(util::trim_unicode(manifest_url));
  if (!url) return fail(web_failure(kUrlNotValid));
  if (url->scheme != "https") return fail(web_failure(kUrlNotHttps));
  if (url->host.empty()) return fail(web_failure(kUrlNoHost));
  // A copy, because url is moved into current below, and because this value must stay the
  // requested host through all redirects.
  const std::string host = url->host;

  // A client of this fetch alone: no user agent, no shared connections.
  net::HttpClient client(net::HttpClientOptions{"", options.extra_ca_file});
  // One deadline covers the whole loop. The steady clock keeps a change of the system time from
  // stretching or cutting it.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  net::Url current = std::move(*url);
  std::string body;
  // Lets the code after send() tell a transfer stopped by the size cap from one that broke off by
  // itself.
  bool too_large = false;
  for (int hop = 0;; ++hop) {
    // Worked out anew for each hop: with a limit of 30 s and 12 s used, the next request gets 18
    // s. The cast drops fractions, so less than a millisecond left counts as timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail(CoreError::experience(format_text(kFetchFailed, "operation timed out")));
    net::HttpRequest req;
    req.url = current.text;
    req.headers.emplace_back("accept", "application/json");
    // The client must not follow redirects itself, or the host check below would never see the
    // Location.
    req.follow_redirects = false;
    req.timeout = left;
    req.connect_timeout = left;
    // A redirect can carry a body of its own; without this it would stand in front of the manifest
    // and count towards the cap.
    body.clear();
    req.on_data = [&](std::string_view chunk) {
      body.append(chunk);
      // Exactly 1,048,576 bytes still pass; one more sets the flag, and the false returned stops
      // the transfer. The chunk is appended first, so body can briefly exceed the cap by part of a
      // chunk.
      too_large = body.size() > kMaxWebManifestBytes;
      return !too_large;
    };
    auto response = client.send(req);
    if (!response) {
      // Tested before the status, since a transfer stopped by the cap also has a response head and
      // would otherwise be reported as a failed read.
      if (too_large) return fail(web_failure(kTooLarge));
      // A head came and the body broke off (or ran out of time): a failed read.
      if (response.error().status > 0)
        return fail(CoreError::experience(format_text(kReadFailed, response.error().message)));
      return fail(CoreError::experience(format_text(kFetchFailed, response.error().message)));
    }
    if (is_redirect(response->status)) {
      auto location = response->header("location");
      if (!location) return fail(CoreError::experience(format_text(kFetchStatus, host, response->status)));
      // hop starts at 0, so redirects at hops 0 to 9 are followed and one at hop 10 is refused:
      // eleven requests at most.
      if (hop >= kMaxWebRedirects)
        return fail(CoreError::experience(
            format_text(kFetchFailed, fmt::format("more than {} redirects from {}", kMaxWebRedirects, host))));
      // A relative Location such as "/v2/pack.json" is resolved against the URL just requested,
      // not the first one.
      auto next = net::resolve_url(current, *location);
      if (!next || next->scheme != "https" || next->host != host) {
        // The query is cut off so that it does not appear in the message. A Location that could
        // not be resolved is shown from its raw text.
        std::string target = net::strip_query(next ? next->text : *location);
        return fail(CoreError::experience(format_text(
            kFetchFailed, fmt::format("redirect to {} refused: only https on {} is followed", target, host))));
      }
      current = std::move(*next);
      continue;
    }
    if (!response->ok()) return fail(CoreError::experience(format_text(kFetchStatus, host, response->status)));
    TORV_TRY(auto manifest, validate_web_manifest(body, host));
    return FetchedWebManifest{host, std::move(manifest)};
  }
}

// total_bytes keeps the full unsigned sum here, while the stored row limits it to the signed
// range.
WebExperiencePreview make_web_preview(const FetchedWebManifest& fetched) {
  const ExperienceManifest& m = fetched.manifest;
  return WebExperiencePreview{fetched.host,        m.name,         summary_value(m), m.minecraft.loader,
                              m.minecraft.version, m.files.size(), total_size(m)};
}

Result<void> upsert_web_experience(state::Connection& c, const ExperienceManifest& m, std::string_view manifest_url,
                                   std::string_view origin) {
  // SQLite integers are signed: a size past the i64 maximum is stored as that maximum.
  constexpr auto kI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const auto total = static_cast<std::int64_t>(std::min(total_size(m), kI64Max));
  // A repeated id overwrites the other listed columns and sets updated_at by hand, which moves the
  // experience to the front of list_web_experiences.
  TORV_TRY_VOID(c.execute(
      "INSERT INTO web_experience (experience_id, manifest_url, origin, name, summary, loader, mc_version, "
      "mod_count, total_bytes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
      "ON CONFLICT(experience_id) DO UPDATE SET manifest_url = excluded.manifest_url, origin = excluded.origin, "
      "name = excluded.name, summary = excluded.summary, loader = excluded.loader, "
      "mc_version = excluded.mc_version, mod_count = excluded.mod_count, total_bytes = excluded.total_bytes, "
      "updated_at = unixepoch()",
      m.experience_id, manifest_url, origin, m.name, summary_value(m), m.minecraft.loader, m.minecraft.version,
      static_cast<std::int64_t>(m.files.size()), total));
  return {};
}

// The LEFT JOIN keeps experiences that were recorded but have no install row; COALESCE turns their
// missing revision into '', so it can be read as a plain string.
Result<std::vector<WebExperienceRow>> list_web_experiences(state::Connection& c) {
  return c.query_map(
      "SELECT w.experience_id, w.manifest_url, w.origin, w.name, w.summary, w.loader, w.mc_version, "
      "COALESCE(i.revision_id, ''), w.mod_count, w.total_bytes, "
      "strftime('%Y-%m-%dT%H:%M:%SZ', w.updated_at, 'unixepoch') "
      "FROM web_experience w LEFT JOIN experience_install i ON i.experience_id = w.experience_id "
      "ORDER BY w.updated_at DESC",
      [](const state::Row& r) -> Result<WebExperienceRow> {
        WebExperienceRow row;
        // The indexes follow the SELECT list, where the revision from the joined table is column
        // 7, between mc_version and mod_count. A column added in the middle shifts those after it.
        TORV_TRY(row.experience_id, r.get<std::string>(0));
        TORV_TRY(row.manifest_url, r.get<std::string>(1));
        TORV_TRY(row.origin, r.get<std::string>(2));
        TORV_TRY(row.name, r.get<std::string>(3));
        TORV_TRY(row.summary, r.get<std::optional<std::string>>(4));
        TORV_TRY(row.loader, r.get<std::string>(5));
        TORV_TRY(row.mc_version, r.get<std::string>(6));
        TORV_TRY(row.revision_id, r.get<std::string>(7));
        TORV_TRY(row.mod_count, r.get<std::int64_t>(8));
        TORV_TRY(row.total_bytes, r.get<std::int64_t>(9));
        TORV_TRY(row.updated_at, r.get<std::string>(10));
        return row;
      });
}

Result<InstalledExperience> install_web_manifest(InstallContext& ctx, const WebFetchOptions& options,
                                                 const std::string& manifest_url, const InstallProgressFn& progress) {
  // The web id is known only after the fetch, so this first report carries the URL in its place.
  progress({manifest_url, ExperienceInstallStage::FetchingManifest, std::nullopt, 0, 0});
  TORV_TRY(auto fetched, fetch_web_manifest(options, manifest_url));
  const ExperienceManifest& m = fetched.manifest;
  // The row first (it stays when the install fails), then whether this revision is in place.
  TORV_TRY(auto in_place, ctx.db.with([&](state::Connection& c) -> Result<std::optional<InstalledExperience>> {
    TORV_TRY_VOID(upsert_web_experience(c, m, manifest_url, fetched.host));
    TORV_TRY(auto install, get_experience_install(c, m.experience_id));
    TORV_TRY(auto prof, profile::find_profile_by_experience(c, m.experience_id));
    std::error_code ec;
    // A missing profile, a missing folder and a failed lookup of the folder all give false, which
    // leads to a new install.
    bool game_dir = prof && fs::exists(fs::path(prof->game_dir), ec) && !ec;
    // The same revision alone is not enough: if its game folder was deleted, the manifest is
    // installed again.
    if (install && install->revision_id == m.revision_id && game_dir)
      return InstalledExperience{m.experience_id, install->revision_id, install->profile_id, 0};
    // An empty optional in a successful result means "not in place"; database failures travel as
    // errors instead.
    return std::optional<InstalledExperience>{};
  }));
  if (in_place) {
    // The installer is skipped on this path, so the final stage has to be reported here.
    progress({m.experience_id, ExperienceInstallStage::Done, std::nullopt, 0, 0});
    return std::move(*in_place);
  }
  return install_experience_manifest(ctx, m, progress);
}

}  // namespace torv::experiences
