#pragma once
// What a party leader can deploy: the deploy picker's rows, the deploy source of a profile or an
// instance (the folder to zip and its filled-in manifest), and the summary the party announcement
// carries.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/instance/store.hpp"
#include "core/parties/deploy/records.hpp"
#include "core/parties/realtime/records.hpp"
#include "core/profile/store.hpp"
#include "core/state/db.hpp"

namespace torv::parties {

// One row of the deploy picker; `kind` and `id` are what a deploy takes.
struct Deployable {
  std::string kind;  // "instance" or "profile"
  std::string id;
  std::string name;
  std::string mc_version;
  std::string loader;
  std::optional<std::string> loader_version;
};
TORV_JSON_RECORD(Deployable, kind, id, name, mc_version, loader, loader_version)

// Every instance (most recently updated first), then the player's own profiles (neither synced
// from a party nor installed from an experience), read under one hold of the connection.
Result<std::vector<Deployable>> list_deployables(state::Connection& db);

struct DeploySource {
  std::string label;           // the profile's or instance's name, for messages
  std::filesystem::path root;  // the folder that is zipped
  DeployManifest manifest;
  DeployableKind kind = DeployableKind::Instance;
};

DeploySource profile_deploy_source(const std::string& party_id, const profile::Profile& profile);
DeploySource instance_deploy_source(const std::string& party_id, const instance::InstanceRecord& instance);

realtime::ManifestSummary summarize_deploy_manifest(const DeployManifest& manifest, std::int64_t size_bytes);

// The entries of that one folder (not its sub-folders) whose name ends in exactly ".jar", in
// the order the listing yields them, each as a mod carried in the bundle. Disabled mods
// (".jar.disabled") and upper-case extensions are not listed, though they still travel in the
// zipped folder. A missing or unreadable folder gives none. Never fails.
std::vector<DeployModSpec> list_bundled_mod_jars(const std::filesystem::path& folder);

}  // namespace torv::parties
