/*
 * Keeps one deployment row per party and answers lookups on it. Both writers are upserts keyed on
 * party_id, so a later deploy replaces the party's row instead of adding another. The readers go
 * by party id to the local instance or profile, and the generation lookup then takes an instance
 * id to the instance table.
 */
#include "core/parties/deploy/state.hpp"

#include <tuple>

namespace torv::parties {

namespace {

// The update list leaves out zip_sha256, and that omission alone preserves an existing digest; the
// '' in VALUES reaches only a fresh row. Clearing detail drops text left from an earlier state.
constexpr const char* kLeaderUpsertSql = R"sql(
            INSERT INTO party_deployment_state
              (party_id, deployment_id, sequence, kind, instance_id, profile_id, zip_sha256, status, updated_at)
            VALUES (?1, ?2, ?3, ?4, ?5, ?6, '', 'ready', unixepoch())
            ON CONFLICT(party_id) DO UPDATE SET
              deployment_id = excluded.deployment_id,
              sequence      = excluded.sequence,
              kind          = excluded.kind,
              instance_id   = excluded.instance_id,
              profile_id    = excluded.profile_id,
              status        = 'ready',
              detail        = NULL,
              updated_at    = unixepoch()
            )sql";

// Here the digest is ?7 and is overwritten on conflict too, so it follows the deployment being
// recorded.
constexpr const char* kMemberUpsertSql =
    "INSERT INTO party_deployment_state (party_id, deployment_id, sequence, kind, instance_id, profile_id, "
    "zip_sha256, status, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'ready', unixepoch()) ON CONFLICT(party_id) "
    "DO UPDATE SET deployment_id = excluded.deployment_id, sequence = excluded.sequence, kind = excluded.kind, "
    "instance_id = excluded.instance_id, profile_id = excluded.profile_id, zip_sha256 = excluded.zip_sha256, status "
    "= excluded.status, detail = NULL, updated_at = unixepoch()";

constexpr const char* kInstanceLookupSql = "SELECT instance_id FROM party_deployment_state WHERE party_id = ?1";
// The column order must match the Row tuple in read_synced_target, which is read by position.
constexpr const char* kSyncedTargetSql =
    "SELECT kind, instance_id, profile_id FROM party_deployment_state WHERE party_id = ?1";
constexpr const char* kGenerationSql = "SELECT generation_id FROM instance WHERE id = ?1";

// This text is what the kind column stores and what read_synced_target hands back unparsed.
std::string kind_text(DeployableKind kind) { return kind == DeployableKind::Profile ? "profile" : "instance"; }

}  // namespace

Result<void> upsert_leader_deployment_state(state::Connection& db, const DeploymentStateWrite& r) {
  // Arguments bind by position to ?1 through ?6, so their order must follow the SQL. An absent
  // instance or profile id overwrites the old one, so a party that switches kind keeps no stale
  // target.
  TORV_TRY(auto n, db.execute(kLeaderUpsertSql, r.party_id, r.deployment_id, r.sequence, kind_text(r.kind),
                              r.instance_id, r.profile_id));
  (void)n;
  return {};
}

Result<void> upsert_member_deployment_state(state::Connection& db, const DeploymentStateWrite& r,
                                            const std::string& zip_sha256) {
  TORV_TRY(auto n, db.execute(kMemberUpsertSql, r.party_id, r.deployment_id, r.sequence, kind_text(r.kind),
                              r.instance_id, r.profile_id, zip_sha256));
  (void)n;
  return {};
}

std::optional<std::string> find_party_instance(state::Connection& db, const std::string& party_id) {
  auto found = db.query_optional<std::optional<std::string>>(kInstanceLookupSql, party_id);
  // A failed query is swallowed here rather than passed on, so the caller cannot tell it from a
  // party that has no instance yet.
  if (!found || !*found) return std::nullopt;
  return **found;
}

Result<SyncedTarget> read_synced_target(state::Connection& db, const std::string& party_id) {
  using Row = std::tuple<std::string, std::optional<std::string>, std::optional<std::string>>;
  // Unlike find_party_instance, a missing row is an error here, because there is no target to fall
  // back on.
  TORV_TRY(auto row, db.query_one<Row>(kSyncedTargetSql, party_id));
  return SyncedTarget{std::get<0>(row), std::get<1>(row), std::get<2>(row)};
}

Result<std::string> read_instance_generation(state::Connection& db, const std::string& instance_id) {
  return db.query_one<std::string>(kGenerationSql, instance_id);
}

}  // namespace torv::parties
