#pragma once
// Catalogue search for mods that fit a game version and a loader: a pass-through with a fixed
// filter, the hits handed back unchanged.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/mods/client.hpp"

namespace torv::mods {

inline constexpr std::uint8_t DEFAULT_SEARCH_LIMIT = 24;

// [["project_type:mod"],["versions:<trimmed version>"],["categories:<loader>"]].
Result<std::vector<std::vector<std::string>>> build_modrinth_facets(std::string_view mc_version,
                                                                    std::string_view loader);
// The whole search URL under `base` (the API root): query and index "relevance" for a
// non-blank query, else index "downloads"; then facets and the limit clamped to 1..100.
Result<std::string> build_modrinth_search_url(std::string_view base, std::string_view query,
                                              std::string_view mc_version, std::string_view loader, std::uint8_t limit);
Result<std::vector<SearchHit>> search_modrinth(const ModrinthApi& api, std::string_view query,
                                               std::string_view mc_version, std::string_view loader,
                                               std::uint8_t limit);

}  // namespace torv::mods
