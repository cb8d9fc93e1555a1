#pragma once
// The profile operations behind both doors (IPC commands and local-API routes): the same steps,
// order and texts whichever door calls. Failures are the texts the caller answers with (a core
// error's display text, or the operation's own message without prefix).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/profile/store.hpp"
#include "core/run/registry.hpp"
#include "core/runtime/event_sink.hpp"
#include "core/runtime/runtime.hpp"
#include "core/state/db.hpp"

namespace torv::profile {

inline constexpr const char* kProfilesChangedEvent = "profiles-changed";
inline constexpr const char* kStopBeforeDeleteMessage = "Stop this instance before deleting it.";
inline constexpr const char* kStopBeforeDuplicateMessage = "Stop this instance before duplicating it.";
inline constexpr const char* kCreateInstancesDirMessage = "Create instances directory: {}";
inline constexpr const char* kCreateInstanceDirMessage = "Create instance directory: {}";
inline constexpr const char* kDuplicateInstanceMessage = "Duplicate instance: {}";
inline constexpr const char* kCopyTaskFailedMessage = "Copy instance dir task failed: {}";
inline constexpr const char* kCopyNameFormat = "{} (copy)";

// What the operations use of the application: narrow handles only.
struct ProfileServices {
  state::Database& db;
  run::RunRegistry& runs;
  runtime::EventSink& events;
  std::filesystem::path data_dir;
  // Blocking pool for the file work; null runs it on the caller's thread.
  runtime::Runtime* rt = nullptr;
  // What a duplicate copies beside the game folder (the rows of the profile's catalogue mods);
  // empty: nothing more.
  std::function<Result<void>(state::Connection&, std::string_view source_id, std::string_view new_id,
                             const std::filesystem::path& new_game_dir)>
      copy_extras;

  std::filesystem::path profiles_root() const { return data_dir / "profiles"; }
};

Result<std::vector<Profile>> list_profiles(ProfileServices& s);
Result<Profile> create_profile(ProfileServices& s, std::string_view name, std::string_view mc_version,
                               const std::optional<std::string>& loader,
                               const std::optional<std::string>& loader_version);
Result<void> delete_profile(ProfileServices& s, const std::string& id);
Result<Profile> duplicate_profile(ProfileServices& s, const std::string& id,
                                  const std::optional<std::string>& new_name);
Result<Profile> rename_profile(ProfileServices& s, const std::string& id, std::string_view name);
Result<Profile> update_profile_settings(ProfileServices& s, const std::string& id, const ProfileOverrides& overrides);

// Copies a game directory tree (blocking). Links are followed, so they arrive as real files
// and folders; folders named "natives" and files ending in ".part" are left out; entries that
// are neither files nor folders (dangling links) are skipped. A missing source copies nothing.
// A link back to a folder on the path being copied, or to the target itself, is not entered
// again. Failures are Instance errors "Create {}: {}", "Read {}: {}" or "Copy {}: {}".
Result<void> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace torv::profile
