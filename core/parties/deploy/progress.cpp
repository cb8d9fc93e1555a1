/*
 * Turns deploy reports into JSON for the front end. A running step calls report_deploy_progress,
 * which builds the record and calls the sink; the sink from emit_party_deploy_progress converts it
 * and emits the event. The text form and the emitted event share progress_json, so their payloads
 * have the same shape.
 */
#include "core/parties/deploy/progress.hpp"

#include <exception>

#include "core/json/write.hpp"

namespace torv::parties {

const char* deploy_stage_name(DeployStage stage) {
  switch (stage) {
    case DeployStage::Zipping:
      return "zipping";
    case DeployStage::Uploading:
      return "uploading";
    case DeployStage::Registering:
      return "registering";
    case DeployStage::Committing:
      return "committing";
    case DeployStage::Announcing:
      return "announcing";
    case DeployStage::Done:
      return "done";
    case DeployStage::PullingManifest:
      return "pulling_manifest";
    case DeployStage::Downloading:
      return "downloading";
    case DeployStage::Verifying:
      return "verifying";
    case DeployStage::Unzipping:
      return "unzipping";
    case DeployStage::Provisioning:
      return "provisioning";
    case DeployStage::Ready:
      return "ready";
    case DeployStage::Failed:
      return "failed";
  }
  // Reached only by a value outside the enumerators, since each of them returns above. Without a
  // default label, a compiler that checks switches can point out a new stage that has no name.
  return "failed";
}

namespace {

// For a transfer the total appears twice. Uploading with 2048 bytes gives the stage
// {"stage":"uploading","bytes_total":2048} beside an outer bytes_total of 2048; zipping gives just
// {"stage":"zipping"}.
json::Json progress_json(const PartyDeployProgress& p) {
  json::Json stage = json::Json::object();
  stage["stage"] = deploy_stage_name(p.stage);
  if (p.stage == DeployStage::Uploading || p.stage == DeployStage::Downloading) stage["bytes_total"] = p.bytes_total;
  json::Json out = json::Json::object();
  out["party_id"] = p.party_id;
  out["stage"] = std::move(stage);
  // Both arms are wrapped in Json because the conditional needs one common type.
  out["message"] = p.message ? json::Json(*p.message) : json::Json(nullptr);
  out["bytes_done"] = p.bytes_done;
  out["bytes_total"] = p.bytes_total;
  return out;
}

}  // namespace

std::string write_deploy_progress(const PartyDeployProgress& p) { return json::dump(progress_json(p)); }

DeployProgressSink emit_party_deploy_progress(runtime::EventSink& events) {
  return std::make_shared<const std::function<void(PartyDeployProgress)>>([&events](PartyDeployProgress p) {
    // The deploy goes on whether or not the window heard about it.
    try {
      events.emit(kPartyDeployProgressEvent, progress_json(p));
    } catch (const std::exception&) {
    }
  });
}

void report_deploy_progress(const DeployProgressSink& sink, const std::string& party_id, DeployStage stage,
                            std::uint64_t bytes_done, std::uint64_t bytes_total, std::optional<std::string> message) {
  // Checks the pointer and then the function it holds, as calling an empty std::function would
  // throw.
  if (!sink || !*sink) return;
  (*sink)(PartyDeployProgress{party_id, stage, std::move(message), bytes_done, bytes_total});
}

}  // namespace torv::parties
