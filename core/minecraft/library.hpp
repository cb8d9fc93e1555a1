#pragma once
// Library entries of version documents and installed loader profiles, and their artifacts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/read.hpp"
#include "core/minecraft/rules.hpp"

namespace torv::minecraft {

// One downloadable jar of a library.
struct LibraryArtifact {
  std::string path;  // relative to cache/libraries, forward slashes
  std::string url;
  std::string sha1;
  std::uint64_t size = 0;
  bool operator==(const LibraryArtifact&) const = default;
};
inline auto torv_json_describe(const LibraryArtifact*) {
  return json::record<LibraryArtifact>(
      "LibraryArtifact", json::field("path", &LibraryArtifact::path), json::field("url", &LibraryArtifact::url),
      json::field("sha1", &LibraryArtifact::sha1), json::field("size", &LibraryArtifact::size));
}

// The lighter artifact of a NeoForge profile library.
struct NeoForgeArtifact {
  std::string path;
  std::string url;
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
  bool operator==(const NeoForgeArtifact&) const = default;
};
inline auto torv_json_describe(const NeoForgeArtifact*) {
  return json::record<NeoForgeArtifact>("NeoForgeArtifact", json::field("path", &NeoForgeArtifact::path),
                                        json::field("url", &NeoForgeArtifact::url),
                                        json::field("sha1", &NeoForgeArtifact::sha1, json::kInArray),
                                        json::field("size", &NeoForgeArtifact::size, json::kInArray));
}

struct NeoForgeLibDownloads {
  std::optional<NeoForgeArtifact> artifact;
};
inline auto torv_json_describe(const NeoForgeLibDownloads*) {
  return json::record<NeoForgeLibDownloads>("NeoForgeLibDownloads",
                                            json::field("artifact", &NeoForgeLibDownloads::artifact, json::kInArray));
}

struct LibraryDownloads {
  std::optional<LibraryArtifact> artifact;
  std::unordered_map<std::string, LibraryArtifact> classifiers;
};
inline auto torv_json_describe(const LibraryDownloads*) {
  return json::record<LibraryDownloads>("LibraryDownloads",
                                        json::field("artifact", &LibraryDownloads::artifact, json::kInArray),
                                        json::field("classifiers", &LibraryDownloads::classifiers, json::kDefault));
}

struct LibraryExtract {
  std::vector<std::string> exclude;  // entry-name prefixes skipped when unpacking natives
};
inline auto torv_json_describe(const LibraryExtract*) {
  return json::record<LibraryExtract>("LibraryExtract",
                                      json::field("exclude", &LibraryExtract::exclude, json::kDefault));
}

struct Library {
  std::string name;
  std::optional<LibraryDownloads> downloads;
  // Absent and empty are different: no rules allows, an empty list refuses.
  std::optional<std::vector<Rule>> rules;
  std::optional<std::unordered_map<std::string, std::string>> natives;  // os name -> classifier
  std::optional<LibraryExtract> extract;
};
inline auto torv_json_describe(const Library*) {
  return json::record<Library>(
      "Library", json::field("name", &Library::name), json::field("downloads", &Library::downloads, json::kDefault),
      json::field("rules", &Library::rules, json::kDefault), json::field("natives", &Library::natives, json::kDefault),
      json::field("extract", &Library::extract, json::kDefault));
}

// Whether the library applies on `os`: yes without rules, no with an empty rule list, else the
// verdict of its rules.
bool library_allowed(const Library& library, std::string_view os = kHostOs);

}  // namespace torv::minecraft
