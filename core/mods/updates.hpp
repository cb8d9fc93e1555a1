#pragma once
// The update check of a profile's catalogue mods and their updates.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/mods/records.hpp"
#include "core/mods/services.hpp"
#include "core/mods/store.hpp"

namespace torv::mods {

inline constexpr const char* kUpdateFailedLog = "Update {} failed: {}";

struct ModUpdate {
  std::string project_id;
  std::string name;
  std::string installed_version_number;
  std::string latest_version_id;
  std::string latest_version_number;
};
TORV_JSON_RECORD(ModUpdate, project_id, name, installed_version_number, latest_version_id, latest_version_number)

struct ModUpdateAllResult {
  std::vector<std::string> updated;
  std::vector<std::string> failed;
};
TORV_JSON_RECORD(ModUpdateAllResult, updated, failed)

// The offered version per row with a digest, when it differs from the installed one.
std::vector<ModUpdate> collect_mod_updates(const std::vector<ProfileModrinthMod>& rows,
                                           const std::map<std::string, ModrinthVersion>& offered);
Result<std::vector<ModUpdate>> check_modrinth_updates(ModServices& s, std::string_view profile_id);
Result<ModUpdateAllResult> update_all_profile_mods(ModServices& s, const std::string& profile_id);

}  // namespace torv::mods
