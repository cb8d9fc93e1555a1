/*
 * Moves the telemetry queue's receiving end out of the state into one spawned task, which runs the
 * upload loop on it.
 */
#include "app/src/analytics.hpp"

#include "app/src/app_state.hpp"
#include "core/auth/quillory.hpp"
#include "core/state/db.hpp"

namespace torv::app {

void spawn_analytics_task(const std::shared_ptr<AppState>& state, analytics::LoopOptions options) {
  std::shared_ptr<runtime::AnalyticsReceiver> rx = state->telemetry.receiver->take();
  if (!rx || !state->rt) return;
  // The closure shares ownership of the state, so the database the target refers to outlives the
  // loop.
  state->rt->spawn([state, rx, options = std::move(options)]() mutable {
    auto bearer = [state](state::Connection& c) {
      return auth::stored_fresh_quillory_token(c, *state->secrets, *state->clock);
    };
    analytics::UploadTarget target{*state->db, state->http, bearer, state->api_base_url, state->telemetry.context};
    analytics::run_analytics_loop(target, *rx, std::move(options));
  });
}

}  // namespace torv::app
