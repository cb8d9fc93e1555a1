#pragma once
// The folder of a mod test run's instance, made from the platform's mod and its JAR.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/download/manager.hpp"
#include "core/error.hpp"
#include "core/instance/store.hpp"
#include "core/library/records.hpp"

namespace torv::state {
class Database;
}

namespace torv::testrun {

inline constexpr const char* kCreateInstanceDirMessage = "Create instance dir: {}";
inline constexpr const char* kDownloadingModJarLog = "Downloading mod JAR to {}";

// Creates the instance of a generation: a new id, <data>/instances/<id>/.minecraft/mods, the
// row (provisioning), the mod's JAR under `file_name`, then status ready. Returns the record.
// The JAR is code the game runs, so a size or digest the platform gives is checked.
Result<instance::InstanceRecord> prepare_instance_dir(const std::filesystem::path& data_dir, const std::string& jar_url,
                                                      std::string_view file_name,
                                                      const download::DownloadManager& downloads, state::Database& db,
                                                      const library::TorvMod& mod,
                                                      const std::optional<std::uint64_t>& expected_size = std::nullopt,
                                                      const std::optional<download::Checksum>& checksum = std::nullopt);
}  // namespace torv::testrun
