#pragma once
// The records that recur inside party realtime messages. They are read from what the party
// service sends with the shared strict reader (keys compared exactly, unknown keys skipped,
// a record may also arrive as an array of its fields) and written back for the window with
// every key present, in declaration order, absent values as null.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/read.hpp"

namespace torv::parties::realtime {

// What a deployment contains, in short.
struct ManifestSummary {
  std::optional<std::string> generation_id;
  std::optional<std::string> mod_name;
  std::string mc_version;
  std::string loader;
  std::optional<std::string> loader_version;
  std::optional<std::int64_t> modrinth_mods_count;
  std::optional<std::string> world_id;
  std::optional<std::int64_t> size_bytes;
  bool operator==(const ManifestSummary&) const = default;
};

// One member of the party as the realtime service sees it. Role and ids are passed on as
// received; the service owns their meaning.
struct PresenceMember {
  std::string user_id;
  std::string handle;
  std::string role;
  bool online = false;
  std::optional<std::string> mc_uuid;
  std::optional<std::string> mc_username;
  bool operator==(const PresenceMember&) const = default;
};

struct ChatMessage {
  std::int64_t id = 0;
  std::string user_id;
  std::string handle;
  std::string body;
  std::int64_t sent_at = 0;
  bool operator==(const ChatMessage&) const = default;
};

// One member's state for one deployment ("queued", "syncing", "ready", "failed", or whatever
// else the service sends).
struct ParityDto {
  std::string user_id;
  std::string handle;
  std::string deployment_id;
  std::string status;
  std::optional<std::string> detail;
  std::int64_t updated_at = 0;
  bool operator==(const ParityDto&) const = default;
};

// The party's current deployment as the hello message gives it.
struct CurrentDeploymentDto {
  std::string deployment_id;
  std::int64_t sequence = 0;
  std::string announced_by_user_id;
  ManifestSummary manifest_summary;
  std::int64_t announced_at = 0;
  std::optional<std::int64_t> launch_at_ms;  // the lockstep launch time, Unix milliseconds
  bool operator==(const CurrentDeploymentDto&) const = default;
};

inline auto torv_json_describe(const ManifestSummary*) {
  using S = ManifestSummary;
  using json::field;
  return json::counted(json::record<S>("ManifestSummary", field("generation_id", &S::generation_id),
                                       field("mod_name", &S::mod_name), field("mc_version", &S::mc_version),
                                       field("loader", &S::loader), field("loader_version", &S::loader_version),
                                       field("modrinth_mods_count", &S::modrinth_mods_count),
                                       field("world_id", &S::world_id), field("size_bytes", &S::size_bytes)));
}

inline auto torv_json_describe(const PresenceMember*) {
  using P = PresenceMember;
  using json::field;
  return json::counted(json::record<P>("PresenceMember", field("user_id", &P::user_id), field("handle", &P::handle),
                                       field("role", &P::role), field("online", &P::online),
                                       field("mc_uuid", &P::mc_uuid), field("mc_username", &P::mc_username)));
}

inline auto torv_json_describe(const ChatMessage*) {
  using C = ChatMessage;
  using json::field;
  return json::counted(json::record<C>("ChatMessage", field("id", &C::id), field("user_id", &C::user_id),
                                       field("handle", &C::handle), field("body", &C::body),
                                       field("sent_at", &C::sent_at)));
}

inline auto torv_json_describe(const ParityDto*) {
  using P = ParityDto;
  using json::field;
  return json::counted(json::record<P>("ParityDto", field("user_id", &P::user_id), field("handle", &P::handle),
                                       field("deployment_id", &P::deployment_id), field("status", &P::status),
                                       field("detail", &P::detail), field("updated_at", &P::updated_at)));
}

inline auto torv_json_describe(const CurrentDeploymentDto*) {
  using D = CurrentDeploymentDto;
  using json::field;
  return json::counted(json::record<D>(
      "CurrentDeploymentDto", field("deployment_id", &D::deployment_id), field("sequence", &D::sequence),
      field("announced_by_user_id", &D::announced_by_user_id), field("manifest_summary", &D::manifest_summary),
      field("announced_at", &D::announced_at), field("launch_at_ms", &D::launch_at_ms)));
}

}  // namespace torv::parties::realtime
