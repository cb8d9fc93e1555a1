// Experience commands: installs from the platform, from invite codes and from web manifests,
// the catalogue, trusted web origins, receipts and the local update check. The core does the
// work; these decode the arguments, take the platform token first where one is needed and
// announce a changed experience list after a successful install.
#include <nlohmann/json.hpp>

#include "app/src/commands/registry.hpp"
#include "app/src/wiring/services.hpp"
#include "core/experiences/catalogue.hpp"
#include "core/experiences/install.hpp"
#include "core/experiences/play.hpp"
#include "core/experiences/trust.hpp"
#include "core/experiences/web.hpp"
#include "core/net/hosts.hpp"
#include "core/state/db.hpp"

namespace torv::app::commands {
namespace {

// Turns calls from the window into experience operations of the core. Platform installs and code
// redemptions run in a fixed order: arguments, platform token, install context, install with a
// progress emitter, then the change event. A web install follows the same path, with admission of
// the manifest's origin in place of the token. A failed step returns its error at once, so the
// change event is sent only after a finished install. The origin commands share the trust records
// in the database with that admission step.
experiences::InstallContext install_context(AppState& s) {
  return experiences::InstallContext{*s.db, s.data_dir, s.rt, s.http};
}

// Starts from the default options and overrides only the extra CA file, so preview and install
// fetch a manifest under the same settings.
experiences::WebFetchOptions web_fetch_options(const AppState& s) {
  experiences::WebFetchOptions o;
  o.extra_ca_file = s.hosts.extra_ca_file;
  return o;
}

// The event carries an empty object: it tells listeners that something changed, not what. Call it
// only once an install has succeeded.
void announce_changed(Call& c) {
  c.events().emit(experiences::kExperiencesChangedEvent, nlohmann::ordered_json::object());
}

const Registration install("install_experience", [](Call& c) -> Result<experiences::InstalledExperience> {
  auto experience_id = c.arg<std::string>("experienceId");
  // Without a revisionId the empty optional goes on to the core as it is; no revision is chosen
  // here.
  auto revision_id = c.opt_arg<std::string>("revisionId");
  AppState& s = c.state();
  auto token = require_quillory_token(s);
  // Returning here keeps a signed-out player from starting an install, so neither progress nor a
  // change event is sent.
  if (!token) return fail(std::move(token).error());
  auto ctx = install_context(s);
  auto installed =
      experiences::install_experience_revision(ctx, platform_context(s), *token, experience_id, revision_id,
                                               experiences::make_experience_progress_emitter(c.events()));
  if (!installed) return fail(std::move(installed).error());
  announce_changed(c);
  return std::move(*installed);
});

const Registration receipt("report_experience_receipt", [](Call& c) -> Result<void> {
  auto experience_id = c.arg<std::string>("experienceId");
  auto event = c.arg<std::string>("event");
  AppState& s = c.state();
  auto token = require_quillory_token(s);
  if (!token) return fail(std::move(token).error());
  // Only success or failure reaches the window; the command answers with an empty result when the
  // report went through.
  auto sent = experiences::report_experience_receipt(platform_context(s), *token, experience_id, event);
  if (!sent) return fail(std::move(sent).error());
  return {};
});

// Needs no token and no platform context: the caller supplies the latest revision id, and the core
// is given just that and the database.
const Registration update_check("check_experience_update", [](Call& c) {
  auto experience_id = c.arg<std::string>("experienceId");
  auto latest = c.arg<std::string>("latestRevisionId");
  return experiences::check_experience_update(*c.state().db, experience_id, latest);
});

// Unlike the install commands, a missing token does not end this one: the token's error is dropped
// and the core receives nullopt in its place.
const Registration list("list_experiences", [](Call& c) {
  AppState& s = c.state();
  // Signed out (or a token that cannot be renewed): the web experiences alone.
  auto token = require_quillory_token(s);
  return experiences::list_experience_entries(*s.db, platform_context(s),
                                              token ? std::optional<std::string>(*token) : std::nullopt);
});

const Registration redeem("redeem_experience_code", [](Call& c) -> Result<experiences::InstalledExperience> {
  auto code = c.arg<std::string>("code");
  AppState& s = c.state();
  auto token = require_quillory_token(s);
  if (!token) return fail(std::move(token).error());
  auto ctx = install_context(s);
  // The code stands where install_experience passes its experience and revision ids; the token,
  // context and progress emitter are the same.
  auto installed = experiences::redeem_experience_code(ctx, platform_context(s), *token, code,
                                                       experiences::make_experience_progress_emitter(c.events()));
  if (!installed) return fail(std::move(installed).error());
  announce_changed(c);
  return std::move(*installed);
});

// Answers with the origin's status and takes no approval, so the window can ask the player before
// it calls install_web_experience with approveOrigin.
const Registration check_origin("check_web_experience_origin", [](Call& c) -> Result<experiences::TrustedOriginStatus> {
  auto url = c.arg<std::string>("manifestUrl");
  AppState& s = c.state();
  return experiences::check_web_experience_origin(*s.db, experiences::BuiltinHosts::from(s.hosts), url);
});

// Expects a bare host argument, whereas the check and install commands take the full manifest URL.
const Registration trust_origin("trust_web_experience_origin", [](Call& c) {
  auto host = c.arg<std::string>("host");
  return c.state().db->with([&](state::Connection& conn) { return experiences::add_trusted_web_origin(conn, host); });
});

const Registration revoke_origin("revoke_trusted_web_origin", [](Call& c) {
  auto host = c.arg<std::string>("host");
  return c.state().db->with(
      [&](state::Connection& conn) { return experiences::remove_trusted_web_origin(conn, host); });
});

const Registration list_origins("list_trusted_web_origins", [](Call& c) {
  return c.state().db->with([](state::Connection& conn) { return experiences::list_trusted_web_origin_hosts(conn); });
});

const Registration preview_web("preview_web_experience", [](Call& c) -> Result<experiences::WebExperiencePreview> {
  auto url = c.arg<std::string>("manifestUrl");
  // A failed fetch returns its error from this line, so the preview is built only from a fetched
  // manifest. The result is not kept for a later install, which is given the URL again.
  TORV_TRY(auto fetched, experiences::fetch_web_manifest(web_fetch_options(c.state()), url));
  return experiences::make_web_preview(fetched);
});

const Registration install_web("install_web_experience", [](Call& c) -> Result<experiences::InstalledExperience> {
  auto url = c.arg<std::string>("manifestUrl");
  // A missing approveOrigin counts as false, so approval has to be sent explicitly with the
  // install call.
  bool approve = c.opt_arg<bool>("approveOrigin").value_or(false);
  AppState& s = c.state();
  // Admission must come before the install: a refused origin ends the command here, before
  // install_web_manifest is called and before the change event.
  auto admitted =
      experiences::admit_web_experience_origin(*s.db, experiences::BuiltinHosts::from(s.hosts), url, approve);
  if (!admitted) return fail(std::move(admitted).error());
  auto ctx = install_context(s);
  auto installed = experiences::install_web_manifest(ctx, web_fetch_options(s), url,
                                                     experiences::make_experience_progress_emitter(c.events()));
  if (!installed) return fail(std::move(installed).error());
  announce_changed(c);
  return std::move(*installed);
});

const Registration play("play_experience", [](Call& c) -> Result<std::string> {
  experiences::PlayExperienceRequest request{c.arg<std::string>("experienceId"),
                                             c.opt_arg<std::string>("sessionAddress")};
  // ctx is this call's own object, so clearing its analytics pointer below affects this launch and
  // leaves the contexts of other launches alone.
  auto ctx = launch_context(c.state(), c.shared_state());
  ctx.analytics = nullptr;  // an experience's play records no analytics
  return experiences::play_experience(ctx, request);
});

}  // namespace
}  // namespace torv::app::commands
