/*
 * Pushes an instance's local worlds to the cloud one after another, then gives up each lease. The
 * checks run in order: the sync switch, the access token, this device's identity, the world scan;
 * a failure in any of the last three ends the run with a log line. After that, errors concern one
 * world only.
 */
#include "core/sync/after_stop.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/sync/device.hpp"
#include "core/sync/engine.hpp"
#include "core/sync/lease.hpp"
#include "core/sync/progress.hpp"
#include "core/sync/scan.hpp"

namespace torv::sync {
namespace {

// The cloud version as the log line shows it: "Some(3)" or "None".
std::string version_text(const std::optional<std::int32_t>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

}  // namespace

void sync_worlds_after_stop(SyncServices& s, const std::function<Result<std::string>()>& token,
                            const instance::InstanceRecord& inst) {
  if (!s.db.with([](state::Connection& c) { return cloud_sync_enabled(c); })) return;
  // Asked for once, after the switch is checked, and reused for each world in the loop.
  auto access = token();
  if (!access) {
    spdlog::info("{}", kPostStopNotSignedInLog);
    return;
  }
  struct Identity {
    std::string id;
    std::string label;
  };
  auto me = s.db.with([](state::Connection& c) -> Result<Identity> {
    TORV_TRY(std::string id, state::device_id(c));
    // The label is optional and falls back to empty text, whereas a missing device id ends the
    // run.
    auto label = sync_device_label(c);
    return Identity{std::move(id), label ? std::move(*label) : std::string()};
  });
  if (!me) {
    spdlog::warn(kPostStopDeviceIdLog, me.error().display());
    return;
  }
  auto worlds = scan_local_worlds(s.db, inst);
  if (!worlds) {
    spdlog::warn(kPostStopEnumerateLog, worlds.error().display());
    return;
  }
  const auto progress = make_world_sync_progress_emitter(s.events);
  for (const auto& world : *worlds) {
    // Skipped worlds get neither a push nor a lease release.
    if (!world.sync_enabled) continue;
    auto pushed = push_world(s, *access, inst, world, me->id, me->label, progress);
    if (pushed)
      spdlog::info(kPostStopPushedLog, world.display_name, world.id, version_text(*pushed));
    else {
      spdlog::warn(kPostStopPushFailedLog, world.id, pushed.error().display());
      report_sync_failure(progress, world.id, pushed.error());
    }
    // Released whether or not the push went through: the run is over on this device.
    if (auto released = release_and_clear_lease(s, world.id, me->id, *access); !released)
      spdlog::warn(kPostStopReleaseFailedLog, world.id, released.error().display());
  }
}

}  // namespace torv::sync
