#pragma once
// A catalogue mod pinned to one version, as the launcher records it. Field order is the JSON order.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/read.hpp"

namespace torv::modrinth {

struct ModrinthModRef {
  std::string project_id;
  std::string version_id;
  std::optional<std::string> sha512;
  std::optional<std::string> file_name;
};
TORV_JSON_RECORD(ModrinthModRef, project_id, version_id, sha512, file_name)

}  // namespace torv::modrinth
