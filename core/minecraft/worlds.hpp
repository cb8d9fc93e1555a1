#pragma once
// A game directory's single-player worlds: the folders of `saves` that hold a level.dat, their
// level names and last-played times. Nothing here writes anything.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/read.hpp"

namespace torv::minecraft {

inline constexpr const char* kSavesFolderName = "saves";
inline constexpr const char* kLevelDatFileName = "level.dat";
// Largest decompressed level.dat that is read. The level data of a world is a few kilobytes;
// a stream that inflates beyond this is not a level.dat worth reading into memory.
inline constexpr std::size_t kMaxLevelDatBytes = 32 * 1024 * 1024;

struct ProfileWorld {
  std::string folder_name;
  std::string display_name;
  std::optional<std::int64_t> last_played_at;

  bool operator==(const ProfileWorld&) const = default;
};
TORV_JSON_RECORD(ProfileWorld, folder_name, display_name, last_played_at)

// The level name stored in {world_dir}/level.dat (gzip-compressed NBT): the first String tag
// named "LevelName" found by a byte scan of the decompressed data, when it is valid UTF-8.
// Nothing when the file cannot be opened, inflated (or inflates beyond `max_bytes`) or has no
// readable name. Never fails.
std::optional<std::string> read_level_dat(const std::filesystem::path& world_dir,
                                          std::size_t max_bytes = kMaxLevelDatBytes);

// The worlds of {game_dir}/saves, latest level.dat modification first; worlds without a time
// last; ties keep the listing order. A missing or unreadable folder lists as empty.
std::vector<ProfileWorld> list_worlds(const std::filesystem::path& game_dir);

}  // namespace torv::minecraft
