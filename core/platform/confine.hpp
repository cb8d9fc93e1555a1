#pragma once
// Whether a path stays inside a base folder once symbolic links are resolved: the check made
// before the program removes or fills a folder whose path came from stored data.

#include <filesystem>

namespace torv::platform {

// True when `p`, resolved (links followed as far as the path exists), lies strictly below the
// resolved `base` (the base itself does not count).
bool resolves_under(const std::filesystem::path& base, const std::filesystem::path& p);

}  // namespace torv::platform
