#pragma once
// The chat app's Rich Presence: one worker of the runtime shows "Building and testing Minecraft mods"
// with the time since it started, retrying while the app is not running and publishing again
// every minute so a restarted app picks the status up.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/analytics/discord_ipc.hpp"
#include "core/runtime/cancel.hpp"
#include "core/runtime/runtime.hpp"

namespace torv::analytics {

inline constexpr const char* kDiscordAppIdVariable = "TORV_DISCORD_APP_ID";
inline constexpr const char* kDiscordBadIdLine =
    "Discord Rich Presence disabled \u2014 TORV_DISCORD_APP_ID must be numeric";

// The application id to use: the variable's value trimmed when it is set and not blank, else
// `builtin`; none when that fails the check (digits only, at most 2^64 - 1).
std::optional<std::string> discord_app_id(const std::optional<std::string>& env_value, const std::string& builtin);

// The activity as the app expects it, with the given start (Unix milliseconds), and its text.
nlohmann::ordered_json discord_activity(std::int64_t start_ms);
std::string discord_activity_json(std::int64_t start_ms);

struct PresenceOptions {
  std::chrono::milliseconds retry{15'000};
  std::chrono::milliseconds refresh{60'000};
  DiscordIpcOptions ipc;
  // Ends the worker when cancelled: the runtime's shutdown (or a test).
  runtime::CancellationToken stop;
};

// The worker's body.
void run_discord_presence(const std::string& app_id, const PresenceOptions& options = {});

// Reads and checks the id and starts the worker on `rt`, which stops it at its shutdown; never
// fails towards the caller.
void start_discord_presence(runtime::Runtime& rt);

}  // namespace torv::analytics
