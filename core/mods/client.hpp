#pragma once
// The catalogue's API, version 2: the request convention every call follows (one attempt
// through the shared client, any 2xx is success, the whole body read strictly as the call's
// record), the loader names it knows, and the lookups of one project and one version. Calls
// block the calling thread (network); run them from a task.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/mods/records.hpp"
#include "core/net/http_client.hpp"

namespace torv::net {
struct Hosts;
}  // namespace torv::net

namespace torv::mods {

inline constexpr const char* kLoaderRequired = "Modrinth mod installs require Fabric, Forge, or NeoForge.";

// Operation names; each call's failures read "{op}: {}", "{op}: HTTP {}" and "Parse {op}: {}".
inline constexpr const char* kSearchOp = "Modrinth search";
inline constexpr const char* kProjectOp = "Modrinth project";
inline constexpr const char* kVersionsOp = "Modrinth versions";
inline constexpr const char* kVersionOp = "Modrinth version";
inline constexpr const char* kUpdateCheckOp = "Modrinth update check";

// The catalogue's API root: the configured origin (TORV_MODRINTH_API_URL) plus "/v2", without a
// trailing "/". Every catalogue call of the launcher starts here.
std::string modrinth_api_base(const net::Hosts& hosts);

// What a call needs: the shared client (a clone that ends a request moving no byte for its
// low-speed window: an install holds its profile's lock while it asks) and the API root.
struct ModrinthApi {
  net::HttpClient http;
  std::string base;
};

// "fabric", "forge" or "neoforge" from a loader name in any ASCII case with blanks around it;
// anything else is an Instance error with kLoaderRequired.
Result<std::string> modrinth_loader(std::string_view loader);
// "Fabric", "Forge", "NeoForge" for the three names (exact), "modded" for anything else.
std::string_view modrinth_loader_display(std::string_view loader);

// An id as it goes into a path: Unicode blanks trimmed, every "/" dropped, then encoded as one
// segment so that "?", "#", "%" or ".." cannot change which endpoint is asked.
std::string modrinth_path_id(std::string_view id);

// The request convention after the URL is built: send, check the status, read the body.
// Failures are Download errors named after `op`.
Result<std::string> modrinth_fetch(const ModrinthApi& api, const std::string& url, std::string_view op,
                                   const std::string* json_body = nullptr);
template <class T>
Result<T> modrinth_read(std::string_view body, std::string_view op) {
  auto value = json::read_text<T>(body);
  if (!value) return fail(CoreError::download(fmt::format("Parse {}: {}", op, value.error().text())));
  return std::move(*value);
}

// GET /project/{id}.
Result<ModrinthProject> get_modrinth_project(const ModrinthApi& api, std::string_view project_id);
// GET /version/{id}.
Result<ModrinthVersion> get_modrinth_version(const ModrinthApi& api, std::string_view version_id);

// The body of the update check: algorithm, trimmed game version, digests (as given, duplicates
// kept) and the loader, in that order.
std::string modrinth_update_body(const std::vector<std::string>& hashes, std::string_view loader,
                                 std::string_view mc_version);
// POST /version_files/update: the version the catalogue offers per digest.
Result<std::map<std::string, ModrinthVersion>> get_modrinth_updates(const ModrinthApi& api,
                                                                    const std::vector<std::string>& hashes,
                                                                    std::string_view loader,
                                                                    std::string_view mc_version);

}  // namespace torv::mods
