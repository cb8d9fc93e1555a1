#pragma once
// Instance folders under <data>/instances/<id> and their removal.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/download/manager.hpp"
#include "core/error.hpp"
#include "core/instance/store.hpp"
#include "core/run/registry.hpp"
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

inline constexpr const char* kCreatePluginsDirMessage = "Create server plugins dir: {}";
inline constexpr const char* kWriteEulaMessage = "Write eula.txt: {}";
inline constexpr const char* kWriteServerPropertiesMessage = "Write server.properties: {}";

// "eula=true" CR LF.
std::string build_eula_txt();
// The twelve lines of a local test server's settings, each ended by CR LF.
std::string build_server_properties(std::uint16_t port);
// The name the client's server list shows for the test server.
inline constexpr const char* kTestServerName = "Torv Test Server";
// The test server's operator list: one compact entry for the player, members in byte order.
std::string build_ops_json(std::string_view uuid, std::string_view name);
// A whole `servers.dat` holding only the test server at 127.0.0.1:<port>, textures accepted.
std::string build_test_server_entry(std::uint16_t port);

// The folder of a Paper or Spigot test server: "plugins", "eula.txt", "server.properties".
Result<void> prepare_server_dir(const std::filesystem::path& server_dir, std::uint16_t port);
// Whether `dir` is a folder directly inside <data>/instances (links resolved).
bool is_instance_folder(const std::filesystem::path& data_dir, const std::filesystem::path& dir);

// Deletes the instance's folder and then its row. Refused while the registry holds the id
// ("Stop this instance before deleting it."); an unknown id fails with "Instance {} not found".
// A stored folder that is not inside <data>/instances is left on disk and only the row goes.
// Failures display as the caller shows them (lower CoreErrors as they are).
Result<void> delete_instance_and_files(state::Database& db, run::RunRegistry& runs,
                                       const std::filesystem::path& data_dir, std::string_view id,
                                       runtime::Runtime* rt = nullptr);

}  // namespace torv::instance
