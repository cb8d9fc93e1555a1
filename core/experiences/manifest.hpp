#pragma once
// The experience manifest: one revision of an experience (game version, loader, and the exact
// files to install with their digests, sizes and addresses). The platform wraps it in an
// envelope; a web site serves it bare. Both are read by the same strict rules; content rules
// (supported loaders, safe paths, https addresses) belong to the installers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/read.hpp"

namespace torv::experiences {

enum class EnvRequirement : std::uint8_t { Required, Optional, Unsupported };

// The three names as written; a one-key object {"<name>": null} is read as the name too.
Result<EnvRequirement> torv_json_read(const EnvRequirement*, const json::Value& v);

struct ManifestMinecraft {
  std::string version;
  std::string loader;
};

struct ManifestMod {
  std::string project_id;
  std::string slug;
  std::string title;
  std::string author;
  std::optional<std::string> icon_url;
  std::string lane;
  std::string reason;
  bool is_dependency = false;
  std::vector<std::string> required_by;
  std::string version_id;
  std::string version_number;
  std::string file_name;
};

struct FileHashes {
  std::string sha1;
  std::string sha512;
};

struct FileEnv {
  EnvRequirement client = EnvRequirement::Required;
  EnvRequirement server = EnvRequirement::Required;
};

struct ManifestFile {
  std::string path;
  FileHashes hashes;
  FileEnv env;
  std::vector<std::string> downloads;
  std::uint64_t file_size = 0;
};

struct ExperienceManifest {
  std::uint32_t format_version = 0;
  std::string experience_id;
  std::string revision_id;
  std::string name;
  std::string summary;
  ManifestMinecraft minecraft;
  std::optional<std::string> world_seed;
  std::vector<ManifestMod> mods;
  std::vector<ManifestFile> files;
};

struct ExperienceManifestResponse {
  ExperienceManifest manifest;
};

inline auto torv_json_describe(const ManifestMinecraft*) {
  using M = ManifestMinecraft;
  return json::record<M>("ManifestMinecraft", json::field("version", &M::version), json::field("loader", &M::loader));
}

inline auto torv_json_describe(const ManifestMod*) {
  using M = ManifestMod;
  return json::record<M>("ManifestMod", json::field("projectId", &M::project_id), json::field("slug", &M::slug),
                         json::field("title", &M::title), json::field("author", &M::author),
                         json::field("iconUrl", &M::icon_url), json::field("lane", &M::lane),
                         json::field("reason", &M::reason), json::field("isDependency", &M::is_dependency),
                         json::field("requiredBy", &M::required_by), json::field("versionId", &M::version_id),
                         json::field("versionNumber", &M::version_number), json::field("fileName", &M::file_name));
}

inline auto torv_json_describe(const FileHashes*) {
  using M = FileHashes;
  return json::record<M>("FileHashes", json::field("sha1", &M::sha1), json::field("sha512", &M::sha512));
}

inline auto torv_json_describe(const FileEnv*) {
  using M = FileEnv;
  return json::record<M>("FileEnv", json::field("client", &M::client), json::field("server", &M::server));
}

inline auto torv_json_describe(const ManifestFile*) {
  using M = ManifestFile;
  return json::record<M>("ManifestFile", json::field("path", &M::path), json::field("hashes", &M::hashes),
                         json::field("env", &M::env), json::field("downloads", &M::downloads),
                         json::field("fileSize", &M::file_size));
}

inline auto torv_json_describe(const ExperienceManifest*) {
  using M = ExperienceManifest;
  return json::record<M>("ExperienceManifest", json::field("formatVersion", &M::format_version),
                         json::field("experienceId", &M::experience_id), json::field("revisionId", &M::revision_id),
                         json::field("name", &M::name), json::field("summary", &M::summary),
                         json::field("minecraft", &M::minecraft), json::field("worldSeed", &M::world_seed),
                         json::field("mods", &M::mods), json::field("files", &M::files));
}

inline auto torv_json_describe(const ExperienceManifestResponse*) {
  using M = ExperienceManifestResponse;
  return json::record<M>("ExperienceManifestResponse", json::field("manifest", &M::manifest));
}

// Manifests nest a few levels; anything read is bounded at 127 levels, while members nobody
// reads may nest as deep as they like (they are skipped without recursion).
inline constexpr json::ParseOptions kManifestParseOptions{127, false};

// A whole document (a web manifest body as received).
json::ReadResult<ExperienceManifest> parse_experience_manifest(std::string_view bytes);
// A platform answer: {"manifest": <document>, ...}.
json::ReadResult<ExperienceManifestResponse> parse_experience_manifest_response(std::string_view bytes);

}  // namespace torv::experiences
