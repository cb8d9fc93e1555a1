// Self-update commands: the check answers its record or the failure text; the install answers
// only when it fails, since on success the program restarts into the new build.

#include "core/update/updater.hpp"

#include "app/src/commands/registry.hpp"
#include "app/src/wiring/services.hpp"

namespace torv::app::commands {
namespace {

const Registration check_for_update_cmd("check_for_update", [](Call& call) { return check_for_update(call.state()); });

const Registration install_update_cmd("install_update", [](Call& call) { return install_update(call.state()); });

}  // namespace
}  // namespace torv::app::commands
