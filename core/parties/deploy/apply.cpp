/*
 * Brings a member's machine to the party's current deployment and later tells a launch what to
 * start. ensure_parity takes the party's lock, checks the fetched deployment and its announcer,
 * picks or makes a target, downloads the bundle into the cache, swaps the unpacked folder in and
 * writes the state row last. That row links the two halves: synced_launch_target reads it to find
 * the profile or the instance's generation. pull_party_deployment wraps the apply with status
 * reports, and the sweep clears up after applies that were killed midway.
 */
#include "core/parties/deploy/apply.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <system_error>

#include "core/download/fetch_file.hpp"
#include "core/instance/store.hpp"
#include "core/net/url.hpp"
#include "core/os/confine.hpp"
#include "core/os/folder_swap.hpp"
#include "core/os/leftovers.hpp"
#include "core/parties/deploy/bundle.hpp"
#include "core/parties/deploy/platform.hpp"
#include "core/parties/deploy/publish.hpp"
#include "core/parties/deploy/state.hpp"
#include "core/parties/platform.hpp"
#include "core/profile/store.hpp"
#include "core/util/hex.hpp"
#include "core/util/os_error.hpp"

namespace torv::parties {

namespace fs = std::filesystem;

namespace {

// The stash keeps the older "replaced" word, so what older versions left is put back too.
constexpr os::SwapNames kPartySwapNames{".party-staging-", ".party-replaced-"};

// One of the two ids is set, depending on which provision function filled it; game_dir is the
// folder whose content the swap replaces.
struct Target {
  std::optional<std::string> instance_id;
  std::optional<std::string> profile_id;
  fs::path game_dir;
};

// An instance already linked to the party is reused with its row untouched, and only its game
// folder is made sure of. Otherwise a new id, folder and row are made, in that order.
Result<Target> provision_instance(const ApplyServices& s, const std::string& party_id, const DeployManifest& m) {
  Target t;
  auto known = s.db.with([&](state::Connection& c) { return find_party_instance(c, party_id); });
  if (known) {
    t.instance_id = *known;
  } else {
    const std::string id = util::uuid_v4();
    // The loader is checked before anything is created, so an unsupported one leaves neither a
    // folder nor a row behind.
    auto loader = loader::parse_server_kind(m.loader);
    if (!loader) return fail(CoreError::party(fmt::format("Unsupported loader in deployment: {}", m.loader)));
    const fs::path dir = s.data_dir / "instances" / id;
    std::error_code ec;
    // The folder comes before the row, so a failure to create it returns while the database still
    // knows nothing of the new id.
    fs::create_directories(dir / ".minecraft" / "mods", ec);
    if (ec) return fail(CoreError::party(fmt::format("create instance dir: {}", util::os_error_text(ec.value()))));
    instance::InstanceRecord row;
    row.id = id;
    // Fields the manifest leaves out get stand-by values: the name "Party deployment", mod version
    // 1 and an empty generation id. An empty generation id is what synced_launch_target refuses as
    // not launchable.
    row.name = m.mod_name.value_or("Party deployment");
    row.generation_id = m.generation_id.value_or("");
    row.mod_version = m.mod_version.value_or(1);
    row.mc_version = m.mc_version;
    row.loader = *loader;
    row.loader_version = m.loader_version;
    row.mod_name = row.name;
    row.instance_dir = dir.string();
    row.status = run::InstanceStatus::Provisioning;
    TORV_TRY_VOID(s.db.with([&](state::Connection& c) {
      return c.transaction([&](state::Connection& tx) { return instance::upsert_instance(tx, row); });
    }));
    t.instance_id = id;
  }
  t.game_dir = s.data_dir / "instances" / *t.instance_id / ".minecraft";
  // create_directories reports no error for a folder that exists, so this passes for a new
  // instance and also restores the game folder of a reused one if it has gone.
  std::error_code ec;
  fs::create_directories(t.game_dir, ec);
  if (ec) return fail(CoreError::party(fmt::format("mkdir minecraft: {}", util::os_error_text(ec.value()))));
  return t;
}

// Finds the profile synced with this party and moves it to the new deployment, or creates one. The
// party id is the key, so later deployments update the same profile instead of adding another.
Result<Target> provision_profile(const ApplyServices& s, const std::string& party_id, const std::string& deployment_id,
                                 const DeployManifest& m) {
  auto loader = profile::loader_kind_from_name(m.loader);
  if (!loader)
    return fail(CoreError::party(fmt::format("Profile deployments don't support loader '{}' yet", m.loader)));
  const std::string name = m.mod_name ? *m.mod_name : party_bundle_profile_name(party_id);
  const std::optional<std::string_view> loader_version =
      m.loader_version ? std::optional<std::string_view>(*m.loader_version) : std::nullopt;
  const fs::path profiles = s.data_dir / "profiles";
  // Lookup and update share one hold of the database. The record returned was read before the
  // update, so only its id is used afterwards; the log line takes loader and version from the
  // manifest.
  TORV_TRY(auto found, s.db.with([&](state::Connection& c) -> Result<std::optional<profile::Profile>> {
    TORV_TRY(auto existing, profile::find_profile_by_party(c, party_id));
    if (existing)
      TORV_TRY_VOID(
          profile::update_party_profile(c, existing->id, deployment_id, name, m.mc_version, *loader, loader_version));
    return existing;
  }));
  Target t;
  if (found) {
    spdlog::info("party deploy: reused party-synced profile id={} new loader={} mc={}", found->id, m.loader,
                 m.mc_version);
    t.profile_id = found->id;
  } else {
    std::error_code ec;
    fs::create_directories(profiles, ec);
    if (ec) return fail(CoreError::party(fmt::format("create profiles dir: {}", util::os_error_text(ec.value()))));
    TORV_TRY(auto created, s.db.with([&](state::Connection& c) {
      return profile::create_party_profile(c, profiles, name, m.mc_version, *loader, loader_version, party_id,
                                           deployment_id);
    }));
    spdlog::info("party deploy: created party-synced profile id={} loader={} mc={}", created.id, m.loader,
                 m.mc_version);
    t.profile_id = created.id;
  }
  // The game directory is worked out from the profile id in the same way for a reused and a new
  // profile, then created if it is not there.
  t.game_dir = profile::profile_game_dir(profiles, *t.profile_id);
  std::error_code ec;
  fs::create_directories(t.game_dir, ec);
  if (ec) return fail(CoreError::party(fmt::format("mkdir profile minecraft: {}", util::os_error_text(ec.value()))));
  return t;
}

// The bundles of applies cut off by a kill ("party-<party>-<deployment>.<owner>.zip", that form
// exactly: the cache folder holds names chosen outside), each as large as its deployment.
std::size_t remove_dead_bundle_zips(const fs::path& cache) {
  return os::remove_files_of_dead_owners(cache, [](std::string_view name) -> std::optional<os::Owner> {
    auto read = os::read_owned_file_name(name, "party-", ".zip", false);
    if (!read) return std::nullopt;
    return read->owner;
  });
}

// sha256 is the digest of the bytes as they arrived. replace_game_dir compares the file on disk
// with it, and the state row stores it.
struct Downloaded {
  fs::path zip;
  std::uint64_t received = 0;
  std::string sha256;
};

// Streams the bundle into its cache file while hashing it; nothing stays on a failure.
Result<Downloaded> download_bundle(const ApplyServices& s, const std::string& party_id, const PartyDeployment& dep,
                                   const std::string& given_url) {
  // Only https or loopback addresses go further, and the request uses the parsed text, not the one
  // given.
  auto read = net::https_or_loopback_url(given_url);
  if (!read) return fail(parties::refused_deployment_download(given_url));
  const std::string& url = read->text;
  const fs::path cache = s.data_dir / "cache";
  std::error_code ec;
  fs::create_directories(cache, ec);
  // Runs before the new file is named and written, so the space held by bundles of dead applies is
  // free for this download.
  remove_dead_bundle_zips(cache);
  Downloaded d;
  d.zip = cache /
          os::owned_file_name(fmt::format("party-{}-{}", id_for_file_name(party_id), id_for_file_name(dep.id)), ".zip");
  // Checked before the first byte is written: both ids are part of the file name, and the path
  // they make must stay inside the cache folder.
  if (!os::resolves_under(cache, d.zip))
    return fail(CoreError::party(fmt::format("write deploy zip: {} leaves {}", d.zip.string(), cache.string())));
  download::FileFetch fetch;
  fetch.dest = d.zip;
  // With the expected digest given to the fetch, a wrong bundle comes back as DigestMismatch below
  // and never reaches the unpacking.
  fetch.expected_sha256 = dep.zip_sha256;
  auto got = download::fetch_to_file(fetch, [&](const download::BodySink& sink) {
    return parties::stream_party_deployment_zip(s.platform, url, sink);
  });
  if (!got) {
    // A transfer failure carries its own error in cause, which is passed on unchanged. The
    // remaining faults are reported as failures to write the file, with the system's error text.
    switch (got.error().fault) {
      case download::FetchFault::Transfer:
        return std::unexpected(std::move(*got.error().cause));
      case download::FetchFault::DigestMismatch:
        return fail(CoreError::party(
            fmt::format("deployment zip hash mismatch: expected {}, got {}", dep.zip_sha256, got.error().sha256)));
      default:
        return fail(CoreError::party(fmt::format("write deploy zip: {}", util::os_error_text(got.error().error))));
    }
  }
  d.received = got->received;
  d.sha256 = std::move(got->sha256);
  return d;
}

// Unpacks beside the game directory, re-checks the zip on disk, then swaps the new folder in.
// What an apply cut off by a kill left beside it goes first: its staging folder is deleted and
// the game directory it had moved aside comes back.
Result<void> replace_game_dir(const ApplyServices& s, const Downloaded& d, const fs::path& game_dir) {
  // For a game directory "x/.minecraft" this looks in "x" and puts a stashed folder back as
  // ".minecraft". It must come before the new swap is planned, so that the swap starts from the
  // restored directory.
  os::recover_folder_swaps(game_dir.parent_path(), kPartySwapNames,
                           os::StashTarget::named(game_dir.filename().string()));
  // A fresh key for each apply keeps its folder names apart from those of earlier ones; without
  // dashes the 36 characters of the UUID become 32.
  std::string key = util::uuid_v4();
  std::erase(key, '-');
  auto swap = os::plan_folder_swap(game_dir, kPartySwapNames, key);
  swap.rename = s.swap_rename;
  return os::fill_and_swap(
      swap,
      [&](const fs::path& staging) -> Result<void> {
        // The digest is taken after the unpacking, so a zip that changed on disk before or during
        // it is noticed. An error from this callback means the staging folder is not swapped in.
        TORV_TRY_VOID(unzip_bundle(d.zip, staging, s.max_unzip_bytes));
        TORV_TRY(auto on_disk, archive::sha256_file_hex(d.zip));
        if (on_disk != d.sha256) return fail(CoreError::party("deployment zip hash mismatch after disk write"));
        return {};
      },
      [](os::SwapFailure f) {
        return CoreError::party(fmt::format("replace game dir: {}", util::os_error_text(f.err)));
      });
}

// The platform's word on who leads the party, against who announced the deployment.
Result<void> check_announcer(const ApplyServices& s, const std::string& token, const std::string& party_id,
                             const PartyDeployment& dep) {
  // The leader is asked of the platform on each apply instead of read from the cached party row,
  // which may be older than a change of leader.
  TORV_TRY(auto party, get_party(s.platform, token, party_id));
  if (dep.announced_by_user_id != party.leader_user_id)
    return fail(CoreError::party(fmt::format("Deployment {} was not announced by the party leader", dep.id)));
  return {};
}

}  // namespace

// The count also includes the bundle zips removed from the cache, not only the folders recovered
// under instances and profiles.
std::size_t sweep_deploy_leftovers(const fs::path& data_dir) {
  const auto back_to_game_dir = os::StashTarget::named(".minecraft");
  return os::recover_folder_swaps_in_each(data_dir / "instances", {}, kPartySwapNames, back_to_game_dir) +
         os::recover_folder_swaps_in_each(data_dir / "profiles", {}, kPartySwapNames, back_to_game_dir) +
         remove_dead_bundle_zips(data_dir / "cache");
}

// The text a"b is shown as Some("a\"b"), while an empty text gives Some(""), which keeps it apart
// from None.
std::string debug_text(const std::optional<std::string>& v) {
  if (!v) return "None";
  std::string out = "Some(\"";
  for (char c : *v) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

std::string party_bundle_profile_name(const std::string& party_id) {
  // For "1234567é", nine bytes long, the cut starts at 8, inside the two-byte last character, and
  // moves back to 7, giving "Party 1234567 bundle". An id of eight bytes or fewer is used whole.
  std::size_t cut = std::min<std::size_t>(8, party_id.size());
  // Back to the start of a character when the cut falls inside one (continuation bytes are
  // 10xxxxxx).
  while (cut > 0 && cut < party_id.size() && (static_cast<unsigned char>(party_id[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("Party {} bundle", party_id.substr(0, cut));
}

Result<SyncedDeployment> ensure_parity(const ApplyServices& s, const std::string& party_id,
                                       const std::optional<std::string>& expected, const std::string& token,
                                       const DeployProgressSink& sink) {
  spdlog::info("party deploy: ensure_parity start party={} expected={}", party_id, debug_text(expected));
  // Held until the function returns, by success or failure. It is taken before any lookup, so an
  // apply that gets the lock second sees what the first one stored.
  TORV_TRY(const os::KeyLock held, deployment_locks(s.data_dir).lock(party_id));
  // What the apply makes (the instance or profile, the state row) hangs off the cached party:
  // without it nothing is made, rather than an instance that no row would ever point to.
  TORV_TRY(auto cached, s.db.with([&](state::Connection& c) {
    return c.query_optional<std::int64_t>("SELECT 1 FROM party WHERE id = ?1", party_id);
  }));
  if (!cached)
    return fail(CoreError::party(fmt::format(
        "Party {} is not in this device's party list; open the party list to refresh it, then pull again", party_id)));
  report_deploy_progress(sink, party_id, DeployStage::PullingManifest, 0, 0);
  TORV_TRY(auto current, get_current_party_deployment(s.platform, token, party_id));
  const PartyDeployment& dep = current.deployment;
  spdlog::info("party deploy: fetched current deployment id={} sequence={} size={}", dep.id, dep.sequence,
               dep.size_bytes);
  // Without an expected id the current deployment is taken, whichever it is. If "a" was announced
  // but the platform now gives "b", the apply stops here, before anything is made on disk.
  if (expected && *expected != dep.id)
    return fail(CoreError::party(fmt::format(
        "Current deployment ({}) doesn't match announced ({}); reannouncing may be needed", dep.id, *expected)));
  // Comes before the manifest is read and before provisioning, so a deployment from anyone but the
  // leader changes no local row or folder.
  TORV_TRY_VOID(check_announcer(s, token, party_id, dep));
  auto manifest = read_manifest(dep.manifest);
  if (!manifest) return fail(CoreError::party(fmt::format("parse deploy manifest: {}", manifest.error().text())));
  const DeployManifest& m = *manifest;
  spdlog::info("party deploy: manifest kind={} mc={} loader={} mods={}", display_name(m.kind), m.mc_version, m.loader,
               m.mods.size());

  // An Instance manifest goes to an instance and anything else to a profile. The profile path also
  // takes the deployment id, because the profile's own row records it.
  TORV_TRY(Target target, m.kind == DeployableKind::Instance ? provision_instance(s, party_id, m)
                                                             : provision_profile(s, party_id, dep.id, m));
  // A negative size is raised to 0 before the cast; -1 would otherwise turn into
  // 18446744073709551615 as the announced total.
  const auto announced = static_cast<std::uint64_t>(std::max<std::int64_t>(dep.size_bytes, 0));
  report_deploy_progress(sink, party_id, DeployStage::Downloading, 0, announced);
  TORV_TRY(Downloaded d, download_bundle(s, party_id, dep, current.download_url));
  report_deploy_progress(sink, party_id, DeployStage::Verifying, d.received, d.received);
  report_deploy_progress(sink, party_id, DeployStage::Unzipping, 0, 0);
  // The bundle's name carries its owner, so no later apply reuses it: it goes on every path.
  auto replaced = replace_game_dir(s, d, target.game_dir);
  // The zip can go only now, since the swap step reads it twice. A failed removal is ignored and
  // does not change the result of the apply.
  std::error_code ignored;
  fs::remove(d.zip, ignored);
  if (!replaced) return fail(std::move(replaced).error());

  // Written only after the swap has succeeded, so a failed download or unpack leaves the previous
  // state row as it was.
  DeploymentStateWrite row{party_id, dep.id, dep.sequence, m.kind, target.instance_id, target.profile_id};
  TORV_TRY_VOID(s.db.with([&](state::Connection& c) { return upsert_member_deployment_state(c, row, d.sha256); }));
  report_deploy_progress(sink, party_id, DeployStage::Ready, d.received, d.received,
                         fmt::format("Synced deployment {}", dep.id));
  spdlog::info("party deploy: ensure_parity done party={} dep={} kind={} instance={} profile={}", party_id, dep.id,
               display_name(m.kind), debug_text(target.instance_id), debug_text(target.profile_id));
  return SyncedDeployment{dep.id, target.instance_id, target.profile_id, m.kind};
}

Result<std::string> pull_party_deployment(const ApplyServices& s, const PartyConnectionSend& send_on_connection,
                                          runtime::Guarded<std::optional<std::string>>& active_deployment,
                                          const std::string& token, const std::string& party_id,
                                          const std::optional<std::string>& deployment_id,
                                          const DeployProgressSink& sink) {
  // Does nothing when no sender was given, and drops the sender's answer: a status report that
  // cannot be sent must not fail the pull.
  auto send = [&](realtime::out::ParityStatus status) {
    if (send_on_connection) (void)send_on_connection(std::move(status));
  };
  // The id here is the one asked for, empty when the caller named none; the "ready" report below
  // uses the id that was really applied.
  send({deployment_id.value_or(""), "syncing", std::string(kSyncingDetail)});
  auto synced = ensure_parity(s, party_id, deployment_id, token, sink);
  if (!synced) {
    send({deployment_id.value_or(""), "failed", synced.error().display()});
    return fail(std::move(synced).error());
  }
  // Set only after a successful apply, so a failed pull keeps the earlier active deployment.
  active_deployment.set(synced->deployment_id);
  send({synced->deployment_id, "ready", std::nullopt});
  if (synced->instance_id) return *synced->instance_id;
  return synced->profile_id.value_or("");
}

// Reads the state row and turns it into something launchable. A profile row answers with its own
// id; an instance row needs a second lookup, because the launch goes by the generation id and not
// by the instance id.
Result<SyncedLaunch> synced_launch_target(state::Database& db, const std::string& party_id) {
  auto row = db.with([&](state::Connection& c) { return read_synced_target(c, party_id); });
  if (!row) {
    // A missing row is told from other database errors by its message, so this comparison must
    // keep using the shared constant.
    if (row.error().message() == state::kNoRowsMessage)
      return fail(CoreError::party("No synced deployment for this party").without_prefix());
    return fail(std::move(row).error().without_prefix());
  }
  if (row->kind == "profile") {
    if (!row->profile_id)
      return fail(CoreError::party("Synced row has kind=profile but no profile_id").without_prefix());
    return SyncedLaunch{SyncedLaunch::Kind::Profile, *row->profile_id};
  }
  if (row->kind != "instance")
    return fail(CoreError::party(fmt::format("Unknown deployment kind: {}", row->kind)).without_prefix());
  if (!row->instance_id)
    return fail(CoreError::party("Synced row has kind=instance but no instance_id").without_prefix());
  // An instance can exist without a generation id, since provision_instance stores an empty text
  // when the manifest has none; that case gets its own message below.
  auto generation = db.with([&](state::Connection& c) { return read_instance_generation(c, *row->instance_id); });
  if (!generation) return fail(std::move(generation).error().without_prefix());
  if (generation->empty())
    return fail(CoreError::party("Synced instance has no generation_id \u2014 not launchable").without_prefix());
  return SyncedLaunch{SyncedLaunch::Kind::Mod, *generation};
}

}  // namespace torv::parties
