// Records the parties feature reads from its commands' results and events.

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
