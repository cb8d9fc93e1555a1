#include "app/src/analytics.hpp"

#include "app/src/app_state.hpp"

namespace torv::app {

void spawn_analytics_task(const std::shared_ptr<AppState>& state, analytics::LoopOptions options) {
  std::shared_ptr<analytics::AnalyticsReceiver> rx = state->analytics_rx->take();
  if (!rx || !state->rt) return;
  state->rt->spawn([state, rx, options = std::move(options)]() mutable {
    analytics::UploadTarget target{
        *state->db, state->http, *state->secrets, state->api_base_url, state->analytics_context, *state->clock};
    analytics::run_analytics_loop(target, *rx, std::move(options));
  });
}

}  // namespace torv::app
