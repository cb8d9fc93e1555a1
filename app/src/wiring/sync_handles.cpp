#include "app/src/wiring/sync_handles.hpp"

#include "app/src/wiring/handles.hpp"
#include "core/state/db.hpp"
#include "core/sync/device.hpp"
#include "core/sync/engine.hpp"
#include "core/sync/local.hpp"

namespace torv::app {

namespace {

template <class T>
std::expected<T, std::string> text_of(Result<T> r) {
  if (!r) return std::unexpected(r.error().display());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace

std::expected<std::vector<sync::CloudWorldEntry>, std::string> list_cloud_worlds(AppState& s) {
  auto token = require_quillory_token(s);
  if (!token) return std::unexpected(token.error());
  return text_of(sync::list_cloud_worlds(platform_context(s), *token));
}

std::expected<sync::LeaseOutcome, std::string> world_lease(AppState& s, LeaseAction action,
                                                           const std::string& world_id) {
  auto token = require_quillory_token(s);
  if (!token) return std::unexpected(token.error());
  auto me = sync::load_sync_device_identity(*s.db);
  if (!me) return std::unexpected(me.error().display());
  auto services = sync_services(s);
  if (action == LeaseAction::Acquire)
    return text_of(sync::acquire_and_store_lease(services, world_id, me->id, me->label, *token));
  return text_of(sync::take_over_and_store_lease(services, world_id, me->id, me->label, *token));
}

std::expected<void, std::string> release_world_lease(AppState& s, const std::string& world_id) {
  auto token = require_quillory_token(s);
  if (!token) return std::unexpected(token.error());
  auto me = sync::load_sync_device_identity(*s.db);
  if (!me) return std::unexpected(me.error().display());
  auto services = sync_services(s);
  auto released = sync::release_and_clear_lease(services, world_id, me->id, *token);
  if (!released) return std::unexpected(released.error().display());
  return {};
}

std::expected<std::optional<std::int32_t>, std::string> sync_world_now(AppState& s, const std::string& instance_id,
                                                                       const std::string& world_id) {
  auto token = require_quillory_token(s);
  if (!token) return std::unexpected(token.error());
  struct Found {
    instance::InstanceRecord inst;
    sync::WorldRow world;
    sync::DeviceIdentity me;
  };
  // One hold of the lock for every lookup; "World not found locally" is a text of its own.
  auto found = s.db->with([&](state::Connection& c) -> std::expected<Found, std::string> {
    auto inst = sync::find_instance_or_not_found(c, instance_id);
    if (!inst) return std::unexpected(inst.error().display());
    auto world = sync::get_world_row(c, world_id);
    if (!world) return std::unexpected(world.error().display());
    if (!*world) return std::unexpected(std::string(sync::kWorldNotFoundLocally));
    auto me = sync::read_sync_device_identity(c);
    if (!me) return std::unexpected(me.error().display());
    return Found{std::move(*inst), std::move(**world), std::move(*me)};
  });
  if (!found) return std::unexpected(found.error());
  auto services = sync_services(s);
  return text_of(sync::push_world(services, *token, found->inst, found->world, found->me.id, found->me.label,
                                  sync::make_world_sync_progress_emitter(*s.events)));
}

std::expected<void, std::string> pull_cloud_world(AppState& s, const sync::PullCloudWorldArgs& args) {
  auto token = require_quillory_token(s);
  if (!token) return std::unexpected(token.error());
  auto inst =
      s.db->with([&](state::Connection& c) { return sync::find_instance_or_not_found(c, args.target_instance_id); });
  if (!inst) return std::unexpected(inst.error().display());
  auto services = sync_services(s);
  return text_of(
      sync::pull_world(services, *token, args.world_id, *inst, sync::make_world_sync_progress_emitter(*s.events)));
}

}  // namespace torv::app
