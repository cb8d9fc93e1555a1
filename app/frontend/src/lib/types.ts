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

export interface WorldEntry {
  folder_name: string;
  display_name: string;
  last_played_at: number | null;
}

export interface ServerEntry {
  name: string;
  ip: string;
}

/** A mod test instance as `list_instances` gives it; only the members the pages read. */
export interface InstanceRecord {
  id?: string;
  name?: string;
  mc_version?: string;
  [key: string]: unknown;
}

export interface LogFileEntry {
  path: string;
  name: string;
  size: number;
  is_crash_report: boolean;
}

export interface JavaInstallation {
  major_version: number;
  full_version: string;
}

export type DoctorStatus = "ready" | "warning" | "error";

export interface DoctorAction {
  kind: string;
  label: string;
  java_major?: number | null;
}

export interface DoctorCheck {
  id: string;
  label: string;
  status: DoctorStatus;
  summary: string;
  detail?: string | null;
  action?: DoctorAction | null;
}

export interface DoctorReport {
  status: DoctorStatus;
  summary: string;
  checks: DoctorCheck[];
  error_count: number;
  warning_count: number;
}

export interface LaunchProgress {
  step: string;
  detail: string;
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

export interface DeviceCode {
  user_code: string;
  verification_uri: string;
  message?: string;
}

/** One generated mod of `get_mod_library`. */
export interface LibraryMod {
  generation_id: string;
  mod_name: string;
  platform: string;
  mod_side: string | null;
  game_version: string;
  latest_version: number;
}

// Profile mods and the mod catalogue ---------------------------------------------------------------

export interface ProfileModrinthMod {
  project_id: string;
  name: string;
  version_number: string;
  file_name: string;
  icon_url: string | null;
  enabled: boolean;
}

export interface LocalModFile {
  id: string;
  name: string;
  file_name: string;
  file_size: number;
  enabled: boolean;
  source: "local";
}

export interface SearchHit {
  project_id: string;
  title: string;
  description: string;
  author: string;
  icon_url: string | null;
  downloads: number;
  follows: number;
  latest_version: string | null;
  categories: string[];
  client_side: string | null;
  server_side: string | null;
}

export interface ModUpdate {
  project_id: string;
  latest_version_number: string;
}

export interface ModInstallResult {
  installed: ProfileModrinthMod;
  dependency_names: string[];
}

export interface ModUpdateAllResult {
  updated: unknown[];
  failed: string[];
}

export interface ModInstallProgress {
  profile_id: string;
  project_id: string;
  name: string;
  stage: "resolving" | "downloading" | "done";
  bytes_done: number;
  bytes_total: number | null;
}

// Experiences -------------------------------------------------------------------------------------

export interface ExperienceEntry {
  experience_id: string;
  name: string;
  summary: string | null;
  loader: string;
  mc_version: string;
  revision_id: string;
  mod_count: number;
  total_bytes: number;
  role: string;
  updated_at: string;
  origin?: string | null;
  installed_revision_id: string | null;
  profile_id: string | null;
  needs_update: boolean;
}

export interface TrustedOriginStatus {
  host: string;
  trusted: boolean;
  default_trusted: boolean;
}

export interface WebExperiencePreview {
  host: string;
  name: string;
  summary: string | null;
  loader: string;
  mc_version: string;
  mod_count: number;
  total_bytes: number;
}

export interface ExperienceInstallProgress {
  experience_id: string;
  stage: string | Record<string, unknown>;
  message: string | null;
  bytes_done: number;
  bytes_total: number;
}

// Parties ------------------------------------------------------------------------------------------

export interface PartySummary {
  id: string;
  name: string;
  leader_user_id: string;
  member_count: number;
  self_role: string;
  joined_at: string;
}

export interface PartyMember {
  user_id: string;
  handle: string;
  role: string;
  joined_at: string;
}

export interface PartyDetail {
  id: string;
  name: string;
  leader_user_id: string;
  member_count: number;
  members: PartyMember[];
}

export interface PartyInvite {
  id: string;
  party_id: string;
  party_name: string;
  invitee_user_id: string;
  invited_by_user_id: string;
  invited_by_handle?: string | null;
  status: string;
  created_at: string;
  expires_at: string;
}

export interface PresenceEntry {
  user_id: string;
  handle: string;
  role: string;
  online: boolean;
  mc_uuid: string | null;
  mc_username: string | null;
}

export interface ChatMessage {
  id: string;
  user_id: string;
  handle: string;
  body: string;
  /** Milliseconds since the epoch. */
  sent_at: number;
}

export interface ManifestSummary {
  mod_name?: string | null;
  loader: string;
  mc_version: string;
  size_bytes?: number | null;
  [key: string]: unknown;
}

export interface PartyDeployment {
  deployment_id: string;
  sequence: number;
  announced_by_user_id: string;
  manifest_summary: ManifestSummary;
  announced_at: string;
  launch_at_ms: number | null;
}

export type ParityStatus = "queued" | "syncing" | "ready" | "failed";

export interface ParityEntry {
  user_id: string;
  handle: string;
  deployment_id: string;
  status: ParityStatus;
  detail: string | null;
  updated_at: string;
}

/** A payload of "party-realtime": a message of the party service (`type`) or a connection status (`kind`). */
export type PartyRealtimePayload = { type: string; [key: string]: unknown } | { kind: string; [key: string]: unknown };

/** A payload of "party-deploy-progress". */
export interface PartyDeployProgress {
  party_id: string;
  /** A record whose `stage` names the step. */
  stage: { stage: string; [key: string]: unknown };
  message: string;
  /** 0 when the size is not known. */
  bytes_done: number;
  bytes_total: number;
}

/** One element of `list_deployables`. */
export interface Deployable {
  kind: string;
  id: string;
  name: string;
  mc_version: string;
  loader: string;
  loader_version?: string | null;
}
