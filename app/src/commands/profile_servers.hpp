#pragma once
// The bodies of the profile server-list and world-list operations, shared by the IPC commands
// and their local-API twins: the same steps, order and texts whichever door calls. Failures are
// the texts the caller answers with.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/app_state.hpp"
#include "core/minecraft/servers.hpp"
#include "core/minecraft/worlds.hpp"

namespace torv::app::profile_servers {

inline constexpr const char* kProfileNotFound = "Profile not found";
inline constexpr const char* kProfileServersChangedEvent = "profile-servers-changed";

template <class T>
using TextResult = std::expected<T, std::string>;

TextResult<std::vector<minecraft::ServerEntry>> list_profile_servers(AppState& app, const std::string& profile_id);
TextResult<std::vector<minecraft::ServerEntry>> add_profile_server(AppState& app, const std::string& profile_id,
                                                                   std::string_view name, std::string_view address);
TextResult<std::vector<minecraft::ServerEntry>> remove_profile_server(AppState& app, const std::string& profile_id,
                                                                      std::string_view address);
TextResult<std::vector<minecraft::ProfileWorld>> list_profile_worlds(AppState& app, const std::string& profile_id);

}  // namespace torv::app::profile_servers
