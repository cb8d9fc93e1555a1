#include "app/src/mod_run.hpp"

#include "app/src/handles.hpp"

namespace torv::app {

launch::ModRunServices mod_run_services(AppState& s, std::shared_ptr<AppState> owner) {
  launch::ModRunServices svc;
  svc.ctx = launch_context(s, std::move(owner));
  svc.platform = platform_context(s);
  AppState* raw = &s;
  svc.platform_token = [raw] { return require_quillory_token(*raw); };
  svc.sync_worlds = [raw](const instance::InstanceRecord& inst) { return sync_worlds_before_launch(*raw, inst); };
  svc.artifact_locks = s.artifact_locks;
  return svc;
}

}  // namespace torv::app
