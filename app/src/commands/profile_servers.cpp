// Saved servers and worlds of a profile: the IPC commands and the operation bodies they share
// with the local API. The file work lives in core/minecraft and takes the game directory; only
// the profile lookup happens here.

#include "app/src/commands/profile_servers.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/src/commands/registry.hpp"
#include "core/profile/store.hpp"
#include "core/state/db.hpp"

namespace torv::app::profile_servers {

namespace {

// The profile's game directory. The database lock is held for the lookup only.
TextResult<std::filesystem::path> profile_game_dir(AppState& app, const std::string& profile_id) {
  auto found = app.db->with([&](state::Connection& c) { return profile::get_profile(c, profile_id); });
  if (!found) return std::unexpected(found.error().display());
  if (!*found) return std::unexpected(std::string(kProfileNotFound));
  return std::filesystem::path((*found)->game_dir);
}

// Sent after the locks are released; a sink that cannot deliver never fails the change.
void emit_servers_changed(AppState& app, const std::string& profile_id) {
  if (!app.events) return;
  try {
    app.events->emit(kProfileServersChangedEvent, nlohmann::ordered_json{{"profile_id", profile_id}});
  } catch (...) {
  }
}

}  // namespace

TextResult<std::vector<minecraft::ServerEntry>> list_profile_servers(AppState& app, const std::string& profile_id) {
  auto dir = profile_game_dir(app, profile_id);
  if (!dir) return std::unexpected(dir.error());
  return minecraft::load_server_list(app.rt, *dir);
}

TextResult<std::vector<minecraft::ServerEntry>> add_profile_server(AppState& app, const std::string& profile_id,
                                                                   std::string_view name, std::string_view address) {
  auto parsed = minecraft::parse_server_address(address);
  if (!parsed) return std::unexpected(parsed.error());
  auto dir = profile_game_dir(app, profile_id);
  if (!dir) return std::unexpected(dir.error());
  auto list = minecraft::add_to_server_list(app.rt, *dir, name, address);
  if (!list) return std::unexpected(list.error().display());
  emit_servers_changed(app, profile_id);
  return std::move(*list);
}

TextResult<std::vector<minecraft::ServerEntry>> remove_profile_server(AppState& app, const std::string& profile_id,
                                                                      std::string_view address) {
  auto dir = profile_game_dir(app, profile_id);
  if (!dir) return std::unexpected(dir.error());
  auto list = minecraft::remove_from_server_list(app.rt, *dir, address);
  if (!list) return std::unexpected(list.error().display());
  emit_servers_changed(app, profile_id);
  return std::move(*list);
}

TextResult<std::vector<minecraft::ProfileWorld>> list_profile_worlds(AppState& app, const std::string& profile_id) {
  auto dir = profile_game_dir(app, profile_id);
  if (!dir) return std::unexpected(dir.error());
  auto scan = [d = *dir] { return minecraft::list_worlds(d); };
  if (app.rt) return app.rt->run_blocking(scan);
  return scan();
}

}  // namespace torv::app::profile_servers

namespace torv::app::commands {
namespace {

using profile_servers::TextResult;

const Registration list_profile_servers_cmd(
    "list_profile_servers", [](Call& call) -> TextResult<std::vector<minecraft::ServerEntry>> {
      auto id = call.arg<std::string>("profileId");
      return profile_servers::list_profile_servers(call.state(), id);
    });

const Registration add_profile_server_cmd(
    "add_profile_server", [](Call& call) -> TextResult<std::vector<minecraft::ServerEntry>> {
      auto id = call.arg<std::string>("profileId");
      auto name = call.arg<std::string>("name");
      auto address = call.arg<std::string>("address");
      return profile_servers::add_profile_server(call.state(), id, name, address);
    });

const Registration remove_profile_server_cmd(
    "remove_profile_server", [](Call& call) -> TextResult<std::vector<minecraft::ServerEntry>> {
      auto id = call.arg<std::string>("profileId");
      auto address = call.arg<std::string>("address");
      return profile_servers::remove_profile_server(call.state(), id, address);
    });

const Registration list_profile_worlds_cmd(
    "list_profile_worlds", [](Call& call) -> TextResult<std::vector<minecraft::ProfileWorld>> {
      auto id = call.arg<std::string>("profileId");
      return profile_servers::list_profile_worlds(call.state(), id);
    });

}  // namespace
}  // namespace torv::app::commands
