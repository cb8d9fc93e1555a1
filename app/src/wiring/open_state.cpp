#include "app/src/wiring/open_state.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "app/src/wiring/services.hpp"
#include "core/experiences/install.hpp"
#include "core/jre/installations.hpp"
#include "core/log/censor.hpp"
#include "core/log/live.hpp"
#include "core/mods/import.hpp"
#include "core/os/key_lock.hpp"
#include "core/os/owner.hpp"
#include "core/os/paths.hpp"
#include "core/parties/deploy/apply.hpp"
#include "core/secrets/secret_store.hpp"
#include "core/state/db.hpp"
#include "core/state/migrations.hpp"
#include "core/sync/pull.hpp"

namespace torv::app {

Result<std::shared_ptr<AppState>> open_app_state(const std::filesystem::path& data_dir, const AppConfig& config,
                                                 runtime::Runtime& rt, runtime::EventSink& events,
                                                 std::shared_ptr<state::Database> db,
                                                 std::shared_ptr<analytics::CrashReporter> crash_reporter) {
  if (!db) {
    TORV_TRY_VOID(os::prepare_data_dir(data_dir));
    TORV_TRY(auto conn, state::open_database(data_dir / "data.db"));
    TORV_TRY_VOID(state::run_migrations(conn));
    db = std::make_shared<state::Database>(std::move(conn));
  }
  // The analytics context and queue, with the start of the program as the first event, come
  // before the HTTP client.
  auto context = analytics::build_analytics_context(*db, kProgramVersion);
  auto channel = runtime::create_analytics_channel(runtime::kAnalyticsQueueCapacity);
  runtime::track_event(*channel.sender, "app_opened", nullptr);
  auto state = std::make_shared<AppState>(
      net::HttpClient({net::product_user_agent(config.hosts.platform_web_url), config.hosts.extra_ca_file}));
  state->db = std::move(db);
  TORV_TRY(state->secrets, secrets::SecretStore::open_deferred(data_dir));
  state->telemetry.queue = std::move(channel.sender);
  state->telemetry.context = std::move(context);
  state->telemetry.receiver->with([&](auto& rx) { rx = std::move(channel.receiver); });
  // Created with no subscriber: lines published before anyone listens are dropped.
  state->log_tx = std::make_shared<log::LogBroadcast>(log::kLiveLogCapacity);
  if (!crash_reporter)
    crash_reporter =
        analytics::start_crash_reporting(config.hosts.crash_dsn, analytics::kReleaseName, log::censor_log_line);
  state->telemetry.crash_reporter = std::move(crash_reporter);
  state->data_dir = data_dir;
  state->api_base_url = config.api_base_url;
  state->party_ws_url = config.party_ws_url;
  state->client_id = config.client_id;
  state->auto_dev_login = config.auto_dev_login;
  state->dev_mode = config.dev_mode;
  state->hosts = config.hosts;
  state->rt = &rt;
  state->events = &events;
  // The process's life lock in the data folder's lock folder, before anything makes or judges a
  // temporary name: what this process leaves is then told from a live process's by that lock,
  // whatever pid namespace either runs in. Without it the names are judged by pid and start.
  if (auto held = os::use_lock_folder(os::lock_folder(data_dir)); !held)
    spdlog::warn("No life lock for this process: {}", held.error().message());
  // What transfers cut off by a kill left (temporary zips, a world moved aside) is cleared or put
  // back before anything lists or moves worlds.
  if (const std::size_t swept = sync::sweep_sync_leftovers(sync_services(*state)); swept > 0)
    spdlog::info("Cleared {} leftovers of interrupted world transfers", swept);
  // Likewise what a killed deployment apply or experience install left beside a game folder.
  parties::sweep_deploy_leftovers(data_dir);
  experiences::sweep_install_leftovers(data_dir);
  jre::sweep_java_leftovers(data_dir / "java");
  // A runtime a killed install put in place without its row is recorded or removed now, not left
  // (50-200 MB) until the next install of its major.
  jre::settle_unrecorded_java(*state->db, data_dir / "java", jre::java_install_locks(data_dir));
  // And the copies of mod imports cut off by a kill, as large as the jars.
  if (auto dirs = state->db->with(
          [](state::Connection& c) { return c.query_all<std::string>("SELECT game_dir FROM profile"); }))
    mods::sweep_import_leftovers(std::vector<std::filesystem::path>(dirs->begin(), dirs->end()));
  return state;
}

}  // namespace torv::app
