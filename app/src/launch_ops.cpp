/*
 * Fills a launch context from the shared application state and starts the profile launch with it.
 * One entry point runs in the calling task; the other wraps the same call in a task of its own and
 * waits on a future for its result.
 */
#include "app/src/launch_ops.hpp"

#include <future>
#include <thread>

#include "core/net/hosts.hpp"
#include "core/state/db.hpp"

namespace torv::app {

launch::PipelineContext launch_context(AppState& s, std::shared_ptr<AppState> owner) {
  // A state built without a window (tools, some tests) has no sink: its events go nowhere.
  static runtime::NullEventSink no_window;
  launch::PipelineContext ctx;
  ctx.reporter = launch::Reporter{s.events ? s.events : &no_window, s.crash_reporter.get()};
  ctx.db = s.db;
  ctx.secrets = s.secrets.get();
  ctx.http = &s.http;
  ctx.hosts = &s.hosts;
  ctx.data_dir = s.data_dir;
  ctx.runs = s.runs;
  ctx.analytics = s.analytics_tx;
  ctx.live = s.log_tx;
  ctx.clock = s.clock;
  ctx.preflight = preflight::PreflightOptions::for_hosts(s.hosts);
  // The context also holds bare addresses inside the state, such as its HTTP client and hosts.
  // With a null owner nothing here keeps the state alive, so the caller must.
  ctx.keep_alive = std::move(owner);
  return ctx;
}

std::expected<std::string, std::string> play_profile(AppState& s, const launch::PlayRequest& request,
                                                     std::shared_ptr<AppState> owner) {
  return launch::play_profile(launch_context(s, std::move(owner)), request);
}

std::expected<std::string, std::string> play_profile_detached(std::shared_ptr<AppState> s,
                                                              launch::PlayRequest request) {
  using Outcome = std::expected<std::string, std::string>;
  // A promise can only be moved; sharing it lets the closure that carries it be copied.
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto outcome = promise->get_future();
  auto run = [s, request = std::move(request), promise] { promise->set_value(play_profile(*s, request, s)); };
  if (s->rt)
    s->rt->spawn(std::move(run));
  else
    std::thread(std::move(run)).detach();
  return outcome.get();
}

}  // namespace torv::app
