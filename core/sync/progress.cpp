/*
 * Turns transfer reports and launch conflicts into JSON events on the sink; failures pass through
 * the ordinary report function.
 */
#include "core/sync/progress.hpp"

#include "core/json/write.hpp"

namespace torv::sync {

SyncProgressCallback make_world_sync_progress_emitter(runtime::EventSink& events) {
  return [&events](const WorldSyncProgress& p) { events.emit(kWorldSyncProgressEvent, json::to_json(p)); };
}

void report_sync_progress(const SyncProgressCallback& progress, const std::string& world_id, SyncPhase phase,
                          std::uint64_t bytes_done, std::uint64_t bytes_total, std::optional<std::string> message) {
  // Calling an empty std::function would throw std::bad_function_call.
  if (!progress) return;
  progress(WorldSyncProgress{world_id, phase, bytes_done, bytes_total, std::move(message)});
}

void report_sync_failure(const SyncProgressCallback& progress, const std::string& world_id, const CoreError& error) {
  // Both byte counts restart at 0, so a listener cannot read from this report how far the transfer
  // got.
  report_sync_progress(progress, world_id, SyncPhase::Error, 0, 0, error.display());
}

void emit_world_sync_conflict(runtime::EventSink& events, const WorldSyncConflict& conflict) {
  events.emit(kWorldSyncConflictEvent, json::to_json(conflict));
}

}  // namespace torv::sync
