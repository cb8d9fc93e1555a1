#pragma once
// Which version of a project goes into a profile: the versions the catalogue lists for the
// profile's loader and game version, then the local choice (releases first, listed versions
// with a runtime JAR only, newest by publication date).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/mods/client.hpp"
#include "core/profile/store.hpp"

namespace torv::mods {

inline constexpr const char* kNoCompatibleVersion = "No compatible Modrinth version found for {} on Minecraft {} {}.";

// A version chosen for a project, with the project's details from the lookup that chose it.
struct ChosenVersion {
  ModrinthProject project;
  ModrinthVersion version;
};

// The project looked up, its versions queried and one chosen. Fails with the lookup's error, or
// a Mods error naming no compatible version.
Result<ChosenVersion> choose_modrinth_version(const ModrinthApi& api, const profile::Profile& profile,
                                              std::string_view loader, std::string_view project_id);
// The same, for callers that need the version only.
Result<ModrinthVersion> resolve_modrinth_version(const ModrinthApi& api, const profile::Profile& profile,
                                                 std::string_view loader, std::string_view project_id);
// The versions URL for a project id (from the lookup), loader and game version.
Result<std::string> build_modrinth_versions_url(std::string_view base, std::string_view project_id,
                                                std::string_view loader, std::string_view mc_version);

// The newest eligible release, else the newest eligible version of any type.
const ModrinthVersion* select_modrinth_version(const std::vector<ModrinthVersion>& versions);
// Eligible: listed (or no status), with a runtime JAR, and a release when `release_only`. Dates
// compare as text; of equal dates the later in the list wins.
const ModrinthVersion* pick_latest_version(const std::vector<ModrinthVersion>& versions, bool release_only);
// The first primary runtime JAR, else the first runtime JAR.
const ModrinthFile* pick_runtime_jar(const ModrinthVersion& version);
// A name ending in ".jar" (any ASCII case) that is not a dev, signature, sources or javadoc file.
bool is_runtime_jar(const ModrinthFile& file);
// The dependencies of type exactly "required", in order.
std::vector<ModrinthDependency> required_dependencies(const ModrinthVersion& version);
void required_dependencies(const ModrinthVersion& version, std::vector<ModrinthDependency>& out);

}  // namespace torv::mods
