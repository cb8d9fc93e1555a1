#include "app/src/mod_run.hpp"

#include "app/src/handles.hpp"

namespace torv::app {

launch::ModRunServices mod_run_services(AppState& s, std::shared_ptr<AppState> owner) {
  AppState* raw = &s;
  return launch::ModRunServices{
      .ctx = launch_context(s, std::move(owner)),
      .platform = platform_context(s),
      .platform_token = [raw] { return require_quillory_token(*raw); },
      .sync_worlds = [raw](const instance::InstanceRecord& inst) { return sync_worlds_before_launch(*raw, inst); },
      .artifact_locks = s.artifact_locks,
  };
}

}  // namespace torv::app
