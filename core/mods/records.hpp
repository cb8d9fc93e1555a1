/*
 * Holds plain data records and, beside each one, the description that maps its members to JSON
 * keys. A describe function takes an unnamed pointer to its record, so the pointer's type alone
 * selects the overload and no object is needed. Records nest: a search response holds hits, and a
 * version holds its files and dependencies, so describing the outer record relies on the
 * descriptions of the inner ones. A version's files have two forms, a full one for versions
 * handled as a whole and a narrow one with fewer keys to go wrong. Nothing here checks values or
 * keeps shared state; callers judge file names, digests and empty lists.
 */
#pragma once
// The catalogue's records as the launcher reads them (read only; search hits are also written
// back for the window and local tools), and a catalogue mod pinned to one version as the
// launcher records it. Field order is the JSON order.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/read.hpp"

namespace torv::mods {

struct ModrinthModRef {
  std::string project_id;
  std::string version_id;
  // Null when the reference carries no digest, so a comparison has to handle that case apart from
  // a mismatch.
  std::optional<std::string> sha512;
  std::optional<std::string> file_name;
};
TORV_JSON_RECORD(ModrinthModRef, project_id, version_id, sha512, file_name)

struct ModrinthProject {
  std::string id;
  std::string slug;
  std::string title;
  std::optional<std::string> icon_url;
};
TORV_JSON_RECORD(ModrinthProject, id, slug, title, icon_url)

struct SearchHit {
  std::string project_id;
  std::string slug;
  std::string title;
  std::string description;
  std::string author;
  std::optional<std::string> icon_url;
  std::int64_t downloads = 0;
  std::int64_t follows = 0;
  std::optional<std::string> latest_version;
  std::vector<std::string> categories;
  std::optional<std::string> client_side;
  std::optional<std::string> server_side;
};
// Written out because the macro takes bare member names and leaves no place to mark single fields
// with kDefault. A new member must be added here as well as in the struct, or it is neither read
// nor written.
inline auto torv_json_describe(const SearchHit*) {
  using json::field;
  using json::kDefault;
  return json::record<SearchHit>(
      "SearchHit", field("project_id", &SearchHit::project_id), field("slug", &SearchHit::slug),
      field("title", &SearchHit::title), field("description", &SearchHit::description),
      field("author", &SearchHit::author), field("icon_url", &SearchHit::icon_url),
      field("downloads", &SearchHit::downloads, kDefault), field("follows", &SearchHit::follows, kDefault),
      field("latest_version", &SearchHit::latest_version), field("categories", &SearchHit::categories, kDefault),
      field("client_side", &SearchHit::client_side), field("server_side", &SearchHit::server_side));
}

struct SearchResponse {
  std::vector<SearchHit> hits;
};
TORV_JSON_RECORD(SearchResponse, hits)

// The digests a file lists; the loader installer checks the jar against sha512 before the game
// loads it.
struct ModrinthFileHashes {
  // Null means this digest was not listed, which differs from a listed digest that fails to match.
  std::optional<std::string> sha512;
  std::optional<std::string> sha1;
};
inline auto torv_json_describe(const ModrinthFileHashes*) {
  return json::record<ModrinthFileHashes>("ModrinthFileHashes",
                                          json::field("sha512", &ModrinthFileHashes::sha512, json::kDefault),
                                          json::field("sha1", &ModrinthFileHashes::sha1, json::kDefault));
}

// A version's file read narrowly (the loader installer's Fabric API fetch): everything but these
// keys is skipped, so a file the full reading refuses for its size still reads here.
struct ModrinthFileLink {
  std::string url;
  std::string filename;
  bool primary = false;
  // Two levels can be empty: the whole object, or one digest inside it. Test both before using a
  // digest.
  std::optional<ModrinthFileHashes> hashes;
};
inline auto torv_json_describe(const ModrinthFileLink*) {
  return json::record<ModrinthFileLink>("ModrinthFileLink", json::field("url", &ModrinthFileLink::url),
                                        json::field("filename", &ModrinthFileLink::filename),
                                        json::field("primary", &ModrinthFileLink::primary),
                                        json::field("hashes", &ModrinthFileLink::hashes, json::kDefault));
}

// A version read for its files only.
struct ModrinthVersionFiles {
  std::vector<ModrinthFileLink> files;
};
TORV_JSON_RECORD(ModrinthVersionFiles, files)

struct ModrinthFile {
  // Keyed by algorithm name, so digests beyond the two named in ModrinthFileHashes are kept too.
  // Look keys up with find: operator[] would insert an empty digest for a missing one.
  std::map<std::string, std::string> hashes;
  std::string url;
  std::string filename;
  bool primary = false;
  // In bytes and unsigned, so a negative number has no representation here. The narrow
  // ModrinthFileLink has no such member, which is why a bad size cannot stop that reading.
  std::uint64_t size = 0;
  std::optional<std::string> file_type;
};
inline auto torv_json_describe(const ModrinthFile*) {
  using json::field;
  return json::record<ModrinthFile>("ModrinthFile", field("hashes", &ModrinthFile::hashes, json::kDefault),
                                    field("url", &ModrinthFile::url), field("filename", &ModrinthFile::filename),
                                    field("primary", &ModrinthFile::primary), field("size", &ModrinthFile::size),
                                    field("file_type", &ModrinthFile::file_type));
}

struct ModrinthDependency {
  // May be null while version_id is set: the project is then known only after that version has
  // been fetched. Code that walks dependencies must handle either id being absent.
  std::optional<std::string> project_id;
  std::optional<std::string> version_id;
  std::optional<std::string> file_name;
  // Kept as text rather than an enum, so a kind the launcher does not know still reads. Installs
  // follow the required ones only.
  std::string dependency_type;
};
inline auto torv_json_describe(const ModrinthDependency*) {
  using json::field;
  return json::record<ModrinthDependency>(
      "ModrinthDependency", field("project_id", &ModrinthDependency::project_id),
      field("version_id", &ModrinthDependency::version_id), field("file_name", &ModrinthDependency::file_name),
      field("dependency_type", &ModrinthDependency::dependency_type, json::kDefault));
}

struct ModrinthVersion {
  std::string id;
  // Ties the version to its project; an install can reuse a project record it already has only
  // when the ids agree.
  std::string project_id;
  std::string version_number;
  std::vector<std::string> game_versions;
  std::string version_type;
  std::vector<std::string> loaders;
  std::string status;
  std::string date_published;
  // Can be empty, so take no first element unchecked; an install needs a runtime JAR from this
  // list.
  std::vector<ModrinthFile> files;
  std::vector<ModrinthDependency> dependencies;
};
inline auto torv_json_describe(const ModrinthVersion*) {
  using json::field;
  using json::kDefault;
  using V = ModrinthVersion;
  // The ids, version number and publication date carry no kDefault, unlike the lists, type and
  // status, whose members start out empty.
  return json::record<V>("ModrinthVersion", field("id", &V::id), field("project_id", &V::project_id),
                         field("version_number", &V::version_number),
                         field("game_versions", &V::game_versions, kDefault),
                         field("version_type", &V::version_type, kDefault), field("loaders", &V::loaders, kDefault),
                         field("status", &V::status, kDefault), field("date_published", &V::date_published),
                         field("files", &V::files, kDefault), field("dependencies", &V::dependencies, kDefault));
}

}  // namespace torv::mods
