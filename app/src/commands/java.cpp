// Java runtime commands: list the managed runtimes, install one of a major version.
#include "app/src/commands/registry.hpp"
#include "core/download/manager.hpp"
#include "core/jre/installations.hpp"
#include "core/preflight/preflight.hpp"

namespace torv::app::commands {
namespace {

// Lists Java runtimes from the database and installs one by major version, using a download
// manager that lives for that single call.
const Registration list_java("list_java_installations", [](Call& c) -> Result<std::vector<jre::JavaInstallation>> {
  return c.state().db->with([](state::Connection& conn) { return jre::select_java_installations(conn); });
});

const Registration install_java("install_java", [](Call& c) -> Result<jre::JavaInstallation> {
  auto major = c.arg<std::uint32_t>("majorVersion");
  AppState& s = c.state();
  download::DownloadManager dl(s.http);
  // The timeout is read from default-constructed preflight options, so changing that default also
  // changes it here. The locks are obtained for the data directory, while the install target is
  // its java subfolder.
  return jre::install_java(dl, *s.db, s.data_dir / "java", major, jre::AdoptiumConfig{s.hosts.adoptium_url},
                           jre::java_install_locks(s.data_dir), preflight::PreflightOptions{}.java_timeout);
});

}  // namespace
}  // namespace torv::app::commands
