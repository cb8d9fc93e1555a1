// The health check and what a tool learns about the launcher it talks to.

#include "app/src/api/router.hpp"
#include "app/src/app_state.hpp"
#include "app/src/config.hpp"
#include "core/util/utf8.hpp"

namespace torv::app::api {

struct ApiInfo {
  std::string version;
  bool dev_mode = false;
  std::string buildloft_url;
  std::string data_dir;
};
TORV_JSON_RECORD(ApiInfo, version, dev_mode, buildloft_url, data_dir)

namespace {

constexpr std::string_view kHealthBody = R"({"ok":true})";

const Route healthz(Method::Get, "/healthz", [](Request&) -> Reply {
  Response r;
  r.content_type = "application/json";
  r.body = std::string(kHealthBody);
  return r;
});

const Route info(Method::Get, "/v1/info", [](Request& req) -> Reply {
  const AppState& app = req.app();
  return Response::json(
      ApiInfo{kProgramVersion, app.dev_mode, app.api_base_url, util::utf8_lossy(app.data_dir.string())});
});

}  // namespace

}  // namespace torv::app::api
