#pragma once
// What a party deployment is made of: the kind of thing deployed, the deploy manifest with its
// mods, and the platform's deployment record with the answers of the register, commit and
// current-deployment calls. Field order is the JSON order (and the array form's order).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/enum_forms.hpp"
#include "core/json/read.hpp"
#include "core/json/value.hpp"

namespace torv::parties {

enum class DeployableKind { Instance, Profile };
TORV_JSON_ENUM(DeployableKind, {DeployableKind::Instance, "instance"}, {DeployableKind::Profile, "profile"})

// "Instance" or "Profile", for messages that name a deployable.
const char* display_name(DeployableKind kind);

inline constexpr const char* kManifestFileName = "torv.manifest.json";

struct DeployModSpec {
  std::string file_name;
  std::string source;  // the launcher writes "bundle": the jar travels in the bundle's mods folder
  std::optional<std::string> modrinth_project_id;
  std::optional<std::string> modrinth_version_id;
  std::optional<std::string> sha512;
};
TORV_JSON_RECORD(DeployModSpec, file_name, source, modrinth_project_id, modrinth_version_id, sha512)

struct DeployManifest {
  std::uint32_t schema_version = 1;  // any number reads; the launcher writes 1
  std::string party_id;
  DeployableKind kind = DeployableKind::Instance;
  std::string loader;
  std::optional<std::string> loader_version;
  std::string mc_version;
  std::optional<std::string> generation_id;
  std::optional<std::string> mod_name;
  std::optional<std::int32_t> mod_version;
  std::vector<DeployModSpec> mods;
};
inline auto torv_json_describe(const DeployManifest*) {
  using M = DeployManifest;
  return json::record<M>("DeployManifest", json::field("schema_version", &M::schema_version),
                         json::field("party_id", &M::party_id), json::field("kind", &M::kind, json::kDefault),
                         json::field("loader", &M::loader), json::field("loader_version", &M::loader_version),
                         json::field("mc_version", &M::mc_version), json::field("generation_id", &M::generation_id),
                         json::field("mod_name", &M::mod_name), json::field("mod_version", &M::mod_version),
                         json::field("mods", &M::mods, json::kDefault));
}

struct PartyDeployment {
  std::string id;
  std::string party_id;
  std::string announced_by_user_id;
  std::int64_t sequence = 0;
  std::int64_t size_bytes = 0;
  std::string zip_sha256;
  json::Value manifest;  // kept whole and unread until a member applies it
  std::string status;
  std::string created_at;
  std::optional<std::string> committed_at;
};
TORV_JSON_RECORD(PartyDeployment, id, party_id, announced_by_user_id, sequence, size_bytes, zip_sha256, manifest,
                 status, created_at, committed_at)

struct RegisterDeploymentResponse {
  PartyDeployment deployment;
  std::string upload_url;
  std::string r2_key;
  std::int64_t expires_in = 0;
};
TORV_JSON_RECORD(RegisterDeploymentResponse, deployment, upload_url, r2_key, expires_in)

struct CommitDeploymentResponse {
  PartyDeployment deployment;
};
TORV_JSON_RECORD(CommitDeploymentResponse, deployment)

struct CurrentDeploymentResponse {
  PartyDeployment deployment;
  std::string download_url;
  std::int64_t expires_in = 0;
};
TORV_JSON_RECORD(CurrentDeploymentResponse, deployment, download_url, expires_in)

// The manifest file's text: two-space indentation, all ten keys, no final line break.
std::string write_manifest_file(const DeployManifest& manifest);
// The manifest as the register request carries it: object keys in ascending byte order.
std::string write_manifest_value(const DeployManifest& manifest);
// A manifest from the already parsed `manifest` of a deployment record (no positions).
json::ReadResult<DeployManifest> read_manifest(const json::Value& value);

json::ReadResult<RegisterDeploymentResponse> read_register_response(std::string_view body);
json::ReadResult<CommitDeploymentResponse> read_commit_response(std::string_view body);
json::ReadResult<CurrentDeploymentResponse> read_current_deployment_response(std::string_view body);

}  // namespace torv::parties

// Platform answers may carry these enums in their object form too.
TORV_JSON_ENUM_FORMS(torv::parties::DeployableKind)
