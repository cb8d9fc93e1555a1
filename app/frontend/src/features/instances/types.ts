// Records the instances feature reads from its commands' results and events.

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

export interface WorldEntry {
  folder_name: string;
  display_name: string;
  last_played_at: number | null;
}

export interface ServerEntry {
  name: string;
  ip: string;
}

export interface LaunchProgress {
  step: string;
  detail: string;
}
