// The Parties page's and the parties store's commands.
import { invoke } from "../../lib/ipc";
import type { Json } from "../../lib/types";

export const listParties = () => invoke<Json[]>("list_parties");

export const createParty = (name: string) => invoke<Json>("create_party", { name });

export const getParty = (partyId: string) => invoke<Json>("get_party", { partyId });

/** Invites by user id or by a search text; each is left out of the record when not given. */
export const inviteToParty = (partyId: string, invitee: { inviteeUserId?: string; query?: string } = {}) => {
  const args: Record<string, unknown> = { partyId };
  if (invitee.inviteeUserId !== undefined) args.inviteeUserId = invitee.inviteeUserId;
  if (invitee.query !== undefined) args.query = invitee.query;
  return invoke<Json>("invite_to_party", args);
};

export const leaveParty = (partyId: string) => invoke<null>("leave_party", { partyId });

export const disbandParty = (partyId: string) => invoke<null>("disband_party", { partyId });

export const kickPartyMember = (partyId: string, userId: string) =>
  invoke<null>("kick_party_member", { partyId, userId });

export const listPartyInvites = () => invoke<Json[]>("list_party_invites");

export const acceptPartyInvite = (inviteId: string) => invoke<Json>("accept_party_invite", { inviteId });

export const declinePartyInvite = (inviteId: string) => invoke<null>("decline_party_invite", { inviteId });

export const searchUsers = (query: string) => invoke<Json[]>("search_users", { query });

export const listDeployables = () => invoke<Json>("list_deployables");

export const deployToParty = (partyId: string, deployableKind: string, deployableId: string) =>
  invoke<Json>("deploy_to_party", { partyId, deployableKind, deployableId });

export const pullPartyDeployment = (partyId: string, deploymentId: string | null) =>
  invoke<Json>("pull_party_deployment", { partyId, deploymentId });

export const launchSyncedPartyInstance = (partyId: string) =>
  invoke<Json>("launch_synced_party_instance", { partyId });

export const startPartyRealtime = (partyId: string) => invoke<null>("start_party_realtime", { partyId });

export const stopPartyRealtime = () => invoke<null>("stop_party_realtime");

export const sendPartyChat = (body: string) => invoke<null>("send_party_chat", { body });

export const clearPartyChat = () => invoke<null>("clear_party_chat");

/** Without a delay the record has no `launchInMs` and the core picks its own. */
export const launchPartyLockstep = (launchInMs?: number) =>
  invoke<Json>("launch_party_lockstep", launchInMs === undefined ? {} : { launchInMs });

export const subscribePartyLogs = (targetUserId: string) =>
  invoke<null>("subscribe_party_logs", { targetUserId });

export const unsubscribePartyLogs = (targetUserId: string) =>
  invoke<null>("unsubscribe_party_logs", { targetUserId });

export const fetchPartyMemberLogs = (partyId: string, memberUserId: string, limit: number | null) =>
  invoke<Json[]>("fetch_party_member_logs", { partyId, memberUserId, limit });
