// Answers shared by the page tests: a quiet core with nothing set up, and record builders.

export const APP_CONFIG = { buildloft_url: "https://build.example", dev_mode: false, version: "0.1.62", data_dir: "/srv/torv-test/data" };

export const READY_REPORT = {
  status: "ready",
  summary: "Ready to play",
  error_count: 0,
  warning_count: 0,
  checks: [
    { id: "java", label: "Java", status: "ready", summary: "Java 21 installed", detail: null, action: null },
    { id: "account", label: "Minecraft account", status: "ready", summary: "Steve is active", action: null },
    { id: "disk", label: "Disk space", status: "ready", summary: "120 GB free", action: null },
  ],
};

/** Everything the frame asks at start, answered as a fresh install would. */
export function quietCore(overrides = {}) {
  return {
    get_app_config: { result: APP_CONFIG },
    get_quillory_account: { result: null },
    get_minecraft_accounts: { result: [] },
    is_dev_mode: { result: false },
    get_auto_dev_login: { result: null },
    get_running_instances: { result: [] },
    list_instances: { result: [] },
    list_profiles: { result: [] },
    check_for_update: { result: { available: false, current_version: "0.1.62", new_version: null, notes: null, channel: "stable" } },
    get_pending_deep_link: { result: null },
    get_sync_device: { result: { device_id: "dev-7f3a", device_label: "Workstation", cloud_sync_enabled: true } },
    get_system_doctor_report: { result: READY_REPORT },
    list_minecraft_versions: { result: ["1.21.4", "1.21.1", "1.20.1"] },
    ...overrides,
  };
}

export function profile(id, name, extra = {}) {
  return {
    id,
    name,
    mc_version: "1.21.4",
    loader: "fabric",
    loader_version: "0.16.9",
    status: "ready",
    last_played_at: null,
    play_time_secs: 0,
    java_version: null,
    memory_mb: null,
    java_args: null,
    env_vars: null,
    window_width: null,
    window_height: null,
    fullscreen: null,
    java_path: null,
    ...extra,
  };
}

export const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
