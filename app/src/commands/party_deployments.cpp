// Party deployments: what the leader can deploy, the deploy itself, a member's pull of the
// current deployment and the launch of what was synced.
#include <spdlog/spdlog.h>

#include <optional>
#include <string>

#include "app/src/commands/registry.hpp"
#include "app/src/wiring/mod_run.hpp"
#include "app/src/wiring/services.hpp"
#include "core/parties/deploy/apply.hpp"
#include "core/parties/deploy/deploy.hpp"
#include "core/parties/deploy/sources.hpp"
#include "core/parties/realtime/connection.hpp"

namespace torv::app::commands {
namespace {

// Sends on whatever connection the party connection slot holds, under the slot's lock; none when
// the slot is empty. The connection's party is not compared with the deploy's.
parties::PartyConnectionSend connection_sender(AppState& s) {
  return [slot = s.party.connection](const parties::realtime::OutboundEvent& e) -> std::optional<Result<void>> {
    return slot->with([&](std::unique_ptr<parties::realtime::RealtimeHandle>& handle) -> std::optional<Result<void>> {
      if (!handle) return std::nullopt;
      return parties::realtime::send_realtime_message(handle->outbound(), e);
    });
  };
}

const Registration list_deployables_cmd("list_deployables", [](Call& c) {
  return c.state().db->with([](state::Connection& db) { return parties::list_deployables(db); });
});

const Registration deploy_to_party_cmd("deploy_to_party", [](Call& c) -> Result<parties::DeployResult> {
  auto party_id = c.arg<std::string>("partyId");
  auto kind = c.arg<std::string>("deployableKind");
  auto id = c.arg<std::string>("deployableId");
  auto token = require_quillory_token(c.state());
  if (!token) return fail(std::move(token).error());
  AppState& s = c.state();
  parties::DeployServices services{
      *s.db,
      {platform_context(s), {.attempts = 2, .retry_wait = s.timings.party_upload_retry_wait}},
      s.data_dir,
      connection_sender(s),
      *s.party.deployment_id,
      *s.party.deploys,
      parties::emit_party_deploy_progress(c.events())};
  return parties::deploy_to_party(services, *token, party_id, kind, id);
});

const Registration pull_party_deployment_cmd("pull_party_deployment", [](Call& c) -> Result<std::string> {
  auto party_id = c.arg<std::string>("partyId");
  auto deployment_id = c.opt_arg<std::string>("deploymentId");
  spdlog::info("party deploy: pull_party_deployment invoked party={} expected={}", party_id,
               parties::debug_text(deployment_id));
  auto token = require_quillory_token(c.state());
  if (!token) return fail(std::move(token).error());
  AppState& s = c.state();
  parties::ApplyServices services{*s.db, platform_context(s), s.data_dir};
  return parties::pull_party_deployment(services, connection_sender(s), *s.party.deployment_id, *token, party_id,
                                        deployment_id, parties::emit_party_deploy_progress(c.events()));
});

// Hands over to the launch the party's state row names: a profile as Play does without world or
// server, an instance as the mod launch of its generation.
Result<std::string> launch_synced(Call& c) {
  auto party_id = c.arg<std::string>("partyId");
  auto target = parties::synced_launch_target(*c.state().db, party_id);
  if (!target) return fail(std::move(target).error());
  if (target->kind == parties::SyncedLaunch::Kind::Mod) return play_mod(c.state(), target->id, c.shared_state());
  launch::PlayRequest request;
  request.profile_id = target->id;
  return play_profile(c.state(), request, c.shared_state());
}

const Registration launch_synced_party_instance_cmd("launch_synced_party_instance", launch_synced);

}  // namespace
}  // namespace torv::app::commands
