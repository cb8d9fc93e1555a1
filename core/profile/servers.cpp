#include "core/profile/servers.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/profile/store.hpp"
#include "core/runtime/blocking.hpp"
#include "core/state/db.hpp"

namespace torv::profile {
namespace {

// The profile's game directory. The database lock is held for the lookup only.
Result<std::filesystem::path> profile_game_dir(ProfileServices& s, const std::string& profile_id) {
  auto found = s.db.with([&](state::Connection& c) { return get_profile(c, profile_id); });
  if (!found) return fail(std::move(found).error());
  if (!*found) return fail(CoreError::not_found(kProfileNotFound));
  return std::filesystem::path((*found)->game_dir);
}

// Sent after the locks are released; a sink that cannot deliver never fails the change.
void emit_servers_changed(ProfileServices& s, const std::string& profile_id) {
  try {
    s.events.emit(kProfileServersChangedEvent, nlohmann::ordered_json{{"profile_id", profile_id}});
  } catch (...) {
  }
}

}  // namespace

Result<std::vector<minecraft::ServerEntry>> list_profile_servers(ProfileServices& s, const std::string& profile_id) {
  auto dir = profile_game_dir(s, profile_id);
  if (!dir) return fail(std::move(dir).error());
  return minecraft::load_server_list(s.rt, *dir);
}

Result<std::vector<minecraft::ServerEntry>> add_profile_server(ProfileServices& s, const std::string& profile_id,
                                                               std::string_view name, std::string_view address) {
  // The address is checked before the profile is looked up, so a bad address reads the same
  // for a profile that does not exist.
  auto parsed = minecraft::parse_server_address(address);
  if (!parsed) return fail(std::move(parsed).error());
  auto dir = profile_game_dir(s, profile_id);
  if (!dir) return fail(std::move(dir).error());
  auto list = minecraft::add_to_server_list(s.rt, *dir, name, address);
  if (!list) return fail(std::move(list).error());
  emit_servers_changed(s, profile_id);
  return std::move(*list);
}

Result<std::vector<minecraft::ServerEntry>> remove_profile_server(ProfileServices& s, const std::string& profile_id,
                                                                  std::string_view address) {
  auto dir = profile_game_dir(s, profile_id);
  if (!dir) return fail(std::move(dir).error());
  auto list = minecraft::remove_from_server_list(s.rt, *dir, address);
  if (!list) return fail(std::move(list).error());
  emit_servers_changed(s, profile_id);
  return std::move(*list);
}

Result<std::vector<minecraft::ProfileWorld>> list_profile_worlds(ProfileServices& s, const std::string& profile_id) {
  auto dir = profile_game_dir(s, profile_id);
  if (!dir) return fail(std::move(dir).error());
  auto scan = [d = *dir] { return minecraft::list_worlds(d); };
  return runtime::run_blocking(s.rt, scan);
}

}  // namespace torv::profile
