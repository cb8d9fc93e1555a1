/*
 * Turns a search text, a game version and a loader into one Modrinth search request and returns
 * the hits of its answer. search_modrinth takes the URL from build_modrinth_search_url, fetches it
 * and reads the body; the first step that fails ends the search with its error. The URL's filter
 * comes from build_modrinth_facets, is written as JSON text and then form-encoded with the other
 * parameters.
 */
#include "core/mods/search.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/json/write.hpp"
#include "core/net/form.hpp"
#include "core/util/utf8.hpp"

namespace torv::mods {

namespace {
constexpr const char* kEncodeFacets = "Encode Modrinth facets: {}";
constexpr const char* kSearchUrl = "Modrinth search URL: {}";
}  // namespace

Result<std::vector<std::vector<std::string>>> build_modrinth_facets(std::string_view mc_version,
                                                                    std::string_view loader) {
  TORV_TRY(auto name, modrinth_loader(loader));
  // Modrinth joins the outer entries with AND and the texts inside one entry with OR, so a hit
  // must match all three.
  return std::vector<std::vector<std::string>>{
      {"project_type:mod"}, {"versions:" + std::string(util::trim_unicode(mc_version))}, {"categories:" + name}};
}

Result<std::string> build_modrinth_search_url(std::string_view base, std::string_view query,
                                              std::string_view mc_version, std::string_view loader,
                                              std::uint8_t limit) {
  TORV_TRY(auto facets, build_modrinth_facets(mc_version, loader));
  std::string facets_json;
  try {
    facets_json = json::Json(facets).dump();
  } catch (const std::exception& e) {
    return fail(CoreError::download(fmt::format(kEncodeFacets, e.what())));
  }
  // A limit of 0 becomes 1, 24 stays and 200 becomes 100.
  unsigned clamped = std::clamp<unsigned>(limit, 1, 100);
  std::string url = std::string(base) + "/search";
  // Checked before the query string is added, so an error here comes from `base`.
  if (auto err = net::url_parse_error(url)) return fail(CoreError::http(fmt::format(kSearchUrl, *err)));
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string_view text = util::trim_unicode(query);
  if (!text.empty()) {
    pairs.emplace_back("query", std::string(text));
    pairs.emplace_back("index", "relevance");
  } else {
    pairs.emplace_back("index", "downloads");
  }
  pairs.emplace_back("facets", std::move(facets_json));
  pairs.emplace_back("limit", std::to_string(clamped));
  return url + "?" + net::form_urlencode(pairs);
}

Result<std::vector<SearchHit>> search_modrinth(const ModrinthApi& api, std::string_view query,
                                               std::string_view mc_version, std::string_view loader,
                                               std::uint8_t limit) {
  TORV_TRY(auto url, build_modrinth_search_url(api.base, query, mc_version, loader, limit));
  TORV_TRY(auto body, modrinth_fetch(api, url, kSearchOp));
  TORV_TRY(auto response, modrinth_read<SearchResponse>(body, kSearchOp));
  // `hits` is a member, not a local variable, so without the move the vector would be copied.
  return std::move(response.hits);
}

}  // namespace torv::mods
