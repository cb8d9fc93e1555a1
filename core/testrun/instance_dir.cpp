/*
 * Builds a new instance for a test run: its folder, then its database row, then the mod's JAR. The
 * row is written as provisioning before the download and turns ready once the JAR is fetched, so
 * the status shows how far the work got. An error at any step returns at once, and what was made
 * before it stays.
 */
#include "core/testrun/instance_dir.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/instance/directory.hpp"
#include "core/state/db.hpp"
#include "core/util/hex.hpp"
#include "core/util/utf8.hpp"

namespace torv::testrun {

using instance::InstanceRecord;

Result<InstanceRecord> prepare_instance_dir(const std::filesystem::path& data_dir, const std::string& jar_url,
                                            std::string_view file_name, const download::DownloadManager& downloads,
                                            state::Database& db, const library::TorvMod& mod,
                                            const std::optional<std::uint64_t>& expected_size,
                                            const std::optional<download::Checksum>& checksum) {
  const std::string id = util::uuid_v4();
  // The loader kind and the file name are both checked before the first write, so a bad one leaves
  // no folder or row behind.
  TORV_TRY(instance::ServerKind kind, instance::parse_server_kind(mod.platform));
  const auto dir = instance::instance_dir_path(data_dir, id);
  const auto mods = instance::instance_game_dir(dir) / "mods";
  TORV_TRY(std::string jar_name, instance::validate_mod_filename(file_name));
  std::error_code ec;
  std::filesystem::create_directories(mods, ec);
  if (ec) return fail(CoreError::instance(fmt::format(kCreateInstanceDirMessage, ec.message())));

  InstanceRecord r;
  r.id = id;
  r.name = mod.mod_name;
  r.generation_id = mod.generation_id;
  r.mod_version = mod.latest_version;
  r.mc_version = mod.game_version;
  r.loader = kind;
  r.mod_name = mod.mod_name;
  r.mod_side = mod.mod_side;
  // Text for the record only; the file work below goes on with the path itself.
  r.instance_dir = util::utf8_lossy(dir.native());
  r.status = run::InstanceStatus::Provisioning;
  TORV_TRY_VOID(db.with([&](state::Connection& c) { return instance::upsert_instance(c, r); }));

  const auto jar = mods / jar_name;
  spdlog::info(kDownloadingModJarLog, jar.string());
  TORV_TRY_VOID(downloads.fetch({jar_url, jar, expected_size, checksum, download::ExistingFile::VerifyDigest}));
  TORV_TRY_VOID(
      db.with([&](state::Connection& c) { return instance::set_instance_status(c, id, run::InstanceStatus::Ready); }));
  // Keeps the returned record in step with the row, which the call above changed by id.
  r.status = run::InstanceStatus::Ready;
  return r;
}

}  // namespace torv::testrun
