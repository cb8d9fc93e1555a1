// Records that the frame, its stores or more than one feature read from command results. A record one
// feature alone reads lives in that feature's types. Results no page reads yet stay `Json` until the
// page that reads them gives them a shape.

export type Json = unknown;

export interface AppConfig {
  buildloft_url: string;
  dev_mode: boolean;
  version: string;
  /** The folder this run keeps its data in, after any override from the environment. */
  data_dir: string;
}

export interface UpdateCheckResult {
  available: boolean;
  current_version: string;
  new_version: string | null;
  notes: string | null;
  channel: string;
}

export interface PendingDeepLink {
  experience_id: string | null;
  invite_code: string | null;
  manifest_url: string | null;
}

export interface QuilloryAccountInfo {
  id: string;
  email: string;
  display_name: string;
  logged_in: boolean;
}

export interface SyncDevice {
  device_id: string;
  device_label: string;
  cloud_sync_enabled: boolean;
}

export interface MinecraftAccount {
  uuid: string;
  username: string;
  is_active: boolean;
  is_offline: boolean;
}

/** A game profile (an "instance" in the interface) as `list_profiles` gives it. */
export interface Profile {
  id: string;
  name: string;
  mc_version: string;
  loader: string;
  loader_version: string | null;
  status: string;
  last_played_at: number | null;
  play_time_secs: number;
  java_version: string | null;
  memory_mb: number | null;
  java_args: string | null;
  env_vars: string | null;
  window_width: number | null;
  window_height: number | null;
  fullscreen: boolean | null;
  java_path: string | null;
}

/** A mod test instance as `list_instances` gives it; only the members the pages read. */
export interface InstanceRecord {
  id?: string;
  name?: string;
  mc_version?: string;
  [key: string]: unknown;
}

export interface WorldSyncProgress {
  world_id: string;
  phase: string;
  [key: string]: unknown;
}

export interface WorldSyncConflict {
  world_id: string;
  display_name: string;
  holder: { device_label: string; [key: string]: unknown };
  [key: string]: unknown;
}

/**
 * A failed start explained for a person: the `launch-error` payload. `code` "unknown" is the catch-all,
 * whose `raw` (the failure's own text) is the only thing that says what went wrong.
 */
export interface FriendlyError {
  code?: string;
  title: string;
  explanation: string;
  remediation?: string | null;
  remediation_url?: string | null;
  raw?: string | null;
}
