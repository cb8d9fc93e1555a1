/*
 * Keeps one activity published from a runtime worker until the runtime stops it.
 * start_discord_presence settles the application id and spawns run_discord_presence, which
 * connects, publishes, and publishes again at each refresh; a failure leads to a pause and a new
 * client. The pauses wait on the stop token, so a shutdown cuts them short, while a connect or
 * publish under way is not given the token and runs to its own end.
 */
#include "core/analytics/discord_presence.hpp"

#include <spdlog/spdlog.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/net/hosts.hpp"
#include "core/util/utf8.hpp"

namespace torv::analytics {

namespace {

// Thread names are limited to 15 bytes by the kernel: "torv-discord-presence" is cut there.
constexpr const char* kWorkerName = "torv-discord-pr";

bool fits_u64_digits(const std::string& id) {
  // Needed because the loop below would accept an empty id.
  if (id.empty()) return false;
  std::uint64_t v = 0;
  for (char c : id) {
    if (c < '0' || c > '9') return false;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as unsigned overflow would wrap unnoticed. After
    // 1844674407370955161 a final digit 5 gives exactly 2^64 - 1 and passes, while a 6 is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  return true;
}

std::int64_t start_time_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

}  // namespace

std::optional<std::string> discord_app_id(const std::optional<std::string>& env_value, const std::string& builtin) {
  std::string id = builtin;
  if (env_value) {
    std::string t(util::trim_unicode(*env_value));
    // Only a blank value falls back to the built-in id: " 123 " becomes "123", but "abc" replaces
    // it and then fails the check, giving none.
    if (!t.empty()) id = std::move(t);
  }
  if (!fits_u64_digits(id)) return std::nullopt;
  return id;
}

nlohmann::ordered_json discord_activity(std::int64_t start_ms) {
  nlohmann::ordered_json a;
  a["name"] = "Torv Launcher";
  a["details"] = "Building and testing Minecraft mods";
  a["timestamps"] = nlohmann::ordered_json{{"start", start_ms}};
  a["type"] = 0;
  a["status_display_type"] = 0;
  return a;
}

std::string discord_activity_json(std::int64_t start_ms) { return discord_activity(start_ms).dump(); }

void run_discord_presence(const std::string& app_id, const PresenceOptions& options) {
  // Taken once, so the elapsed time shown does not restart after a reconnect.
  const nlohmann::ordered_json activity = discord_activity(start_time_ms());
  bool reconnected = false;
  // Sleeps unless asked to stop; false when the worker should end.
  auto pause = [&](std::chrono::milliseconds d) { return !options.stop.wait_for(d); };
  while (!options.stop.cancelled()) {
    DiscordIpcClient client(app_id, options.ipc);
    if (auto c = client.connect(); !c) {
      spdlog::debug("Discord Rich Presence waiting for Discord: {}", c.error().display());
      if (!pause(options.retry)) return;
      continue;
    }
    if (auto s = client.set_activity(activity); !s) {
      spdlog::debug("Could not publish Discord Rich Presence: {}", s.error().display());
      (void)client.close();
      if (!pause(options.retry)) return;
      continue;
    }
    // Logged at info level for the first success only; later reconnects stay quiet.
    if (!reconnected) spdlog::info("Discord Rich Presence connected");
    for (;;) {
      if (!pause(options.refresh)) return;
      if (auto s = client.set_activity(activity); !s) {
        spdlog::debug("Discord Rich Presence disconnected: {}", s.error().display());
        break;
      }
    }
    (void)client.close();
    if (!pause(options.retry)) return;
    reconnected = true;
  }
}

void start_discord_presence(runtime::Runtime& rt) {
  std::optional<std::string> env;
  if (const char* v = std::getenv(kDiscordAppIdVariable)) {
    // A value that is not valid UTF-8 counts as unset, so the built-in id is used.
    if (util::is_valid_utf8(v)) env = std::string(v);
  }
  auto id = discord_app_id(env, net::Hosts::defaults().discord_app_id);
  if (!id) {
    spdlog::warn(kDiscordBadIdLine);
    return;
  }
  try {
    // The id is captured by value because the worker outlives this function.
    rt.spawn_worker(kWorkerName, [id = *id](const runtime::CancellationToken& stop) {
      PresenceOptions options;
      options.stop = stop;
      run_discord_presence(id, options);
    });
  } catch (const std::system_error& e) {
    spdlog::warn("Could not start Discord Rich Presence worker: {}", e.what());
  }
}

}  // namespace torv::analytics
