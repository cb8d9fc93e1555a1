#pragma once
// The saved servers and worlds of a profile, behind both doors (IPC commands and local-API
// routes): the same steps, order and texts whichever door calls. The file work lives in
// core/minecraft and takes the game directory; only the profile lookup happens here. Failures
// are the texts the caller answers with.

#include <string>
#include <string_view>
#include <vector>

#include "core/minecraft/servers.hpp"
#include "core/minecraft/worlds.hpp"
#include "core/profile/operations.hpp"

namespace torv::profile {

inline constexpr const char* kProfileNotFound = "Profile not found";
inline constexpr const char* kProfileServersChangedEvent = "profile-servers-changed";

Result<std::vector<minecraft::ServerEntry>> list_profile_servers(ProfileServices& s, const std::string& profile_id);
Result<std::vector<minecraft::ServerEntry>> add_profile_server(ProfileServices& s, const std::string& profile_id,
                                                               std::string_view name, std::string_view address);
Result<std::vector<minecraft::ServerEntry>> remove_profile_server(ProfileServices& s, const std::string& profile_id,
                                                                  std::string_view address);
Result<std::vector<minecraft::ProfileWorld>> list_profile_worlds(ProfileServices& s, const std::string& profile_id);

}  // namespace torv::profile
