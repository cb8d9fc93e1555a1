// The doctor report, disk usage and cache clearing over the local API.
#include "app/src/api/router.hpp"
#include "app/src/app_state.hpp"
#include "app/src/wiring/services.hpp"
#include "core/cleanup/disk_usage.hpp"

namespace torv::app::api {
namespace {

// Reports on the system, measures disk usage and clears the download cache, with no input beyond
// the app state. The report and the clearing can fail and then answer with an API error, while the
// disk usage result goes straight into JSON without an error branch.
const Route doctor(Method::Get, "/v1/doctor", [](Request& req) -> Reply {
  auto report = build_system_doctor_report(req.app());
  if (!report) return api_error_from_message(report.error().display());
  return Response::json(*report);
});

const Route disk_usage(Method::Get, "/v1/disk-usage", [](Request& req) -> Reply {
  return Response::json(cleanup::measure_disk_usage(req.app().data_dir));
});

const Route clear_cache(Method::Post, "/v1/cache/clear", [](Request& req) -> Reply {
  auto r = cleanup::clear_download_cache(req.app().data_dir, req.app().rt);
  if (!r) return api_error_from_message(r.error().display());
  // The reply carries no figures; a caller that wants the new sizes asks the disk usage route
  // again.
  return Response::no_content();
});

}  // namespace
}  // namespace torv::app::api
