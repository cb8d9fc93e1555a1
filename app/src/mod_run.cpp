/*
 * Collects the services of a mod test run from the application state and starts the run, in the
 * calling task or in one of its own. The launch context comes from the same function as a profile
 * launch; callbacks add the platform token and the world sync before the launch and after the
 * stop. They go back to the state when called, so it has to outlive the run.
 */
#include "app/src/mod_run.hpp"

#include <future>

#include "app/src/handles.hpp"
#include "core/launch/mod_play.hpp"
#include "core/sync/after_stop.hpp"

namespace torv::app {

launch::ModRunServices mod_run_services(AppState& s, std::shared_ptr<AppState> owner) {
  // The callbacks capture this bare pointer, which keeps nothing alive; the owner moved into the
  // launch context does that.
  AppState* raw = &s;
  return launch::ModRunServices{
      .ctx = launch_context(s, std::move(owner)),
      .platform = platform_context(s),
      .platform_token = [raw] { return require_quillory_token(*raw); },
      .sync_worlds = [raw](const instance::InstanceRecord& inst) { return sync_worlds_before_launch(*raw, inst); },
      .artifact_locks = s.artifact_locks,
      .consoles = s.server_stdins,
      .rt = s.rt,
      .sync_after_stop =
          [raw](const instance::InstanceRecord& inst) {
            auto services = sync_services(*raw);
            sync::sync_worlds_after_stop(
                services, [raw] { return require_quillory_token(*raw); }, inst);
          },
  };
}

std::expected<std::string, std::string> play_mod(AppState& s, const std::string& generation_id,
                                                 std::shared_ptr<AppState> owner) {
  return launch::play_mod(mod_run_services(s, std::move(owner)), generation_id);
}

std::expected<std::string, std::string> play_mod_detached(std::shared_ptr<AppState> s, std::string generation_id) {
  using Outcome = std::expected<std::string, std::string>;
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto outcome = promise->get_future();
  // The captured handle serves twice: the task reaches the state through it, and passes it on as
  // the run's owner.
  auto run = [s, generation_id = std::move(generation_id), promise] {
    promise->set_value(play_mod(*s, generation_id, s));
  };
  // Without a runtime (a state built for a test) the launch runs on the caller's thread, which
  // waits for it all the same.
  if (s->rt)
    s->rt->spawn(std::move(run));
  else
    run();
  return outcome.get();
}

}  // namespace torv::app
