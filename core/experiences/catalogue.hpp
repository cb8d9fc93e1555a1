#pragma once
// The experience catalogue: the platform's experiences for the signed-in player, then the web
// experiences, each with its install state; and invite codes, claimed and installed in one go.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/experiences/install.hpp"
#include "core/json/read.hpp"
#include "core/platform_client/client.hpp"

namespace torv::experiences {

// One experience as the platform lists it.
struct ExperienceSummary {
  std::string experience_id;
  std::string name;
  std::optional<std::string> summary;
  std::string loader;
  std::string mc_version;
  std::string revision_id;
  std::optional<std::int64_t> mod_count;
  std::optional<std::int64_t> total_bytes;
  std::string role;
  std::string updated_at;
  std::optional<std::string> origin;
};
TORV_JSON_RECORD(ExperienceSummary, experience_id, name, summary, loader, mc_version, revision_id, mod_count,
                 total_bytes, role, updated_at, origin)

struct ExperienceListResponse {
  std::vector<ExperienceSummary> experiences;
};
TORV_JSON_RECORD(ExperienceListResponse, experiences)

struct ClaimInviteRequest {
  std::string code;
};
TORV_JSON_RECORD(ClaimInviteRequest, code)

struct ClaimInviteResponse {
  std::string experience_id;
  std::string revision_id;
  bool already_claimed = false;
};
TORV_JSON_RECORD(ClaimInviteResponse, experience_id, revision_id, already_claimed)

// One catalogue entry for the page; `origin` is the one key left out when absent.
struct ExperienceEntry {
  std::string experience_id;
  std::string name;
  std::optional<std::string> summary;
  std::string loader;
  std::string mc_version;
  std::string revision_id;
  std::optional<std::int64_t> mod_count;
  std::optional<std::int64_t> total_bytes;
  std::string role;
  std::string updated_at;
  std::optional<std::string> origin;
  std::optional<std::string> installed_revision_id;
  std::optional<std::string> profile_id;
  bool needs_update = false;
};
inline auto torv_json_describe(const ExperienceEntry*) {
  using E = ExperienceEntry;
  return json::record<E>(
      "ExperienceEntry", json::field("experience_id", &E::experience_id), json::field("name", &E::name),
      json::field("summary", &E::summary), json::field("loader", &E::loader), json::field("mc_version", &E::mc_version),
      json::field("revision_id", &E::revision_id), json::field("mod_count", &E::mod_count),
      json::field("total_bytes", &E::total_bytes), json::field("role", &E::role),
      json::field("updated_at", &E::updated_at), json::field("origin", &E::origin, json::kSkipIfNone),
      json::field("installed_revision_id", &E::installed_revision_id), json::field("profile_id", &E::profile_id),
      json::field("needs_update", &E::needs_update));
}

Result<ExperienceListResponse> fetch_experience_list(const platform_client::PlatformContext& platform,
                                                     const std::string& token);
Result<ClaimInviteResponse> claim_experience_invite(const platform_client::PlatformContext& platform,
                                                    const std::string& token, const std::string& code);

// Platform entries (none without a token) with their installs, then the web experiences; one
// database hold for all lookups.
Result<std::vector<ExperienceEntry>> list_experience_entries(state::Database& db,
                                                             const platform_client::PlatformContext& platform,
                                                             const std::optional<std::string>& token);

// Claims the trimmed code and installs the revision it grants.
Result<InstalledExperience> redeem_experience_code(InstallContext& ctx,
                                                   const platform_client::PlatformContext& platform,
                                                   const std::string& token, std::string_view code,
                                                   const InstallProgressFn& progress);

// POSTs the event of an experience (its receipt) to the platform; the answer is not looked at.
Result<void> report_experience_receipt(const platform_client::PlatformContext& ctx, const std::string& token,
                                       const std::string& experience_id, const std::string& event);

}  // namespace torv::experiences
