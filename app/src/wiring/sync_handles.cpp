/*
 * Carries out the cloud-world commands: listing, taking and releasing leases, pushing and pulling.
 * A missing sign-in ends each command before it touches the database or the platform for its own
 * work. Local lookups run inside short holds of the database lock and copy out what they find, so
 * the transfers that follow do not run under it. Push and pull report their progress through the
 * state's event sink as well as returning a result.
 */
#include "app/src/wiring/sync_handles.hpp"

#include "app/src/wiring/services.hpp"
#include "core/state/db.hpp"
#include "core/sync/device.hpp"
#include "core/sync/engine.hpp"
#include "core/sync/local.hpp"
#include "core/sync/progress.hpp"
#include "core/sync/pull.hpp"

namespace torv::app {

Result<std::vector<sync::CloudWorldEntry>> list_cloud_worlds(AppState& s) {
  TORV_TRY(const std::string token, require_quillory_token(s));
  return sync::list_cloud_worlds(platform_context(s), token);
}

Result<sync::LeaseOutcome> world_lease(AppState& s, LeaseAction action, const std::string& world_id) {
  TORV_TRY(const std::string token, require_quillory_token(s));
  TORV_TRY(const auto me, sync::load_sync_device_identity(*s.db));
  auto services = sync_services(s);
  // Acquire is the only action tested for, so a value added to `LeaseAction` would fall through to
  // the takeover below until it gets a branch of its own.
  if (action == LeaseAction::Acquire) return sync::acquire_and_store_lease(services, world_id, me.id, me.label, token);
  return sync::take_over_and_store_lease(services, world_id, me.id, me.label, token);
}

Result<void> release_world_lease(AppState& s, const std::string& world_id) {
  TORV_TRY(const std::string token, require_quillory_token(s));
  TORV_TRY(const auto me, sync::load_sync_device_identity(*s.db));
  auto services = sync_services(s);
  // An error from the release is returned to the caller; on success its value, if it has one, is
  // dropped.
  TORV_TRY_VOID(sync::release_and_clear_lease(services, world_id, me.id, token));
  return {};
}

Result<std::optional<std::int32_t>> sync_world_now(AppState& s, const std::string& instance_id,
                                                   const std::string& world_id) {
  TORV_TRY(const std::string token, require_quillory_token(s));
  struct Found {
    instance::InstanceRecord inst;
    sync::WorldRow world;
    sync::DeviceIdentity me;
  };
  // One hold of the lock for every lookup; "World not found locally" is a text of its own.
  auto found = s.db->with([&](state::Connection& c) -> Result<Found> {
    auto inst = sync::find_instance_or_not_found(c, instance_id);
    if (!inst) return fail(std::move(inst).error());
    auto world = sync::get_world_row(c, world_id);
    // Two levels are checked: the outer result fails when the query itself fails, while the inner
    // optional is empty when the query worked but no row has this id. Only the second becomes the
    // not-found error.
    if (!world) return fail(std::move(world).error());
    if (!*world) return fail(CoreError::not_found(sync::kWorldNotFoundLocally));
    auto me = sync::read_sync_device_identity(c);
    if (!me) return fail(std::move(me).error());
    // The records are moved out of the callback, so the push below works on its own copies after
    // the lock has been let go.
    return Found{std::move(*inst), std::move(**world), std::move(*me)};
  });
  if (!found) return fail(std::move(found).error());
  auto services = sync_services(s);
  const auto progress = sync::make_world_sync_progress_emitter(*s.events);
  auto pushed = sync::push_world(services, token, found->inst, found->world, found->me.id, found->me.label, progress);
  // A failed push is both reported to progress listeners and returned. Failures before this point,
  // such as a missing token or row, are only returned, since no progress has begun.
  if (!pushed) sync::report_sync_failure(progress, found->world.id, pushed.error());
  return pushed;
}

Result<void> pull_cloud_world(AppState& s, const sync::PullCloudWorldArgs& args) {
  TORV_TRY(const std::string token, require_quillory_token(s));
  // The lock covers just this lookup and is released before the pull starts.
  auto inst =
      s.db->with([&](state::Connection& c) { return sync::find_instance_or_not_found(c, args.target_instance_id); });
  if (!inst) return fail(std::move(inst).error());
  auto services = sync_services(s);
  // A copy played here and not pushed (a push refused because another device was ahead) is kept
  // beside the cloud's, as before a launch, never deleted.
  return sync::pull_world_keeping_changes(services, token, args.world_id, *inst,
                                          sync::make_world_sync_progress_emitter(*s.events));
}

}  // namespace torv::app
