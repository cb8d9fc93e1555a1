/*
 * Translates the application state into the argument bundles of the core operations, and runs some
 * of those operations directly. The bundle builders start no work themselves; they mostly pass on
 * references, raw pointers and shared handles, so the state has to outlive whatever uses them.
 * Where work can outlast the call, an `owner` handle travels along to keep the state alive. Calls
 * that need a signed-in user get their token through `quillory_token_source`, which
 * `require_quillory_token` turns into either a token or one fixed error.
 */
#include "app/src/wiring/services.hpp"

#include "core/doctor/doctor.hpp"
#include "core/instance/artifact.hpp"
#include "core/json/write.hpp"
#include "core/mods/store.hpp"
#include "core/net/hosts.hpp"
#include "core/os/paths.hpp"
#include "core/runtime/blocking.hpp"
#include "core/secrets/secret_store.hpp"
#include "core/state/db.hpp"
#include "core/sync/prelaunch.hpp"

namespace torv::app {
namespace {

// A state built without a window (tools, some tests) has no sink: its events go nowhere.
runtime::EventSink& events_of(AppState& s) {
  static runtime::NullEventSink no_window;
  return s.events ? *s.events : no_window;
}

}  // namespace

profile::ProfileServices profile_services(AppState& s) {
  return profile::ProfileServices{*s.db, *s.runs, events_of(s), s.data_dir, s.rt, mods::copy_profile_modrinth_mods};
}

mods::ModServices modrinth_services(AppState& s) {
  return mods::ModServices{
      *s.db, *s.runs, events_of(s), s.http, mods::modrinth_api_base(s.hosts), mods::profile_mods_locks(s.data_dir),
      s.rt,  s.clock};
}

launch::PipelineContext launch_context(AppState& s, std::shared_ptr<AppState> owner) {
  launch::PipelineContext ctx;
  // `events_of` returns either the state's sink or a static one, so this address stays valid after
  // the function returns.
  ctx.reporter = launch::Reporter{&events_of(s), s.telemetry.crash_reporter.get()};
  ctx.db = s.db;
  ctx.secrets = s.secrets.get();
  ctx.http = &s.http;
  ctx.hosts = &s.hosts;
  ctx.data_dir = s.data_dir;
  ctx.runs = s.runs;
  ctx.analytics = s.telemetry.queue;
  ctx.live = s.log_tx;
  ctx.clock = s.clock;
  ctx.rt = s.rt;
  ctx.preflight = preflight::PreflightOptions::for_hosts(s.hosts);
  ctx.preflight.java_runs = s.launch_java_runs;
  ctx.preflight.clock = s.clock;
  // The context holds raw pointers into `s` (HTTP client, hosts, secrets), and this handle is what
  // keeps them valid. With a null owner the caller must keep the state alive until the run no
  // longer uses the context.
  ctx.keep_alive = std::move(owner);
  return ctx;
}

Result<std::string> play_profile(AppState& s, const launch::PlayRequest& request, std::shared_ptr<AppState> owner) {
  return launch::play_profile(launch_context(s, std::move(owner)), request);
}

Result<std::string> play_profile_detached(std::shared_ptr<AppState> s, launch::PlayRequest request) {
  // Read before `s` is moved into the lambda below. Arguments are evaluated in no fixed order, so
  // reading `s->rt` inside the call could find an already emptied pointer.
  runtime::Runtime* rt = s->rt;
  // The task owns both the state and the request, so neither depends on the caller's stack. It
  // also passes `s` on as the owner, which carries the state's lifetime into the launch context.
  return runtime::run_as_task(
      rt, [s = std::move(s), request = std::move(request)] { return play_profile(*s, request, s); });
}

Result<auth::MinecraftAccountInfo> login_minecraft(AppState& s) {
  auto cfg = auth::MicrosoftAuthConfig::from_hosts(s.hosts);
  // The hosts give the base configuration; these two waits then replace whatever it held, so the
  // order of the lines matters.
  cfg.poll_interval = s.timings.device_code_poll;
  cfg.max_wait = s.timings.device_code_max_wait;
  return auth::login_and_store(
      *s.db, *s.secrets, s.http, cfg,
      [&](const auth::DeviceCodePrompt& p) { s.events->emit("mc-device-code", json::to_json(p)); }, *s.clock);
}

Result<doctor::DoctorReport> build_system_doctor_report(AppState& s) {
  doctor::DoctorEnvironment env;
  env.data_dir = s.data_dir;
  env.http = &s.http;
  env.preflight = preflight::PreflightOptions::for_hosts(s.hosts);
  env.clock = s.clock;
  env.runner = doctor::cached_probe_runner(*s.doctor_probes, doctor::java_probe_runner(), *s.clock);
  // The lock is held only for the two reads, never while checks run programs or probe hosts.
  return doctor::build_doctor_report(
      [&] {
        return s.db->with([&](state::Connection& conn) { return doctor::read_doctor_records(conn, *s.secrets); });
      },
      env);
}

auth::QuilloryTokenSource quillory_token_source(AppState& s) {
  return auth::QuilloryTokenSource{
      *s.db, *s.secrets, s.http, s.api_base_url, s.client_id, *s.clock, s.timings.quillory_refresh_timeout};
}

auth::QuilloryLoginServices quillory_login_services(AppState& s) {
  auth::CallbackLimits limits;
  // Only the wait is taken from the state; the other limits keep their defaults.
  limits.wait = s.timings.quillory_login_wait;
  return auth::QuilloryLoginServices{*s.db,    *s.secrets, s.http, s.api_base_url, s.client_id, s.telemetry.queue.get(),
                                     *s.clock, s.open_url, limits};
}

platform_client::PlatformContext platform_context(const AppState& s) {
  return platform_client::PlatformContext{s.http, s.api_base_url, s.party_ws_url};
}

Result<std::string> require_quillory_token(AppState& s) {
  auto token = auth::get_valid_quillory_token(quillory_token_source(s));
  // Whatever left the token unavailable, the caller gets this one sign-in error, and the cause is
  // not passed on.
  if (!token) return fail(CoreError::auth(auth::kNotSignedInToQuillory).without_prefix());
  return std::move(*token);
}

update::UpdateServices update_services(AppState& s) {
  update::UpdateServices u{*s.db, s.http};
  u.events = s.events;
  u.current_version = kProgramVersion;
  u.public_key = s.hosts.update_pubkey;
  // Taken from the default hosts, not from `s.hosts`, so a configured release address does not
  // change this value, while the key above does follow the configuration.
  u.builtin_release_base = net::Hosts::defaults().release_base_url;
  // An empty `update_target` means the running program is the one to replace.
  u.executable = s.update_target.empty() ? os::current_executable() : s.update_target;
  return u;
}

// Both run on the blocking pool: they wait on the network (and the install on the disk).
Result<update::UpdateCheckResult> check_for_update(AppState& s) {
  auto work = [&s] { return update::run_update_check(update_services(s)); };
  return runtime::run_blocking(s.rt, work);
}

Result<void> install_update(AppState& s) {
  auto work = [&s] { return update::run_update_install(update_services(s)); };
  auto installed = runtime::run_blocking(s.rt, work);
  // A failed install returns here, before the restart, so the running program carries on. If no
  // `restart_app` is set, a successful install just returns success.
  if (!installed) return installed;
  if (s.restart_app) s.restart_app();
  return {};
}

sync::SyncServices sync_services(AppState& s) {
  return sync::SyncServices{
      *s.db, platform_context(s), *s.events, *s.clock, s.data_dir / "tmp", sync::world_locks(s.data_dir), s.rt};
}

Result<void> sync_worlds_before_launch(AppState& s, const instance::InstanceRecord& inst) {
  auto services = sync_services(s);
  // The token goes in as a getter, so it is fetched when the sync asks for it rather than up
  // front. The lambda borrows `s`, which the caller holds for the length of this call.
  return sync::sync_worlds_before_launch(
      services, [&] { return require_quillory_token(s); }, inst);
}

library::IterationServices iteration_services(AppState& s, std::shared_ptr<AppState> owner) {
  // The token getter works through this plain pointer because `owner` may be null. When there is
  // an owner, moving it into the lambda ties the state's lifetime to the getter's; without one,
  // the caller has to keep `s` alive as long as the getter can be called.
  AppState* raw = &s;
  return library::IterationServices{
      .db = s.db,
      .platform = platform_context(s),
      .token = [raw, owner = std::move(owner)] { return auth::get_valid_quillory_token(quillory_token_source(*raw)); },
      .events = &events_of(s),
      .rt = s.rt,
      .pollers = s.iterations.pollers,
      .runs = s.runs,
      .artifact_locks = instance::artifact_locks(s.data_dir),
      .timings = {s.timings.iteration_poll_interval, s.timings.iteration_poll_limit,
                  s.timings.iteration_request_low_speed},
      .monotonic = s.monotonic_now,
      .clock = s.clock,
  };
}

}  // namespace torv::app
