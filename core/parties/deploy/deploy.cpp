/*
 * Runs the leader's side of a deployment: it turns the chosen profile or instance into a source,
 * uploads it, records the result locally and announces it to the party. Keys in a shared running
 * set keep two deploys from using the same bundle file or source folder at once; they are claimed
 * before the upload and released when deploy_to_party returns. The order is upload, state row,
 * announcement, active deployment, and a failure at one step skips those after it.
 */
#include "core/parties/deploy/deploy.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <system_error>

#include "core/parties/deploy/state.hpp"

namespace torv::parties {

namespace fs = std::filesystem;

namespace {

// A failed query and an id that matches nothing are kept apart: the first passes the database
// error on, the second becomes a not-found error. The kind must be exactly "profile" or
// "instance".
Result<DeploySource> resolve_source(state::Connection& c, const std::string& party_id, const std::string& kind,
                                    const std::string& id) {
  if (kind == "profile") {
    auto found = profile::get_profile(c, id);
    if (!found) return fail(std::move(found).error());
    if (!*found) return fail(CoreError::not_found(fmt::format("Profile {} not found", id)));
    return profile_deploy_source(party_id, **found);
  }
  if (kind == "instance") {
    auto rows = instance::list_instance_rows(c);
    if (!rows) return fail(std::move(rows).error());
    for (const auto& row : *rows)
      if (row.id == id) return instance_deploy_source(party_id, row);
    return fail(CoreError::not_found(fmt::format("Instance {} not found", id)));
  }
  return fail(CoreError::party(fmt::format("unknown deployable kind: {}", kind)).without_prefix());
}

// Holds the deploy's keys in the running set until it ends.
class RunningClaim {
 public:
  RunningClaim(RunningDeploys& running, std::string bundle_key, std::string root_key)
      : running_(running), bundle_key_(std::move(bundle_key)), root_key_(std::move(root_key)) {}
  // A copy would release the same keys in its own destructor while the first claim still relied on
  // them.
  RunningClaim(const RunningClaim&) = delete;
  RunningClaim& operator=(const RunningClaim&) = delete;
  ~RunningClaim() {
    // A refused claim must not erase anything: the keys in the set then belong to the deploy that
    // is still running.
    if (!held_) return;
    running_.with([&](std::set<std::string>& keys) {
      keys.erase(bundle_key_);
      keys.erase(root_key_);
    });
  }
  // None when claimed; otherwise the refusal.
  std::optional<std::string> claim() {
    // Both checks and both inserts happen under one hold of the set, so two deploys cannot both
    // find the keys free. On a refusal neither key is added.
    return running_.with([&](std::set<std::string>& keys) -> std::optional<std::string> {
      if (keys.contains(bundle_key_)) return kDeployToPartyRunning;
      if (keys.contains(root_key_)) return kDeployOfSetupRunning;
      keys.insert(bundle_key_);
      keys.insert(root_key_);
      held_ = true;
      return std::nullopt;
    });
  }

 private:
  RunningDeploys& running_;
  std::string bundle_key_;
  std::string root_key_;
  bool held_ = false;
};

// Brings different spellings of one folder to one key: "a/../b" and "b" match, and links are
// followed. If the path cannot be resolved, the key falls back to tidying the text alone. The
// prefix keeps folder keys apart from bundle keys.
std::string folder_key(const fs::path& root) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(root, ec);
  return "root:" + (ec ? root.lexically_normal() : resolved).string();
}

// Announces the deployment and the leader's own parity on whatever connection is open.
std::optional<std::string> announce(DeployServices& s, const std::string& party_id, const PublishedDeployment& done) {
  // There are three outcomes. No sender or no connection gives an empty result, which is logged
  // and counts as success; a send that failed returns its text as the refusal; a sent announcement
  // is followed by the leader's own "ready" report, whose result is ignored.
  auto sent =
      s.send_on_connection
          ? s.send_on_connection(realtime::out::AnnounceDeployment{done.deployment_id, done.sequence, done.summary})
          : std::nullopt;
  if (!sent) {
    spdlog::warn("party deploy: no WS connection \u2014 announcement dropped (members won't auto-pull)");
    return std::nullopt;
  }
  if (!*sent) return sent->error().display();
  spdlog::info("party deploy: announced over WS party={} dep={}", party_id, done.deployment_id);
  if (s.send_on_connection)
    (void)s.send_on_connection(realtime::out::ParityStatus{done.deployment_id, "ready", kLeaderParityDetail});
  return std::nullopt;
}

}  // namespace

Result<DeployResult> deploy_to_party(DeployServices& s, const std::string& token, const std::string& party_id,
                                     const std::string& deployable_kind, const std::string& deployable_id) {
  auto resolved =
      s.db.with([&](state::Connection& c) { return resolve_source(c, party_id, deployable_kind, deployable_id); });
  if (!resolved) return fail(std::move(resolved).error());
  const DeploySource& source = *resolved;

  const fs::path work_dir = s.data_dir / "cache" / "party-deploys";
  // The claim is a local object, so every return below releases the keys. It is made before the
  // upload because the bundle path depends only on the work folder and the party, and two deploys
  // to one party would write the same file.
  RunningClaim claim(s.running, "bundle:" + deploy_bundle_path(work_dir, party_id).string(), folder_key(source.root));
  if (auto refused = claim.claim()) return fail(CoreError::party(*refused).without_prefix());

  spdlog::info("party deploy: starting leader build party={} kind={} id={}", party_id, deployable_kind, deployable_id);
  auto published = upload_party_deployment(s.publish, token, party_id, work_dir, source, s.sink);
  if (!published) {
    spdlog::warn("party deploy: leader build failed \u2014 {}", published.error().display());
    return fail(std::move(published).error());
  }
  spdlog::info("party deploy: leader committed party={} dep={} seq={}", party_id, published->deployment_id,
               published->sequence);

  // Both ids start empty and the next statement fills the one that fits the kind, so the row never
  // names an instance and a profile together.
  DeploymentStateWrite row{party_id,    published->deployment_id, published->sequence, source.kind, std::nullopt,
                           std::nullopt};
  (source.kind == DeployableKind::Instance ? row.instance_id : row.profile_id) = deployable_id;
  // The upload is already committed at this point; an error here or in the announcement reaches
  // the caller but does not take it back.
  auto stored = s.db.with([&](state::Connection& c) { return upsert_leader_deployment_state(c, row); });
  if (!stored) {
    spdlog::warn("party deploy: leader local state write failed \u2014 {}", stored.error().message());
    return fail(std::move(stored).error().without_prefix());
  }

  // A refused announcement returns before the active deployment is set, whereas one dropped for
  // lack of a connection still goes on to set it.
  if (auto refused = announce(s, party_id, *published)) return fail(CoreError::party(*refused).without_prefix());
  s.active_deployment.set(published->deployment_id);
  return DeployResult{published->deployment_id, published->sequence};
}

}  // namespace torv::parties
