// Records the frame reads from command results. Results no page reads yet stay `Json` until the page
// that reads them gives them a shape.

export type Json = unknown;

export interface AppConfig {
  buildloft_url: string;
  dev_mode: boolean;
  version: string;
}

export interface UpdateCheckResult {
  available: boolean;
  current_version: string;
  new_version: string | null;
  notes: string | null;
  channel: string;
}

export interface DiskUsage {
  instances_mb: number;
  cache_mb: number;
  java_mb: number;
  total_mb: number;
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

/** `update_profile_settings` overrides; every member is optional and left out when not given. */
export interface ProfileOverrides {
  memory_mb?: number | null;
  java_args?: string | null;
  env_vars?: string | null;
  window_width?: number | null;
  window_height?: number | null;
  fullscreen?: boolean | null;
  java_path?: string | null;
}

export interface CrashSummaryDto {
  description: string | null;
  exception: string | null;
  mc_version: string | null;
  timestamp: string | null;
}

export interface RequestIterationArgs {
  instance_id: string;
  generation_id: string;
  prior_version: number;
  mod_side: string | null;
  log_tail: string;
  user_note: string | null;
  crash_summary: CrashSummaryDto | null;
}
