#pragma once
// The progress of a push or pull and the conflict raised before a launch, as events.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/runtime/event_sink.hpp"
#include "core/sync/db.hpp"

namespace torv::sync {

inline constexpr const char* kWorldSyncProgressEvent = "world-sync-progress";
inline constexpr const char* kWorldSyncConflictEvent = "world-sync-conflict";

enum class SyncPhase { Zipping, Uploading, Committing, FetchingManifest, Downloading, Unzipping, Complete, Error };
TORV_JSON_ENUM(SyncPhase, {SyncPhase::Zipping, "zipping"}, {SyncPhase::Uploading, "uploading"},
               {SyncPhase::Committing, "committing"}, {SyncPhase::FetchingManifest, "fetching_manifest"},
               {SyncPhase::Downloading, "downloading"}, {SyncPhase::Unzipping, "unzipping"},
               {SyncPhase::Complete, "complete"}, {SyncPhase::Error, "error"})

struct WorldSyncProgress {
  std::string world_id;
  SyncPhase phase = SyncPhase::Zipping;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::optional<std::string> message;
};
TORV_JSON_RECORD(WorldSyncProgress, world_id, phase, bytes_done, bytes_total, message)

struct WorldSyncConflict {
  std::string world_id;
  std::string display_name;
  std::string instance_id;
  LeaseStatus holder;
};
TORV_JSON_RECORD(WorldSyncConflict, world_id, display_name, instance_id, holder)

// Called on the reporting task; may be shared between tasks. Empty: nothing is reported.
using SyncProgressCallback = std::function<void(const WorldSyncProgress&)>;

// Each report becomes a "world-sync-progress" event; the sink must outlive the callback.
SyncProgressCallback make_world_sync_progress_emitter(runtime::EventSink& events);

void report_sync_progress(const SyncProgressCallback& progress, const std::string& world_id, SyncPhase phase,
                          std::uint64_t bytes_done, std::uint64_t bytes_total,
                          std::optional<std::string> message = std::nullopt);

// A push or pull that failed ends its reports with the `error` phase and the failure's text, so a
// window that follows the progress learns that it ended and why (the caller still gets the error).
void report_sync_failure(const SyncProgressCallback& progress, const std::string& world_id, const CoreError& error);

void emit_world_sync_conflict(runtime::EventSink& events, const WorldSyncConflict& conflict);

}  // namespace torv::sync
