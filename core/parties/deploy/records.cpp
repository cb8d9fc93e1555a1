#include "core/parties/deploy/records.hpp"

#include "core/json/write.hpp"

namespace torv::parties {

const char* display_name(DeployableKind kind) { return kind == DeployableKind::Profile ? "Profile" : "Instance"; }

std::string write_manifest_file(const DeployManifest& manifest) {
  // Declared key order, every key present (absent values as null), nested one level per two spaces.
  return json::to_json(manifest).dump(2, ' ', false, json::Json::error_handler_t::replace);
}

std::string write_manifest_value(const DeployManifest& manifest) {
  // The unordered nlohmann object keeps its keys sorted by byte, which is the order the platform
  // receives.
  return json::dump(nlohmann::json(json::to_json(manifest)));
}

json::ReadResult<DeployManifest> read_manifest(const json::Value& value) { return json::read<DeployManifest>(value); }

json::ReadResult<RegisterDeploymentResponse> read_register_response(std::string_view body) {
  return json::read_text<RegisterDeploymentResponse>(body);
}

json::ReadResult<CommitDeploymentResponse> read_commit_response(std::string_view body) {
  return json::read_text<CommitDeploymentResponse>(body);
}

json::ReadResult<CurrentDeploymentResponse> read_current_deployment_response(std::string_view body) {
  return json::read_text<CurrentDeploymentResponse>(body);
}

}  // namespace torv::parties
