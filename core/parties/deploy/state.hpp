#pragma once
// The table party_deployment_state: per party, the deployment this machine holds and the local
// instance or profile it lives in. The leader's deploy and a member's apply write it; the synced
// launch reads it. Each operation runs on a connection the caller holds the lock of.

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/parties/deploy/records.hpp"
#include "core/state/db.hpp"

namespace torv::parties {

struct DeploymentStateWrite {
  std::string party_id;
  std::string deployment_id;
  std::int64_t sequence = 0;
  DeployableKind kind = DeployableKind::Instance;
  std::optional<std::string> instance_id;
  std::optional<std::string> profile_id;
};

// The leader's row: status ready; a new row gets an empty digest, an existing row keeps the
// digest an earlier pull on this machine left.
Result<void> upsert_leader_deployment_state(state::Connection& db, const DeploymentStateWrite& row);
// A member's row: status ready with the digest it verified.
Result<void> upsert_member_deployment_state(state::Connection& db, const DeploymentStateWrite& row,
                                            const std::string& zip_sha256);
// The instance a party's deployment went into before; none when there is no row, the column is
// NULL or the read fails (a member then provisions a new instance).
std::optional<std::string> find_party_instance(state::Connection& db, const std::string& party_id);

struct SyncedTarget {
  std::string kind;  // as stored
  std::optional<std::string> instance_id;
  std::optional<std::string> profile_id;
};
// The row of the party ("Query returned no rows" when there is none).
Result<SyncedTarget> read_synced_target(state::Connection& db, const std::string& party_id);
// The generation id of an instance row ("Query returned no rows" when there is none).
Result<std::string> read_instance_generation(state::Connection& db, const std::string& instance_id);

}  // namespace torv::parties
