// The game versions a local tool can choose for a profile.

#include <optional>
#include <string>

#include "app/src/api/router.hpp"
#include "app/src/app_state.hpp"
#include "core/minecraft/version_manifest.hpp"

namespace torv::app::api {

// `snapshots` must be spelt "true" or "false"; anything else (or the key twice) is refused
// before the manifest is fetched.
struct VersionsQuery {
  std::optional<bool> snapshots;
};
TORV_JSON_RECORD(VersionsQuery, snapshots)

namespace {

const Route minecraft_versions(
    Method::Get, "/v1/minecraft/versions", [](Request& req, Query<VersionsQuery> query) -> Reply {
      const AppState& app = req.app();
      auto manifest = minecraft::fetch_version_manifest(app.http, app.hosts.version_manifest_url);
      if (!manifest) return api_error_from_message(manifest.error().display());
      return Response::json(minecraft::list_version_ids(*manifest, query->snapshots.value_or(false)));
    });

}  // namespace

}  // namespace torv::app::api
