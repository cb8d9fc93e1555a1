// Profile commands: list, create, delete, duplicate, rename and launch settings. Thin: the
// steps live in core/profile/operations, which the local API's profile routes call too.
#include "app/src/commands/registry.hpp"
#include "app/src/wiring/services.hpp"
#include "core/profile/operations.hpp"

namespace torv::app::commands {
namespace {

using profile::Profile;

// Translates page calls into core profile operations: each handler reads its arguments, builds the
// services from the shared state and returns the operation's result unchanged. The registration
// wrapper then writes a profile or list as JSON, answers null for the deletion, or gives the
// error's display text.
const Registration list_profiles_cmd("list_profiles", [](Call& c) -> Result<std::vector<Profile>> {
  auto s = profile_services(c.state());
  return profile::list_profiles(s);
});

// An absent or null loader or loaderVersion is passed on as none. The two are read independently,
// so a loaderVersion without a loader still reaches the core operation.
const Registration create_profile_cmd("create_profile", [](Call& c) -> Result<Profile> {
  auto name = c.arg<std::string>("name");
  auto mc_version = c.arg<std::string>("mcVersion");
  auto loader = c.opt_arg<std::string>("loader");
  auto loader_version = c.opt_arg<std::string>("loaderVersion");
  auto s = profile_services(c.state());
  return profile::create_profile(s, name, mc_version, loader, loader_version);
});

const Registration delete_profile_cmd("delete_profile", [](Call& c) -> Result<void> {
  auto id = c.arg<std::string>("profileId");
  auto s = profile_services(c.state());
  return profile::delete_profile(s, id);
});

// Without newName the operation receives none, so choosing the copy's name is left to it.
const Registration duplicate_profile_cmd("duplicate_profile", [](Call& c) -> Result<Profile> {
  auto id = c.arg<std::string>("profileId");
  auto new_name = c.opt_arg<std::string>("newName");
  auto s = profile_services(c.state());
  return profile::duplicate_profile(s, id, new_name);
});

const Registration rename_profile_cmd("rename_profile", [](Call& c) -> Result<Profile> {
  auto id = c.arg<std::string>("profileId");
  auto name = c.arg<std::string>("name");
  auto s = profile_services(c.state());
  return profile::rename_profile(s, id, name);
});

// The overrides record is read whole before the services are built; if it cannot be read, no
// update starts.
const Registration update_profile_settings_cmd("update_profile_settings", [](Call& c) -> Result<Profile> {
  auto id = c.arg<std::string>("profileId");
  auto overrides = c.arg<profile::ProfileOverrides>("overrides");
  auto s = profile_services(c.state());
  return profile::update_profile_settings(s, id, overrides);
});

}  // namespace
}  // namespace torv::app::commands
