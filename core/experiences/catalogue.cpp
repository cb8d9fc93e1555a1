/*
 * Builds the catalogue from two sources, the platform's answer to a request and the web
 * experiences stored in the local database, and turns both into ExperienceEntry rows completed
 * from the install records. The request is finished before the database is taken, and the
 * platform's rows come first in the result. Invite codes take another path: the claim's answer
 * names the experience and revision that are then handed to the installer. Receipts are a single
 * request that touches no local state.
 */
#include "core/experiences/catalogue.hpp"

#include "core/experiences/web.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "core/state/db.hpp"
#include "core/util/utf8.hpp"

namespace torv::experiences {

namespace {

struct ReceiptRequest {
  std::string event;
};
TORV_JSON_RECORD(ReceiptRequest, event)

}  // namespace

Result<ExperienceListResponse> fetch_experience_list(const platform_client::PlatformContext& platform,
                                                     const std::string& token) {
  platform_client::PlatformRequest req{&platform_client::operation("list_experiences"), {}, {}, std::nullopt};
  return platform_client::call<ExperienceListResponse>(platform, token, req);
}

Result<ClaimInviteResponse> claim_experience_invite(const platform_client::PlatformContext& platform,
                                                    const std::string& token, const std::string& code) {
  platform_client::PlatformRequest req{&platform_client::operation("claim_experience_invite"), {}, {}, std::nullopt};
  req.json_body = json::dump(json::to_json(ClaimInviteRequest{code}));
  return platform_client::call<ClaimInviteResponse>(platform, token, req);
}

namespace {

// A failed lookup counts as not installed.
void fill_install(state::Connection& c, ExperienceEntry& e) {
  auto install = get_experience_install(c, e.experience_id);
  // The first test catches a failed query, the second a query that found no record. Either way
  // both optional fields stay empty, which the needs_update test in platform_entry() relies on.
  if (!install || !*install) return;
  e.installed_revision_id = (*install)->revision_id;
  e.profile_id = (*install)->profile_id;
}

ExperienceEntry platform_entry(state::Connection& c, ExperienceSummary s) {
  // The values are matched to the fields of ExperienceEntry by position, and many neighbours are
  // strings, so a swapped pair would still compile. Keep this list and the one in web_entry() in
  // step with the struct. The last three values are the install state, set afterwards.
  ExperienceEntry e{std::move(s.experience_id),
                    std::move(s.name),
                    std::move(s.summary),
                    std::move(s.loader),
                    std::move(s.mc_version),
                    std::move(s.revision_id),
                    s.mod_count,
                    s.total_bytes,
                    std::move(s.role),
                    std::move(s.updated_at),
                    std::move(s.origin),
                    {},
                    {},
                    false};
  fill_install(c, e);
  // Needs fill_install() to have run, and reads e.revision_id because the string in s has been
  // moved away. Any difference counts, not only a newer revision: installed "r1" against listed
  // "r2" gives true, equal ids give false, and so does an experience that is not installed.
  e.needs_update = e.installed_revision_id && *e.installed_revision_id != e.revision_id;
  return e;
}

ExperienceEntry web_entry(state::Connection& c, WebExperienceRow r) {
  ExperienceEntry e{std::move(r.experience_id),
                    std::move(r.name),
                    std::move(r.summary),
                    std::move(r.loader),
                    std::move(r.mc_version),
                    std::move(r.revision_id),
                    r.mod_count,
                    r.total_bytes,
                    "web",
                    std::move(r.updated_at),
                    std::move(r.origin),
                    {},
                    {},
                    false};
  // Only the install fields are filled: needs_update stays false for a web experience even when
  // the installed revision differs from the listed one.
  fill_install(c, e);
  return e;
}

}  // namespace

Result<std::vector<ExperienceEntry>> list_experience_entries(state::Database& db,
                                                             const platform_client::PlatformContext& platform,
                                                             const std::optional<std::string>& token) {
  std::vector<ExperienceSummary> listed;
  if (token) {
    // A failed request ends the whole call, so a caller with a token gets no web experiences
    // either. Without a token no request is made and the list starts empty. Fetching here, outside
    // db.with(), keeps the database from being held during network traffic.
    TORV_TRY(auto response, fetch_experience_list(platform, *token));
    listed = std::move(response.experiences);
  }
  return db.with([&](state::Connection& c) -> Result<std::vector<ExperienceEntry>> {
    std::vector<ExperienceEntry> out;
    for (auto& s : listed) out.push_back(platform_entry(c, std::move(s)));
    // A failure here drops the platform entries already collected; the result is the full list or
    // an error.
    TORV_TRY(auto rows, list_web_experiences(c));
    for (auto& r : rows) out.push_back(web_entry(c, std::move(r)));
    return out;
  });
}

Result<InstalledExperience> redeem_experience_code(InstallContext& ctx,
                                                   const platform_client::PlatformContext& platform,
                                                   const std::string& token, std::string_view code,
                                                   const InstallProgressFn& progress) {
  // The claim is made before anything is installed and is not undone if the install fails.
  // already_claimed is not consulted, so a code the platform reports as claimed before still goes
  // on to the install.
  TORV_TRY(auto claim, claim_experience_invite(platform, token, std::string(util::trim_unicode(code))));
  // Passing the claimed revision asks for exactly that manifest. Progress is first reported in
  // this call, so a refused code returns its error without any progress event.
  return install_experience_revision(ctx, platform, token, claim.experience_id, claim.revision_id, progress);
}

Result<void> report_experience_receipt(const platform_client::PlatformContext& ctx, const std::string& token,
                                       const std::string& experience_id, const std::string& event) {
  auto req = platform_client::row("report_experience_receipt", {experience_id});
  // The experience id is given to row() above; the body carries the event alone.
  req.json_body = json::dump(json::to_json(ReceiptRequest{event}));
  return platform_client::call_nothing(ctx, token, req);
}

}  // namespace torv::experiences
