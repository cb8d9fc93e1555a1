#pragma once
// The leader's deploy of a profile or an instance to a party: the deploy source found, the
// bundle published, the party's state row written, the deployment announced on the party
// connection with the leader's parity, and the deployment remembered as the active one.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/parties/deploy/progress.hpp"
#include "core/parties/deploy/publish.hpp"
#include "core/parties/realtime/outbound.hpp"
#include "core/runtime/guarded.hpp"
#include "core/state/db.hpp"

namespace torv::parties {

inline constexpr const char* kDeployToPartyRunning = "A deploy to this party is already running";
inline constexpr const char* kDeployOfSetupRunning = "A deploy of this setup is already running";
inline constexpr const char* kLeaderParityDetail = "leader (source of deploy)";

// Hands a message to whatever connection the party connection slot holds, under the slot's
// lock; none when the slot is empty. The connection's party is not compared with anyone's.
using PartyConnectionSend = std::function<std::optional<Result<void>>(const realtime::OutboundEvent&)>;

// Deploys in progress on this machine, by bundle and by deployed folder: two deploys to one
// party would share the bundle file, two of one setup its manifest file.
using RunningDeploys = runtime::Guarded<std::set<std::string>>;

struct DeployServices {
  state::Database& db;
  PublishServices publish;
  std::filesystem::path data_dir;
  PartyConnectionSend send_on_connection;
  runtime::Guarded<std::optional<std::string>>& active_deployment;
  RunningDeploys& running;
  DeployProgressSink sink;
};

struct DeployResult {
  std::string deployment_id;
  std::int64_t sequence = 0;
};
TORV_JSON_RECORD(DeployResult, deployment_id, sequence)

// The token is the caller's. Failures are the texts the front end shows: plain texts for the
// command's own checks, a core error's display text, or a state-row statement's own message.
Result<DeployResult> deploy_to_party(DeployServices& s, const std::string& token, const std::string& party_id,
                                     const std::string& deployable_kind, const std::string& deployable_id);

}  // namespace torv::parties
