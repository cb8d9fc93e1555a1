#pragma once
// Which Java a game version needs, which Java a `java -version` run reports, and how a runtime
// is run to ask it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/process/process.hpp"

namespace torv::jre {

// The Java major a Minecraft version needs: 25, 21, 17 or 8. Never fails; unreadable parts
// count as 0.
std::uint32_t required_java_major(std::string_view minecraft_version);

// The major version in the text a `java -version` run printed ("21.0.3" -> 21,
// "1.8.0_392" -> 8), or none.
std::optional<std::uint32_t> parse_java_version_output(std::string_view output);

// Removed from the environment of the game (unless its profile sets it again), of every
// `-version` check and of the loader installers: an option the player's shell hands down could
// refuse a runtime in a check, or stop an installer, where the game itself runs without it.
inline constexpr std::string_view kJavaOptionsVar = "_JAVA_OPTIONS";

// The environment this program gives every Java runtime it runs: its own, kJavaOptionsVar removed.
process::Environment java_environment();

// process::run_capture for a Java runtime, in java_environment(), so that a check answers for
// the runtime the game will meet.
Result<process::RunOutput> run_java(const std::string& java, const std::vector<std::string>& args,
                                    std::chrono::milliseconds timeout);

}  // namespace torv::jre
