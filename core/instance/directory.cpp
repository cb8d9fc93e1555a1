/*
 * Names the folders of an instance, builds the files a local test server and its client entry
 * need, and deletes an instance together with its folder and row. The build functions only return
 * contents; prepare_server_dir writes the EULA and the server properties, while the operator list
 * and server entry go back to the caller. Deletion runs in a fixed order: reserve the id, look up
 * the folder, remove it, then delete the row.
 */
#include "core/instance/directory.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/cleanup/disk_usage.hpp"
#include "core/instance/store.hpp"
#include "core/json/write.hpp"
#include "core/minecraft/servers.hpp"
#include "core/os/files.hpp"
#include "core/state/db.hpp"
#include "core/util/hex.hpp"
#include "core/util/utf8.hpp"

namespace torv::instance {

// is_instance_folder accepts only direct children of this same "instances" folder, so a change to
// the layout has to be made in both.
std::filesystem::path instance_dir_path(const std::filesystem::path& data_dir, std::string_view id) {
  return data_dir / "instances" / std::filesystem::path(std::string(id));
}

std::filesystem::path instance_game_dir(const std::filesystem::path& instance_dir) {
  return instance_dir / ".minecraft";
}

namespace {

std::string os_text(const std::error_code& ec) { return ec.message(); }

// A server that starts while the file is written reads the old content or the new, never half;
// the temporary files of a write cut off by a kill go at the next write.
Result<void> write_text(const std::filesystem::path& p, const std::string& text, const char* message) {
  // replace_file reports a plain errno number, which is wrapped in an error_code to get its text.
  // message is a format string chosen at run time, hence fmt::runtime, and it should have one
  // place for that text.
  auto written = os::replace_file(p, text, {.mode = 0666});
  if (!written)
    return fail(CoreError::instance(
        fmt::format(fmt::runtime(message), os_text(std::error_code(written.error(), std::generic_category())))));
  return {};
}

}  // namespace

std::string build_eula_txt() { return "eula=true\r\n"; }

// server-ip binds the server to loopback, which matters because online-mode=false turns off the
// account check. The port has to be the one given to build_test_server_entry, or the client's
// entry points elsewhere.
std::string build_server_properties(std::uint16_t port) {
  std::string out;
  for (std::string line :
       {fmt::format("server-port={}", port), std::string("server-ip=127.0.0.1"), std::string("online-mode=false"),
        std::string("level-type=flat"), std::string("gamemode=creative"), std::string("max-players=1"),
        std::string("motd=Torv Test Server"), std::string("enable-command-block=true"),
        std::string("spawn-protection=0"), std::string("difficulty=peaceful"), std::string("view-distance=10"),
        std::string("simulation-distance=10")})
    out += line + "\r\n";
  return out;
}

// bypassesPlayerLimit lets this operator join even when the single slot from max-players=1 is
// taken.
std::string build_ops_json(std::string_view uuid, std::string_view name) {
  json::Json op = json::Json::object();
  op["bypassesPlayerLimit"] = true;
  op["level"] = 4;
  op["name"] = std::string(name);
  op["uuid"] = std::string(uuid);
  // With the replace handler, bytes that are not valid UTF-8 in the name become U+FFFD; the
  // default handler would throw.
  return json::Json::array({op}).dump(-1, ' ', false, json::Json::error_handler_t::replace);
}

std::string build_test_server_entry(std::uint16_t port) {
  minecraft::ServerEntry entry;
  entry.name = kTestServerName;
  entry.ip = fmt::format("127.0.0.1:{}", port);
  entry.accept_textures = true;
  return minecraft::write_servers_dat({entry});
}

Result<void> prepare_server_dir(const std::filesystem::path& server_dir, std::uint16_t port) {
  std::error_code ec;
  // Creates server_dir as well, so it must come before the two writes. Those replace existing
  // files, so a new port takes effect and manual edits to server.properties are lost.
  std::filesystem::create_directories(server_dir / "plugins", ec);
  if (ec) return fail(CoreError::instance(fmt::format(kCreatePluginsDirMessage, os_text(ec))));
  TORV_TRY_VOID(write_text(server_dir / "eula.txt", build_eula_txt(), kWriteEulaMessage));
  return write_text(server_dir / "server.properties", build_server_properties(port), kWriteServerPropertiesMessage);
}

// Both paths are resolved first, so links and ".." can't make an outside folder look like a child.
// "instances/abc" passes; "instances" itself and "instances/a/b" do not. A path that can't be
// resolved counts as outside.
bool is_instance_folder(const std::filesystem::path& data_dir, const std::filesystem::path& dir) {
  std::error_code ec;
  auto root = std::filesystem::weakly_canonical(data_dir / "instances", ec);
  if (ec) return false;
  auto target = std::filesystem::weakly_canonical(dir, ec);
  if (ec) return false;
  return target.has_filename() && target.parent_path() == root;
}

Result<void> delete_instance_and_files(state::Database& db, run::RunRegistry& runs,
                                       const std::filesystem::path& data_dir, std::string_view id,
                                       runtime::Runtime* rt) {
  // Holding the id keeps a launch of this instance from starting while its files go; a run
  // that is live refuses the delete, since on Linux the removal would succeed under it.
  auto reservation = runs.reserve_delete(std::string(id));
  if (!reservation)
    return fail(CoreError::instance(run::change_guard_text(reservation.error(), kStopBeforeDeleteMessage,
                                                           fmt::format(kInstanceNotFoundMessage, id)))
                    .without_prefix());

  // Stays empty when no row has the id, which keeps an unknown instance apart from a failed query.
  std::optional<std::string> dir;
  auto listed = db.with([&](state::Connection& c) -> Result<void> {
    TORV_TRY(auto rows, list_instance_rows(c));
    for (const auto& r : rows)
      if (r.id == id) {
        dir = r.instance_dir;
        break;
      }
    return {};
  });
  if (!listed) return fail(std::move(listed).error());
  if (!dir) return fail(CoreError::not_found(fmt::format(kInstanceNotFoundMessage, id)));

  if (is_instance_folder(data_dir, *dir)) {
    // The folder goes before the row: if its removal fails, the row still holds the path and the
    // delete can be repeated.
    if (auto removed = cleanup::remove_instance_dir(*dir, rt); !removed) return fail(std::move(removed).error());
  } else {
    spdlog::warn("Instance {} folder {} is outside the instances folder; left in place", id, *dir);
  }
  auto deleted = db.with([&](state::Connection& c) -> Result<void> {
    // The number of deleted rows is ignored, so a row that has vanished since the lookup is not an
    // error.
    TORV_TRY(auto n, c.execute("DELETE FROM instance WHERE id = ?1", std::string(id)));
    (void)n;
    return {};
  });
  // The database's own text, without the variant prefix.
  if (!deleted) return fail(std::move(deleted).error().without_prefix());
  return {};
}

}  // namespace torv::instance
