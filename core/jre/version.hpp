#pragma once
// Which Java a game version needs, and which Java a `java -version` run reports.

#include <cstdint>
#include <optional>
#include <string_view>

namespace torv::jre {

// The Java major a Minecraft version needs: 25, 21, 17 or 8. Never fails; unreadable parts
// count as 0.
std::uint32_t required_java_major(std::string_view minecraft_version);

// The major version in the text a `java -version` run printed ("21.0.3" -> 21,
// "1.8.0_392" -> 8), or none.
std::optional<std::uint32_t> parse_java_version_output(std::string_view output);

}  // namespace torv::jre
