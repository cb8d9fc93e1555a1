#pragma once
// Instance folders under <data>/instances/<id> and their removal.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/instance/run_registry.hpp"
#include "core/runtime/runtime.hpp"

namespace torv::state {
class Database;
}

namespace torv::instance {

inline constexpr const char* kStopBeforeDeleteMessage = "Stop this instance before deleting it.";

// <data>/instances/<id>
std::filesystem::path instance_dir_path(const std::filesystem::path& data_dir, std::string_view id);
// <instance_dir>/.minecraft
std::filesystem::path instance_game_dir(const std::filesystem::path& instance_dir);
// Whether `dir` is a folder directly inside <data>/instances (links resolved).
bool is_instance_folder(const std::filesystem::path& data_dir, const std::filesystem::path& dir);

// Deletes the instance's folder and then its row. Refused while the registry holds the id
// ("Stop this instance before deleting it."); an unknown id fails with "Instance {} not found".
// A stored folder that is not inside <data>/instances is left on disk and only the row goes.
// Failures are the texts the caller shows (CoreError display texts for the rest).
std::expected<void, std::string> delete_instance_and_files(state::Database& db, RunRegistry& runs, const std::filesystem::path& data_dir,
                                       std::string_view id, runtime::Runtime* rt = nullptr);

}  // namespace torv::instance
