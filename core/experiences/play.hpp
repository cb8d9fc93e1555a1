#pragma once
// Playing an installed experience: its profile goes through the shared launch steps (account,
// Java, preflight, game files, loader, start) with the experience's own wording, and the game is
// watched until it ends. The answer is the profile id, as soon as the game runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/launch/pipeline.hpp"

namespace torv::experiences {

inline constexpr std::string_view kSessionAddressEmpty = "Session address is empty";
inline constexpr std::string_view kSessionAddressNoHost = "Session address is missing a host";
inline constexpr std::string_view kNotInstalled = "Install this experience before playing it.";
inline constexpr std::string_view kWorldRunning = "This world is already running. Stop it first.";
inline constexpr std::string_view kWorldStopping =
    "This world is still shutting down. Wait a moment before launching it again.";
inline constexpr std::string_view kCreateExperienceGameDir = "Create experience game directory: {}";
inline constexpr std::string_view kLoaderNotPlayable = "Experiences don't support the {} loader";
inline constexpr std::string_view kExperienceRemediation =
    "Check the launch log for the first Java or OpenGL error, then try launching again.";

inline constexpr std::uint16_t kDefaultServerPort = 25565;

struct SessionAddress {
  std::string host;
  std::uint16_t port = kDefaultServerPort;
  bool operator==(const SessionAddress&) const = default;
};

// "host" or "host:port", split at the last colon; a port that is not a number of 0..65535
// (one leading "+" allowed) means the default port.
Result<SessionAddress> parse_session_address(std::string_view text);

struct PlayExperienceRequest {
  std::string experience_id;
  std::optional<std::string> session_address;
};

// The profile id once the game runs, or the failure (reported to the window already,
// except a refused session address).
Result<std::string> play_experience(const launch::PipelineContext& ctx, const PlayExperienceRequest& request);

}  // namespace torv::experiences
