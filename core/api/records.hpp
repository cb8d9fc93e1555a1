#pragma once
// Answers of the platform API that belong to the client itself. Field order is the JSON order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/read.hpp"
#include "core/library/records.hpp"

namespace torv::api {

// Where one mod JAR is fetched from, for a limited time.
struct DownloadResponse {
  std::string url;
  std::string file_name;
  std::optional<std::int64_t> file_size;
  std::optional<std::string> sha256;
  std::int64_t expires_in = 0;
};
TORV_JSON_RECORD(DownloadResponse, url, file_name, file_size, sha256, expires_in)

struct ModListResponse {
  std::vector<library::TorvMod> mods;
  std::int64_t total = 0;
};
TORV_JSON_RECORD(ModListResponse, mods, total)

struct UserSearchResult {
  std::string user_id;
  std::string handle;
};
TORV_JSON_RECORD(UserSearchResult, user_id, handle)

struct UserSearchResponse {
  std::vector<UserSearchResult> users;
};
TORV_JSON_RECORD(UserSearchResponse, users)

}  // namespace torv::api
