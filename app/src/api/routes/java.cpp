// Managed Java runtimes over the local API: the same operations as the Java commands.
#include "app/src/api/router.hpp"
#include "app/src/app_state.hpp"
#include "core/download/manager.hpp"
#include "core/jre/installations.hpp"
#include "core/preflight/preflight.hpp"

namespace torv::app::api {
namespace {

// Request body for installing a Java runtime, naming the wanted major version. The install handler
// passes it to the core installer, and the list handler reads the installations back from the
// database.
struct InstallJavaBody {
  std::uint32_t major_version = 0;
};
TORV_JSON_RECORD(InstallJavaBody, major_version)

const Route list_java(Method::Get, "/v1/java", [](Request& req) -> Reply {
  auto list = req.app().db->with([](state::Connection& c) { return jre::select_java_installations(c); });
  if (!list) return api_error_from_message(list.error().display());
  return Response::json(*list);
});

const Route install_java(Method::Post, "/v1/java/install", [](Request& req, Json<InstallJavaBody> body) -> Reply {
  AppState& s = req.app();
  // The manager belongs to this request and must outlive the install call, which uses it for the
  // download.
  download::DownloadManager dl(s.http);
  // Runtimes go under the java folder of the data directory, and the locks are looked up by that
  // same data directory. The timeout is the default from the preflight options, so changing that
  // default changes this route as well.
  auto inst = jre::install_java(dl, *s.db, s.data_dir / "java", body->major_version, {s.hosts.adoptium_url},
                                jre::java_install_locks(s.data_dir), preflight::PreflightOptions{}.java_timeout);
  if (!inst) return api_error_from_message(inst.error().display());
  return Response::no_content();
});

}  // namespace
}  // namespace torv::app::api
