/*
 * Bundles what a mod test run needs from the application state, then passes that bundle to the
 * testrun launch, attached or detached.
 */
#include "app/src/wiring/mod_run.hpp"

#include "app/src/wiring/services.hpp"
#include "core/instance/artifact.hpp"
#include "core/sync/after_stop.hpp"
#include "core/testrun/mod_play.hpp"

namespace torv::app {

testrun::ModRunServices mod_run_services(AppState& s, std::shared_ptr<AppState> owner) {
  // The callbacks below capture this plain pointer, which keeps nothing alive; with a null owner,
  // the caller's state must outlive them.
  AppState* raw = &s;
  return testrun::ModRunServices{
      .ctx = launch_context(s, std::move(owner)),
      .platform = platform_context(s),
      .platform_token = [raw] { return require_quillory_token(*raw); },
      .sync_worlds = [raw](const instance::InstanceRecord& inst) { return sync_worlds_before_launch(*raw, inst); },
      .artifact_locks = instance::artifact_locks(s.data_dir),
      .consoles = s.test_runs.consoles,
      .rt = s.rt,
      .sync_after_stop =
          [raw](const instance::InstanceRecord& inst) {
            // Sync services and token are fetched when this callback runs, not when the bundle is
            // built.
            auto services = sync_services(*raw);
            sync::sync_worlds_after_stop(
                services, [raw] { return require_quillory_token(*raw); }, inst);
          },
  };
}

Result<std::string> play_mod(AppState& s, const std::string& generation_id, std::shared_ptr<AppState> owner) {
  return testrun::play_mod(mod_run_services(s, std::move(owner)), generation_id);
}

Result<std::string> play_mod_detached(std::shared_ptr<AppState> s, std::string generation_id) {
  // Bound before the move: argument evaluation order is unspecified, so dereferencing s beside
  // std::move(s) could read an emptied pointer.
  AppState& state = *s;
  return testrun::play_mod_detached(mod_run_services(state, std::move(s)), std::move(generation_id));
}

}  // namespace torv::app
