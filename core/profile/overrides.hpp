#pragma once
// Launch overrides: the range checks of the settings door and the launch view of the stored
// texts (JVM words, environment pairs, heap size).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/profile/store.hpp"

namespace torv::profile {

inline constexpr const char* kMemoryRangeMessage = "Memory must be between 512 MB and 64 GB.";
inline constexpr const char* kWindowRangeMessage = "Window size must be between 240 and 15360 pixels.";
inline constexpr const char* kCustomJavaNotFoundMessage =
    "Custom Java not found at {}. Fix or clear the Java path in this instance's settings.";

inline constexpr std::uint32_t kMinMemoryMb = 512;
inline constexpr std::uint32_t kMaxMemoryMb = 65536;
inline constexpr std::uint32_t kMinWindowPx = 240;
inline constexpr std::uint32_t kMaxWindowPx = 15360;
inline constexpr std::uint32_t kDefaultHeapMb = 4096;

// The first range failure (memory, then width, then height) as its text; none when all pass.
std::optional<std::string> validate_overrides(const ProfileOverrides& o);

struct LaunchOverrides {
  std::vector<std::string> jvm_args;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::uint32_t> window_width;
  std::optional<std::uint32_t> window_height;
  bool fullscreen = false;
};

// One KEY=VALUE line: blank lines, comments (#...), lines without '=' and an empty key give none.
std::optional<std::pair<std::string, std::string>> parse_env_var_line(std::string_view line);
LaunchOverrides profile_launch_overrides(const Profile& p);

// The heap in MiB: the profile's memory_mb, else the setting `allocated_ram_mb` read as an
// unsigned 32-bit number, else 4096.
std::uint32_t heap_size_mb(const Profile& p, const std::optional<std::string>& allocated_ram_setting);
// "-Xmx{m}m" and "-Xms{m/2}m".
std::vector<std::string> heap_jvm_args(std::uint32_t heap_mb);

}  // namespace torv::profile
