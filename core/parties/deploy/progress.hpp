#pragma once
// Where a party deploy or pull stands, as "party-deploy-progress" events. Each report tells the
// front end which step is about to run or has just finished; success or failure reaches it as
// the command's result, never as a report.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime/event_sink.hpp"

namespace torv::parties {

inline constexpr const char* kPartyDeployProgressEvent = "party-deploy-progress";

// "announcing", "provisioning" and "failed" belong to the vocabulary the page knows, but no path
// reports them.
enum class DeployStage {
  Zipping,
  Uploading,
  Registering,
  Committing,
  Announcing,
  Done,
  PullingManifest,
  Downloading,
  Verifying,
  Unzipping,
  Provisioning,
  Ready,
  Failed,
};

const char* deploy_stage_name(DeployStage stage);

struct PartyDeployProgress {
  std::string party_id;
  DeployStage stage = DeployStage::Zipping;
  std::optional<std::string> message;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
};

// The event payload: the five keys in order, `message` null when absent, and the stage as an
// object {"stage": name} that adds "bytes_total" for "uploading" and "downloading".
std::string write_deploy_progress(const PartyDeployProgress& progress);

// Takes one report; callable from any thread. Shared between a command and the operation it
// runs, so it lives as long as either needs it.
using DeployProgressSink = std::shared_ptr<const std::function<void(PartyDeployProgress)>>;

// The sink that emits each report as "party-deploy-progress" on `events` (which must outlive
// it). A report that cannot be delivered is dropped.
DeployProgressSink emit_party_deploy_progress(runtime::EventSink& events);

// Hands one report to the sink; a null sink drops it.
void report_deploy_progress(const DeployProgressSink& sink, const std::string& party_id, DeployStage stage,
                            std::uint64_t bytes_done, std::uint64_t bytes_total,
                            std::optional<std::string> message = std::nullopt);

}  // namespace torv::parties
