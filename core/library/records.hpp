#pragma once
// Mod library and iteration records: the platform's mod, the window's iteration arguments and the
// iteration request body. Field order is the JSON order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/read.hpp"
#include "core/log/crash_summary.hpp"

namespace torv::library {

using log::CrashSummaryDto;

struct ApplyIterationArgs {
  std::string iteration_id;
};
TORV_JSON_RECORD(ApplyIterationArgs, iteration_id)

struct RequestIterationArgs {
  std::string instance_id;
  std::string generation_id;
  std::int32_t prior_version = 0;
  std::optional<std::string> mod_side;
  std::string log_tail;
  std::optional<std::string> user_note;
  std::optional<CrashSummaryDto> crash_summary;
};
TORV_JSON_RECORD(RequestIterationArgs, instance_id, generation_id, prior_version, mod_side, log_tail, user_note,
                 crash_summary)

struct TorvMod {
  std::string generation_id;
  std::string mod_name;
  std::optional<std::string> mod_id;
  std::string game;
  std::string platform;
  std::string game_version;
  std::optional<std::string> mod_side;
  std::int32_t latest_version = 0;
  std::string status;
  std::string created_at;
  std::string updated_at;
};
TORV_JSON_RECORD(TorvMod, generation_id, mod_name, mod_id, game, platform, game_version, mod_side, latest_version,
                 status, created_at, updated_at)

struct ApplyIterationResult {
  std::string instance_id;
  std::string generation_id;
  std::int32_t new_version = 0;
  std::string jar_path;
};
TORV_JSON_RECORD(ApplyIterationResult, instance_id, generation_id, new_version, jar_path)

struct IterateRequest {
  std::int32_t prior_version = 0;
  std::string error_logs;
  std::optional<std::string> user_note;
  std::optional<CrashSummaryDto> crash_summary;
  std::optional<std::string> mod_side;
};
[[maybe_unused]] inline auto torv_json_describe(const IterateRequest*) {
  using R = IterateRequest;
  using namespace torv::json;
  return record<R>("IterateRequest", field("prior_version", &R::prior_version), field("error_logs", &R::error_logs),
                   field("user_note", &R::user_note, kSkipIfNone),
                   field("crash_summary", &R::crash_summary, kSkipIfNone),
                   field("mod_side", &R::mod_side, kSkipIfNone));
}

// The platform's answer to an iterate request.
struct IterateResponse {
  std::string generation_id;
  std::string iteration_id;
  std::int32_t iteration_number = 0;
  std::int32_t expected_version = 0;
  std::optional<std::string> job_run_id;
};
TORV_JSON_RECORD(IterateResponse, generation_id, iteration_id, iteration_number, expected_version, job_run_id)

// The local API's answer to a new iteration.
struct RequestIterationResponse {
  std::string iteration_id;
};
TORV_JSON_RECORD(RequestIterationResponse, iteration_id)

// The platform's view of one iteration's build. Only ready, failed and error_message are acted
// on, but every required member must be there for the answer to count.
struct IterationStatusResponse {
  std::string id;
  std::string generation_id;
  std::int32_t iteration_number = 0;
  std::optional<std::string> variant_key;
  std::string status;
  std::optional<std::string> error_message;
  std::int32_t expected_version = 0;
  bool ready = false;
  bool failed = false;
  std::string created_at;
  std::string updated_at;
};
TORV_JSON_RECORD(IterationStatusResponse, id, generation_id, iteration_number, variant_key, status, error_message,
                 expected_version, ready, failed, created_at, updated_at)

// Payload of "iteration-status"; status is the text of a library::IterationStatus.
struct IterationStatusEvent {
  std::string iteration_id;
  std::string instance_id;
  std::string generation_id;
  std::string status;
  std::optional<std::string> error_message;
  std::int32_t expected_version = 0;
};
TORV_JSON_RECORD(IterationStatusEvent, iteration_id, instance_id, generation_id, status, error_message,
                 expected_version)

// Query of GET /v1/iterations.
struct ListIterationsQuery {
  std::optional<std::string> instance_id;
};
TORV_JSON_RECORD(ListIterationsQuery, instance_id)

// Where one mod JAR is fetched from, for a limited time.
struct DownloadResponse {
  std::string url;
  std::string file_name;
  std::optional<std::int64_t> file_size;
  std::optional<std::string> sha256;
  std::int64_t expires_in = 0;
};
TORV_JSON_RECORD(DownloadResponse, url, file_name, file_size, sha256, expires_in)

struct ModListResponse {
  std::vector<TorvMod> mods;
  std::int64_t total = 0;
};
TORV_JSON_RECORD(ModListResponse, mods, total)

}  // namespace torv::library
