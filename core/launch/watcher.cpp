#include "core/launch/watcher.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/profile/store.hpp"
#include "core/state/db.hpp"

namespace torv::launch {

preflight::FriendlyError minecraft_exited_error(const std::string& status_text, std::string_view remediation) {
  preflight::FriendlyError e;
  e.code = kMinecraftExitedCode;
  e.title = kMinecraftExitedTitle;
  e.explanation = kMinecraftExitedExplanation;
  e.remediation = std::string(remediation);
  e.raw = fmt::format(kMinecraftExitedRaw, status_text);
  return e;
}

void watch_profile_run(process::Child child, ProfileRunWatch w) {
  const std::string& id = w.profile_id;
  // Wait for the exit, a stop request, or the entry gone from the registry (taken as a stop).
  std::optional<process::ExitStatus> status;
  bool stopped = false;
  for (;;) {
    if (w.leaving.cancelled()) {
      child.release();
      return;
    }
    if (w.stop.cancelled() || (w.runs && w.handle && !w.runs->holds(id, w.handle))) {
      stopped = true;
      (void)child.kill();  // a failure to kill or to wait is ignored
      break;
    }
    if (auto st = child.try_wait()) {
      status = *st;
      break;
    }
    w.stop.wait_for(w.poll);
  }

  // A stop raises nothing; a non-zero exit (or a death by a signal we did not send) is a crash.
  if (!stopped && status && !status->success()) {
    // The readers may still hold the game's last lines; the failure they name comes first.
    (void)child.wait_output(w.output_drain_limit);
    emit_launch_error(w.reporter, minecraft_exited_error(status->text(), w.style.remediation));
    std::optional<std::string> code = w.slot ? w.slot->get() : std::nullopt;
    if (w.analytics) {
      nlohmann::json props = nlohmann::json::object();
      props["friendly_code"] = code ? nlohmann::json(*code) : nlohmann::json(nullptr);
      props["mode"] = "client";
      runtime::track_event(*w.analytics, kGameCrashedEvent, props, *w.clock);
    }
  }

  // The status is written while the run still holds its entry, so no relaunch can have
  // marked the profile running in between; when the entry is no longer this run's, a later run
  // may own the profile's status and it is left alone. Play time is added on every path.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - w.started);
  const bool ours = !w.runs || !w.handle || w.runs->holds(id, w.handle);
  if (w.db) {
    (void)w.db->with([&](state::Connection& c) -> Result<void> {
      if (ours) (void)profile::set_profile_status(c, id, run::InstanceStatus::Stopped);
      if (w.style.add_play_time) (void)profile::add_profile_play_time(c, id, secs.count());
      return {};
    });
  }
  if (w.runs) {
    if (w.handle)
      w.runs->remove_run(id, w.handle);
    else
      w.runs->remove_run(id);
  }

  // The stopped events go out last, once the status is written and the run has left the
  // registry, so a window that reloads on them sees the profile stopped and free to launch.
  if (w.reporter.events) {
    w.reporter.events->emit(kProfileStoppedEvent, nlohmann::ordered_json{{"profile_id", id}});
    if (w.style.instance_stopped_event)
      w.reporter.events->emit(kInstanceStoppedEvent, nlohmann::ordered_json{{"instance_id", id}});
  }
}

void spawn_profile_run_watcher(runtime::Runtime& rt, process::Child child, ProfileRunWatch watch) {
  // A worker holds only what can be copied: the child goes in through a shared pointer.
  auto owned = std::make_shared<process::Child>(std::move(child));
  rt.spawn_worker("torv-game-watch", [owned, watch = std::move(watch)](const runtime::CancellationToken& leaving) {
    ProfileRunWatch w = watch;
    w.leaving = leaving;
    watch_profile_run(std::move(*owned), std::move(w));
  });
}

}  // namespace torv::launch
