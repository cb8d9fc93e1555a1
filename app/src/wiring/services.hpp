#pragma once
// The application state turned into the narrow handles the core functions take. IPC commands
// and local-API routes both come here (or go straight to the core), so a feature reads the
// state the same way whichever door it is called through.

#include <memory>
#include <string>

#include "app/src/app_state.hpp"
#include "core/auth/accounts.hpp"
#include "core/auth/quillory.hpp"
#include "core/auth/quillory_login.hpp"
#include "core/doctor/report.hpp"
#include "core/error.hpp"
#include "core/instance/store.hpp"
#include "core/launch/pipeline.hpp"
#include "core/library/iterations.hpp"
#include "core/mods/services.hpp"
#include "core/platform_client/client.hpp"
#include "core/profile/operations.hpp"
#include "core/sync/services.hpp"
#include "core/update/updater.hpp"

namespace torv::app {

// The database, run registry, event sink, data folder and blocking pool of the state.
profile::ProfileServices profile_services(AppState& s);

// The database, run registry, event sink, HTTP client, catalogue root, blocking pool and clock
// of the state, for the mod operations.
mods::ModServices modrinth_services(AppState& s);

// The launch's handles taken from the application state (loader steps included). `owner`, the
// shared handle of `s` when there is one, keeps the state alive for the run's watcher.
launch::PipelineContext launch_context(AppState& s, std::shared_ptr<AppState> owner = nullptr);

// Runs the launch in the calling task.
Result<std::string> play_profile(AppState& s, const launch::PlayRequest& request,
                                 std::shared_ptr<AppState> owner = nullptr);

// Runs the launch as a task of its own and waits for its outcome. The launch goes on to its
// end whatever happens to the caller meanwhile (a local API client that hangs up), so a game it
// starts is always registered and watched.
Result<std::string> play_profile_detached(std::shared_ptr<AppState> s, launch::PlayRequest request);

// The device-code sign-in with the configured hosts; the prompt goes out as "mc-device-code".
Result<auth::MinecraftAccountInfo> login_minecraft(AppState& s);

// The doctor report from the state's database, secrets, hosts and clock.
Result<doctor::DoctorReport> build_system_doctor_report(AppState& s);

// The database, secret store, HTTP client, platform URL, client id and clock of the state.
auth::QuilloryTokenSource quillory_token_source(AppState& s);

// The browser sign-in's handles: database, secrets, HTTP client, platform URL, client id,
// analytics queue, clock, the window's URL opener and the configured wait.
auth::QuilloryLoginServices quillory_login_services(AppState& s);

// The API base URL, party realtime URL and shared HTTP client of the state, for the platform client's calls.
platform_client::PlatformContext platform_context(const AppState& s);

// The platform access token (refreshed when it has 300 seconds or less left), or an Auth error
// shown as "Not signed in to Quillory. Please sign in again.".
Result<std::string> require_quillory_token(AppState& s);

// The database, HTTP client, window events, program version, update key and executable of the
// state, for the self-update.
update::UpdateServices update_services(AppState& s);

// The update check of the command and the route.
Result<update::UpdateCheckResult> check_for_update(AppState& s);
// The update install of the command and the route: on success the program restarts through
// `restart_app` (which does not return in the product).
Result<void> install_update(AppState& s);

// World sync's handles: database, platform, events, clock, <data>/tmp, world locks, pool.
sync::SyncServices sync_services(AppState& s);

// The lease and pull of the instance's newest world before a mod launch; a failure (the world
// is played elsewhere) stops the launch.
Result<void> sync_worlds_before_launch(AppState& s, const instance::InstanceRecord& inst);

// The handles of the mod library and iterations. Pollers outlive the call, so `owner` (the
// shared handle of `s`, when there is one) is kept by the token getter they call every cycle.
library::IterationServices iteration_services(AppState& s, std::shared_ptr<AppState> owner = nullptr);

}  // namespace torv::app
