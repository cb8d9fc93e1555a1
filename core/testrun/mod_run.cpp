/*
 * Turns a generation id into a PreparedModRun: a reserved instance with its mod JAR installed, a
 * usable account and the game files on disk. guard_launch refuses conflicting launches,
 * settle_instance then reads the database, looks the mod up and either refreshes or creates the
 * instance, and prepare_mod_run finishes with the game files and the log slots. The reservation
 * travels in the output record, so an early return releases it. Helpers report failures to the
 * window where they occur, and their callers pass such errors on without reporting them again.
 */
#include "core/testrun/mod_run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/download/manager.hpp"
#include "core/instance/artifact.hpp"
#include "core/instance/directory.hpp"
#include "core/library/iteration_store.hpp"
#include "core/library/platform.hpp"
#include "core/runtime/event_queue.hpp"
#include "core/state/db.hpp"
#include "core/state/settings.hpp"
#include "core/testrun/instance_dir.hpp"
#include "core/util/text.hpp"

namespace torv::testrun {
namespace {

inline constexpr const char* kAllocatedRamSetting = "allocated_ram_mb";

// The generation's instance: the most recently updated row that carries its id.
std::optional<instance::InstanceRecord> instance_of(const std::vector<instance::InstanceRecord>& rows,
                                                    const std::string& generation_id) {
  // The first match wins, so with several rows for one generation the order of the list decides
  // which instance is played.
  for (const auto& row : rows)
    if (row.generation_id == generation_id) return row;
  return std::nullopt;
}

// Reserves the instance for this launch, or refuses with the mod's guard text.
Result<run::RunReservation> reserve_instance(const ModRunServices& svc, const std::string& id) {
  auto reservation = svc.ctx.runs->reserve_launch(id);
  if (reservation) return std::move(*reservation);
  // The guard text is optional; a refusal without one falls back to the "already running" message,
  // so the launch is still refused with a reason.
  auto text = run::mod_launch_guard_text(reservation.error());
  return fail(launch::launch_failed(svc.ctx.reporter, text.value_or(run::kModAlreadyRunningMessage)));
}

// Steps one and two: the generation's instance must be free and no fix may be on its way.
Result<std::optional<run::RunReservation>> guard_launch(const ModRunServices& svc, const std::string& generation_id) {
  const launch::Reporter& r = svc.ctx.reporter;
  auto rows = svc.ctx.db->with([](state::Connection& c) { return instance::list_instance_rows(c); });
  if (!rows) return fail(launch::launch_failed(r, std::move(rows).error()));
  std::optional<run::RunReservation> held;
  // A generation that was never played has no row. Nothing is reserved then, and `held` stays
  // empty until settle_instance creates the instance.
  if (auto inst = instance_of(*rows, generation_id)) {
    auto reservation = reserve_instance(svc, inst->id);
    if (!reservation) return fail(std::move(reservation).error());
    held = std::move(*reservation);
  }
  // Checked with the reservation already held. A refusal from here on destroys `held`, so the
  // instance does not stay blocked.
  auto fix = svc.ctx.db->with(
      [&](state::Connection& c) { return library::latest_active_iteration_for_generation(c, generation_id); });
  if (!fix) return fail(launch::launch_failed(r, std::move(fix).error()));
  if (*fix) {
    // Both texts have a slot for the expected version. The choice is made at run time, which is
    // why the format call needs fmt::runtime.
    const char* text = (*fix)->status == library::IterationStatus::Ready ? kFixReady : kFixInProgress;
    return fail(launch::launch_failed(r, fmt::format(fmt::runtime(text), (*fix)->expected_version)));
  }
  return held;
}

// A snapshot of what the launch needs from the database. `instance` is empty on a first play.
struct AccountRows {
  auth::MinecraftAccount account;
  std::uint32_t memory_mb = launch::kDefaultMaxHeapMb;
  std::size_t download_limit = 1;
  std::optional<instance::InstanceRecord> instance;
};

// Account, memory, download limit and the generation's instance in one database hold.
Result<AccountRows> read_account_rows(const ModRunServices& svc, const std::string& generation_id) {
  // The lambda returns plain errors and the report is made once after the hold, so the window is
  // not notified while the database is in use.
  auto rows = svc.ctx.db->with([&](state::Connection& c) -> Result<AccountRows> {
    AccountRows out;
    auto account = auth::get_active_minecraft_account(c, *svc.ctx.secrets);
    if (!account) return fail(std::move(account).error());
    if (!*account) return fail(CoreError::test_run(launch::kNoAccountMessage));
    out.account = std::move(**account);
    // A setting that cannot be read, is missing or does not parse is no reason to fail the launch;
    // each case ends at kDefaultMaxHeapMb.
    auto setting = state::read_setting(c, kAllocatedRamSetting);
    out.memory_mb =
        launch::parse_allocated_ram_mb(setting ? *setting : std::nullopt).value_or(launch::kDefaultMaxHeapMb);
    out.download_limit = state::read_max_concurrent_downloads(c);
    auto instances = instance::list_instance_rows(c);
    if (!instances) return fail(std::move(instances).error());
    out.instance = instance_of(*instances, generation_id);
    return out;
  });
  if (!rows) return fail(launch::launch_failed(svc.ctx.reporter, std::move(rows).error()));
  return rows;
}

// The mod record and its signed download; none of either when the library lacks the mod.
struct ModLookup {
  std::optional<library::TorvMod> mod;
  std::optional<library::DownloadResponse> download;
  // The version of the JAR behind the download, which may differ from the mod record's
  // latest_version.
  std::optional<std::int32_t> version;
};

Result<ModLookup> look_up_mod(const ModRunServices& svc, const std::string& token, const std::string& generation_id) {
  const launch::Reporter& r = svc.ctx.reporter;
  launch::emit_launch_progress(r, "fetch", kFetchingModInfo);
  auto list = library::list_mods(svc.platform, token, std::nullopt, std::nullopt);
  if (!list) return fail(launch::launch_failed(r, std::move(list).error()));
  ModLookup out;
  for (auto& m : list->mods)
    if (m.generation_id == generation_id) {
      out.mod = std::move(m);
      break;
    }
  // Not an error at this point: an existing instance can still be played with the JAR it has,
  // while create_instance turns the empty result into a failure.
  if (!out.mod) return out;
  // Only returned: the window has nothing to explain about a mod of another game.
  if (util::ascii_lower(out.mod->game) != "minecraft") return fail(CoreError::test_run(kOnlyMinecraftMods));
  launch::emit_launch_progress(r, "download-mod", kResolvingModJar);
  auto download = library::get_mod_download_url(svc.platform, token, generation_id, out.mod->latest_version);
  if (!download) return fail(launch::launch_failed(r, std::move(download).error()));
  // The file name is preferred because it describes the file actually served. If it yields version
  // 7 while the library record still says 6, the run uses 7; a name without a version falls back
  // to 6.
  out.version = instance::parse_artifact_version(download->file_name).value_or(out.mod->latest_version);
  out.download = std::move(*download);
  return out;
}

instance::ArtifactExpectation expectation_of(const library::DownloadResponse& jar) {
  instance::ArtifactExpectation expect;
  // A negative size is treated as unknown. Cast to unsigned, -1 would become 18446744073709551615
  // and no download could match it.
  if (jar.file_size && *jar.file_size >= 0) expect.size = static_cast<std::uint64_t>(*jar.file_size);
  if (jar.sha256) expect.checksum = download::Checksum{download::HashAlgorithm::sha256, *jar.sha256};
  return expect;
}

// An existing instance: the mod side filled in from the library, the JAR refreshed.
Result<void> refresh_instance(const ModRunServices& svc, const ModLookup& found, instance::InstanceRecord& inst) {
  // Only an empty side is filled in; a stored one is kept. It must happen before provisioning,
  // which decides from this field whether the run gets a test server.
  if (!inst.mod_side && found.mod && found.mod->mod_side) {
    inst.mod_side = found.mod->mod_side;
    // Best effort: the run goes on with the value in memory.
    (void)svc.ctx.db->with([&](state::Connection& c) {
      return c.execute("UPDATE instance SET mod_side = ?1 WHERE id = ?2", *inst.mod_side, inst.id);
    });
  }
  // Without a download, because the library lacks the mod, the installed JAR is left as it is.
  if (found.download)
    if (auto installed = install_mod_for_run(svc, found.version, inst, *found.download); !installed) return installed;
  launch::emit_launch_progress(svc.ctx.reporter, "instance", kInstanceReady);
  return {};
}

// A first play: the instance is created with the JAR in it.
Result<instance::InstanceRecord> create_instance(const ModRunServices& svc, ModLookup& found,
                                                 const std::string& generation_id) {
  const launch::Reporter& r = svc.ctx.reporter;
  if (!found.mod) return fail(launch::launch_failed(r, fmt::format(kModNotFound, generation_id)));
  // Makes the record agree with the file about to be downloaded, so the new instance is created
  // from the JAR's own version.
  if (found.version) found.mod->latest_version = *found.version;
  launch::emit_launch_progress(r, "download-mod", kDownloadingModJar);
  download::DownloadManager downloads(*svc.ctx.http);
  // Dereferencing the download is valid because look_up_mod sets it whenever it returns a mod, and
  // a missing mod was refused above.
  const auto expect = expectation_of(*found.download);
  auto made = testrun::prepare_instance_dir(svc.ctx.data_dir, found.download->url, found.download->file_name, downloads,
                                            *svc.ctx.db, *found.mod, expect.size, expect.checksum);
  if (!made) return fail(launch::launch_failed(r, std::move(made).error()));
  return std::move(*made);
}

// The result is dropped on purpose: a status that cannot be stored does not end the launch.
void set_status(const ModRunServices& svc, const std::string& id, run::InstanceStatus status) {
  (void)svc.ctx.db->with([&](state::Connection& c) { return instance::set_instance_status(c, id, status); });
}

// Steps three to eight: accounts, mod, instance and world. `out.reservation` holds the guard's
// reservation on entry and the played instance's on success.
Result<std::size_t> settle_instance(const ModRunServices& svc, const std::string& generation_id, PreparedModRun& out) {
  const launch::Reporter& r = svc.ctx.reporter;
  const runtime::Clock& clock = svc.ctx.clock ? *svc.ctx.clock : runtime::system_clock();
  launch::emit_launch_progress(r, "auth", kCheckingAccounts);
  auto rows = read_account_rows(svc, generation_id);
  if (!rows) return fail(std::move(rows).error());
  out.memory_mb = rows->memory_mb;
  // The instance may have changed since the guard: the one played now is the one held.
  if (rows->instance && (!out.reservation || out.reservation->id() != rows->instance->id)) {
    auto reservation = reserve_instance(svc, rows->instance->id);
    if (!reservation) return fail(std::move(reservation).error());
    out.reservation = std::move(*reservation);
  }
  auto token = svc.platform_token();
  if (!token) return fail(launch::launch_failed(r, std::move(token).error()));
  out.platform_token = std::move(*token);
  auto account = launch::ready_session(svc.ctx, std::move(rows->account), clock);
  if (!account) return fail(std::move(account).error());
  out.account = std::move(*account);

  auto found = look_up_mod(svc, out.platform_token, generation_id);
  if (!found) return fail(std::move(found).error());
  // `rows->instance` is moved from in this branch; of `rows`, only the download limit is used
  // after it.
  if (rows->instance) {
    out.instance = std::move(*rows->instance);
    if (auto refreshed = refresh_instance(svc, *found, out.instance); !refreshed)
      return fail(std::move(refreshed).error());
  } else {
    auto made = create_instance(svc, *found, generation_id);
    if (!made) return fail(std::move(made).error());
    out.instance = std::move(*made);
    // The id exists only since the creation above, so the guard could not have reserved it.
    auto reservation = reserve_instance(svc, out.instance.id);
    if (!reservation) return fail(std::move(reservation).error());
    out.reservation = std::move(*reservation);
  }
  // Moved out only now, because both refresh_instance and create_instance read the mod from
  // `found`.
  out.mod = std::move(found->mod);
  out.plugin = instance::is_plugin_server(out.instance.loader);
  out.server_side = out.instance.mod_side && (*out.instance.mod_side == "SERVER" || *out.instance.mod_side == "BOTH");

  // Runs last, when the instance is final and reserved. Without a sync function the step is
  // skipped.
  if (svc.sync_worlds)
    if (auto synced = svc.sync_worlds(out.instance); !synced) {
      // The launch ends here, so the stored status is set to Stopped before the failure is
      // reported.
      set_status(svc, out.instance.id, run::InstanceStatus::Stopped);
      return fail(launch::launch_failed(r, std::move(synced).error()));
    }
  return rows->download_limit;
}

}  // namespace

Result<void> install_mod_for_run(const ModRunServices& svc, std::optional<std::int32_t> version,
                                 instance::InstanceRecord& inst, const library::DownloadResponse& download) {
  const launch::Reporter& r = svc.ctx.reporter;
  const std::filesystem::path dir = inst.instance_dir;
  const auto prefix = instance::artifact_name_prefix(download.file_name);
  // Any difference counts, not just a newer version: with 5 installed, both 6 and 4 are a change.
  // An unknown version never is, so the stored number stays as it was.
  const bool changed = version && *version != inst.mod_version;
  if (changed) launch::emit_launch_progress(r, "download-mod", fmt::format(kDownloadingLatestModJar, *version));
  // Applying a fix writes the same files through the same temporary name.
  auto held = svc.artifact_locks.lock(inst.id);
  if (!held) return fail(launch::launch_failed(r, std::move(held).error()));
  // Called even when the version is unchanged; `changed` is passed along for the installer to act
  // on.
  auto installed = instance::install_mod_artifact(*svc.ctx.http, download.url, download.file_name,
                                                  instance::instance_game_dir(dir) / "mods", prefix, changed,
                                                  expectation_of(download));
  if (!installed) return fail(launch::launch_failed(r, std::move(installed).error()));
  // Follows the client install because the server copies are synced from the path it returned.
  if (auto synced = instance::sync_server_artifact_copy(dir, *installed, prefix); !synced)
    return fail(launch::launch_failed(r, std::move(synced).error()));
  if (!changed) return {};
  // The row is updated after the files. If a step before it fails, the old version stays stored
  // and the next launch sees a change again and repeats the install.
  auto updated = svc.ctx.db->with([&](state::Connection& c) {
    return c.execute("UPDATE instance SET mod_version = ?1, updated_at = unixepoch() WHERE id = ?2", *version, inst.id);
  });
  if (!updated) return fail(launch::launch_failed(r, std::move(updated).error().without_prefix()));
  // The caller's record follows the stored row, since the supervisor is later given this value as
  // the run's prior version.
  inst.mod_version = *version;
  return {};
}

Result<PreparedModRun> prepare_mod_run(const ModRunServices& svc, const std::string& generation_id) {
  const runtime::Clock& clock = svc.ctx.clock ? *svc.ctx.clock : runtime::system_clock();
  // Counted before any check, so refused launches show up too.
  if (svc.ctx.analytics) runtime::track_event(*svc.ctx.analytics, "play_clicked", {{"kind", "mod"}}, clock);
  PreparedModRun out;
  auto held = guard_launch(svc, generation_id);
  if (!held) return fail(std::move(held).error());
  out.reservation = std::move(*held);
  auto limit = settle_instance(svc, generation_id, out);
  if (!limit) return fail(std::move(limit).error());

  // Set only once the instance is settled, so a refused launch does not leave Launching behind.
  // Later status changes come from prepare_game through the callback below.
  set_status(svc, out.instance.id, run::InstanceStatus::Launching);
  launch::GameToPrepare game;
  game.mc_version = out.instance.mc_version;
  out.natives_dir = instance::instance_game_dir(out.instance.instance_dir) / "natives";
  game.natives_dir = out.natives_dir;
  game.download_limit = *limit;
  const std::string id = out.instance.id;
  auto prepared = launch::prepare_game(svc.ctx, game, launch::PrepareTexts{},
                                       [&](run::InstanceStatus status) { set_status(svc, id, status); });
  if (!prepared) return fail(std::move(prepared).error());
  out.game = std::move(*prepared);

  // Created fresh for each run and then shared: the test server and the client write to the same
  // tail, and the supervisor receives it too.
  out.tail = log::new_log_tail();
  out.friendly_code = log::new_friendly_code_slot();
  // A clock before 1970 gives a negative value, which would wrap to a huge unsigned number; -5
  // becomes 0 instead.
  out.run_started_at = static_cast<std::uint64_t>(std::max<std::int64_t>(0, clock.unix_seconds()));
  return out;
}

}  // namespace torv::testrun
