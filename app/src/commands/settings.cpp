// Settings commands: generic access to the setting table and the run's fixed configuration.
// Neither key nor value is checked; a write raises no event, readers see it on their next read.

#include "core/state/settings.hpp"

#include "app/src/commands/registry.hpp"
#include "app/src/config.hpp"
#include "core/state/db.hpp"

namespace torv::app::commands {
namespace {

const Registration get_setting_cmd("get_setting", [](Call& call) -> Result<std::optional<std::string>> {
  auto key = call.arg<std::string>("key");
  return state::get_setting(*call.state().db, key);
});

const Registration set_setting_cmd("set_setting", [](Call& call) -> Result<void> {
  auto key = call.arg<std::string>("key");
  auto value = call.arg<std::string>("value");
  return state::set_setting(*call.state().db, key, value);
});

// No database access: answers even when the database is unusable.
const Registration get_app_config_cmd("get_app_config", [](Call& call) -> Result<state::AppConfig> {
  return state::get_app_config(call.state().api_base_url, call.state().dev_mode, kProgramVersion,
                               call.state().data_dir.string());
});

}  // namespace
}  // namespace torv::app::commands
