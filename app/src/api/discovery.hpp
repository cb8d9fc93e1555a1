#pragma once
// The discovery file api.json in the data directory: it tells local tools where the local HTTP
// API listens and which token it wants.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace torv::app::api {

inline constexpr std::string_view kApiDiscoveryFileName = "api.json";
inline constexpr std::string_view kFailedToWriteApiJson = "Failed to write api.json: {}";
inline constexpr std::string_view kPathNotUtf8 = "path contains invalid UTF-8 characters";

// The content of api.json, in its member order.
struct ApiDiscovery {
  std::uint32_t version = 1;
  std::string base_url;
  std::uint16_t port = 0;
  std::string token;
  std::uint32_t pid = 0;
  std::string data_dir;
};

// Pretty JSON, two-blank indent, no line break after the closing brace.
std::string api_discovery_text(const ApiDiscovery& discovery);
// Creates the data directory when missing and replaces api.json (0600, through a temporary
// file and a rename, so a reader never sees half a file). The error's message is the OS text.
Result<void> write_api_discovery_file(const std::filesystem::path& data_dir, const ApiDiscovery& discovery);

// Removes the api.json of the data directory, if any: after a failed write, a file left from an
// earlier run would send local tools to a port and a token that are no longer this program's.
void remove_api_discovery_file(const std::filesystem::path& data_dir);

// The base_url of the api.json in the data directory, or "(unreadable)".
std::string read_discovery_base_url(const std::filesystem::path& data_dir);

}  // namespace torv::app::api
