/*
 * Turns a Minecraft version into what a launch needs on disk: a Java executable, the version
 * metadata, the client jar, assets and libraries. The steps run strictly in order, and each stores
 * its result in one PreparedGame that later steps read. The first failure ends the sequence; the
 * step has reported it by then, so prepare_game only passes it on. A separate function then
 * combines the finished PreparedGame with the profile, account and loader values into the
 * description the game is started from.
 */
#include "core/launch/prepare.hpp"

#include <fmt/format.h>

#include <system_error>

#include "core/download/manager.hpp"
#include "core/jre/installations.hpp"
#include "core/jre/version.hpp"
#include "core/minecraft/assets.hpp"
#include "core/minecraft/libraries.hpp"
#include "core/net/hosts.hpp"
#include "core/profile/overrides.hpp"
#include "core/state/db.hpp"

namespace torv::launch {
namespace {

// The user's Java when one is set (it must exist: a launch never silently falls back to another
// runtime), else the managed runtime the version needs, installed when missing.
Result<std::string> ready_java(const PipelineContext& ctx, const download::DownloadManager& downloads,
                               const GameToPrepare& game, const PrepareTexts& texts) {
  const Reporter& r = ctx.reporter;
  // A custom path skips both the database lookup and the installation, and is returned exactly as
  // given.
  if (game.custom_java) {
    std::error_code ec;
    // This overload does not throw: a path that cannot be checked counts as missing and ends the
    // launch.
    if (!std::filesystem::exists(*game.custom_java, ec))
      return fail(launch_failed(r, fmt::format(profile::kCustomJavaNotFoundMessage, *game.custom_java)));
    emit_launch_progress(r, "java", texts.custom_java);
    return *game.custom_java;
  }
  const std::uint32_t major = jre::required_java_major(game.mc_version);
  // The database is held for the lookup only. The installation step below is handed the database
  // itself, so it must run after this hold has ended.
  auto found = ctx.db->with([&](state::Connection& c) { return jre::find_java_installation(c, major); });
  if (!found) return fail(launch_failed(r, std::move(found).error()));
  // The result only picks the progress text. ensure_java_for_minecraft runs in both cases, and the
  // path it returns is the one the launch uses.
  auto present = jre::keep_java_install_if_present(std::move(*found));
  if (present)
    emit_launch_progress(r, "java", fmt::format(fmt::runtime(texts.java_found), present->major_version));
  else
    emit_launch_progress(r, "java", fmt::format(fmt::runtime(texts.java_download), major));
  // A runtime installed here must answer `-version` within the bound the preflight gives it next.
  auto exe = jre::ensure_java_for_minecraft(downloads, *ctx.db, ctx.data_dir / "java", game.mc_version,
                                            jre::AdoptiumConfig{ctx.hosts->adoptium_url},
                                            jre::java_install_locks(ctx.data_dir), ctx.preflight.java_timeout);
  if (!exe) return fail(launch_failed(r, std::move(exe).error()));
  return std::move(*exe);
}

// Runs after Java is known, because the checks include the runtime itself. Warnings go to the
// log; blockers end the launch with the first one's title.
Result<void> run_preflight(const PipelineContext& ctx, const std::string& java_executable, const GameToPrepare& game,
                           const PrepareTexts& texts, const StatusCallback& set_status) {
  const Reporter& r = ctx.reporter;
  emit_launch_progress(r, "preflight", texts.preflight);
  auto report = preflight::run_launch_preflight(std::filesystem::path(java_executable), ctx.data_dir, game.mc_version,
                                                *ctx.http, ctx.preflight);
  for (const auto& warning : report.warnings) emit_launch_log(r, preflight::preflight_warning_line(warning));
  if (report.blockers.empty()) return {};
  // Every blocker is emitted as its own launch error, which is why the error returned below does
  // not go through launch_failed: that would report the same failure a second time.
  for (const auto& blocker : report.blockers) emit_launch_error(r, blocker);
  // The callback may be empty, for a caller that has no status to update.
  if (set_status) set_status(run::InstanceStatus::Stopped);
  return fail(CoreError::launch(preflight::preflight_failure_text(report)).without_prefix());
}

// The version's metadata, fetched on every launch so a re-published version is picked up.
Result<minecraft::VersionJson> fetch_version(const PipelineContext& ctx, const GameToPrepare& game,
                                             const PrepareTexts& texts) {
  const Reporter& r = ctx.reporter;
  emit_launch_progress(r, "manifest", fmt::format(fmt::runtime(texts.version), game.mc_version));
  auto manifest = minecraft::fetch_version_manifest(*ctx.http, ctx.hosts->version_manifest_url);
  if (!manifest) return fail(launch_failed(r, std::move(manifest).error()));
  // Points into the manifest's own list, so the manifest must stay alive and unchanged until the
  // entry's URL and hash have been used. Ids are compared exactly: "1.20" does not match "1.20.1".
  const minecraft::VersionEntry* entry = nullptr;
  for (const auto& v : manifest->versions)
    if (v.id == game.mc_version) {
      entry = &v;
      break;
    }
  if (!entry) return fail(launch_failed(r, fmt::format(kVersionNotFoundMessage, game.mc_version)));
  auto version = minecraft::fetch_version_json(*ctx.http, entry->url, entry->sha1);
  if (!version) return fail(launch_failed(r, std::move(version).error()));
  return std::move(*version);
}

// The client jar (one download of its own, size and SHA-1 checked), the assets (the index is
// cached on disk; objects already present are skipped), then the libraries and their natives.
Result<void> download_game_files(const PipelineContext& ctx, const download::DownloadManager& downloads,
                                 const GameToPrepare& game, const PrepareTexts& texts, PreparedGame& out) {
  const Reporter& r = ctx.reporter;
  // Refers into the output object, so the caller must have stored the version there, and cache_dir
  // too, before calling.
  const minecraft::VersionJson& version = out.version;
  emit_launch_progress(r, "client", texts.client);
  auto client_jar = minecraft::download_client_jar(downloads, out.cache_dir, game.mc_version, version.downloads.client);
  if (!client_jar) return fail(launch_failed(r, std::move(client_jar).error()));
  out.client_jar = std::move(*client_jar);

  emit_launch_progress(r, "assets", texts.assets);
  auto index = minecraft::load_asset_index(*ctx.http, out.cache_dir, version.asset_index);
  if (!index) return fail(launch_failed(r, std::move(index).error()));
  // This call returns before the library downloads begin, so the two batches, each given the same
  // download limit, do not run at the same time.
  auto assets = minecraft::download_assets(
      downloads, game.download_limit, out.cache_dir, *index, ctx.hosts->resources_url,
      make_progress_reporter(r, "assets", std::string(texts.assets_progress), kAssetProgressEvery));
  if (!assets) return fail(launch_failed(r, std::move(assets).error()));
  emit_launch_log(r, "[assets] done");

  emit_launch_progress(r, "libraries", texts.libraries);
  auto library_paths = minecraft::download_libraries(
      downloads, version.libraries, out.cache_dir, game.natives_dir, game.download_limit,
      make_progress_reporter(r, "libraries", std::string(texts.libraries_progress), kLibraryProgressEvery));
  if (!library_paths) return fail(launch_failed(r, std::move(library_paths).error()));
  // Stored only after the whole batch succeeded; on failure the caller discards the partly filled
  // result.
  out.library_paths = std::move(*library_paths);
  emit_launch_log(r, "[libraries] done");
  return {};
}

}  // namespace

Result<PreparedGame> prepare_game(const PipelineContext& ctx, const GameToPrepare& game, const PrepareTexts& texts,
                                  const StatusCallback& set_status) {
  // One manager serves both the Java installation and the game files.
  download::DownloadManager downloads(*ctx.http);
  PreparedGame out;
  auto java = ready_java(ctx, downloads, game, texts);
  if (!java) return fail(std::move(java).error());
  out.java_executable = std::move(*java);
  emit_launch_progress(ctx.reporter, "java", texts.java_ready);

  // Needs the executable found above, and comes before the metadata and game files so that a
  // blocked launch does not fetch them. A Java runtime installed in the previous step stays in
  // place.
  auto checked = run_preflight(ctx, out.java_executable, game, texts, set_status);
  if (!checked) return fail(std::move(checked).error());

  auto version = fetch_version(ctx, game, texts);
  if (!version) return fail(std::move(version).error());
  out.version = std::move(*version);

  // Must be set before the downloads, which are all given this folder. With a data folder of /data
  // the cache is /data/cache, and shared_game_start later derives /data/cache/assets from it.
  out.cache_dir = ctx.data_dir / "cache";
  auto files = download_game_files(ctx, downloads, game, texts, out);
  if (!files) return fail(std::move(files).error());
  return out;
}

// Fills what does not depend on how the game was launched; server address, world name and watch
// style keep their defaults until the caller sets them. The heap size is the caller's choice:
// play_profile passes the profile's own value if it has one, else the general setting, so a
// profile with 6144 gets 6144 even when the setting is 4096.
GameStart shared_game_start(const profile::Profile& prof, const auth::MinecraftAccount& account, PreparedGame game,
                            LoaderSetup setup, std::uint32_t memory_mb) {
  GameStart start;
  start.profile_id = prof.id;
  start.java_path = game.java_executable;
  start.mc_version = prof.mc_version;
  // The game was taken by value, so its list can be moved out; the fields read further down are
  // left untouched by this.
  start.library_paths = std::move(game.library_paths);
  start.setup = std::move(setup);
  start.game_dir = prof.game_dir;
  start.assets_dir = game.cache_dir / "assets";
  start.asset_index = game.version.asset_index.id;
  start.username = account.username;
  start.uuid = account.id;
  start.access_token = account.access_token;
  start.memory_mb = memory_mb;
  // A full copy, so the start description does not depend on the caller's profile staying alive.
  start.profile = prof;
  return start;
}

}  // namespace torv::launch
