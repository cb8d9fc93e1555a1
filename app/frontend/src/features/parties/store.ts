// Parties as the page sees them: the lists, loaded details, the one realtime connection to the selected
// party (presence, chat, deployment, parity, a pending lockstep launch) and the automatic pull of a new
// deployment. Lives as long as the window; never persisted.
import { create } from "zustand";
import * as commands from "./api";
import { errorText, stripErrorPrefix } from "../../lib/format";
import type {
  ChatMessage,
  ParityEntry,
  PartyDeployment,
  PartyDetail,
  PartyInvite,
  PartyRealtimePayload,
  PartySummary,
  PresenceEntry,
} from "./types";

export type RealtimeStatus = "idle" | "connecting" | "connected" | "reconnecting" | "stopped" | "error";

/** The chat keeps only this many of the newest messages. */
export const CHAT_LIMIT = 200;

declare global {
  /** The signed-in player's user id, set by the Parties page; absent when nobody is signed in. */
  var __TORV_SELF_USER_ID: string | undefined;
}

export interface PendingLaunch {
  deployment_id: string;
  launch_at_ms: number;
}

export interface PartiesState {
  parties: PartySummary[];
  invites: PartyInvite[];
  detail: Record<string, PartyDetail>;
  loading: boolean;
  // Whether a list has been loaded once: later polls refresh what is on screen in place.
  loaded: boolean;
  /** The last failure of the lists' refresh (none once one succeeded). */
  loadError: string | null;
  error: string | null;
  activeRealtimePartyId: string | null;
  realtimeStatus: RealtimeStatus;
  realtimeError: string | null;
  presence: Record<string, PresenceEntry>;
  chat: ChatMessage[];
  chatClearedBy: { handle: string; at: string } | null;
  currentDeployment: PartyDeployment | null;
  parity: Record<string, ParityEntry>;
  pendingLaunch: PendingLaunch | null;
  syncing: boolean;
  queuedPullDeploymentId: string | null;
  deploying: boolean;

  refresh: () => Promise<void>;
  loadDetail: (partyId: string) => Promise<PartyDetail>;
  create: (name: string) => Promise<PartyDetail>;
  invite: (partyId: string, who: { inviteeUserId?: string; query?: string }) => Promise<void>;
  accept: (inviteId: string) => Promise<PartyDetail>;
  decline: (inviteId: string) => Promise<void>;
  leave: (partyId: string) => Promise<void>;
  disband: (partyId: string) => Promise<void>;
  kick: (partyId: string, userId: string) => Promise<void>;
  startRealtime: (partyId: string) => Promise<void>;
  stopRealtime: () => Promise<void>;
  applyRealtimeEvent: (payload: PartyRealtimePayload) => void;
  sendChat: (text: string) => Promise<void>;
  clearChatForEveryone: () => Promise<void>;
  dismissChatClearedBanner: () => void;
  deploy: (partyId: string, kind: string, id: string) => Promise<void>;
  pullDeployment: (partyId: string, deploymentId: string) => Promise<void>;
  launchLockstep: (delayMs?: number) => Promise<void>;
  clearPendingLaunch: () => void;
  clearError: () => void;
}

const emptyRealtime = {
  presence: {},
  chat: [],
  currentDeployment: null,
  parity: {},
  pendingLaunch: null,
} satisfies Partial<PartiesState>;

type Msg = Record<string, unknown>;
type Setter = (partial: Partial<PartiesState> | ((s: PartiesState) => Partial<PartiesState>)) => void;

const str = (v: unknown): string | null => (typeof v === "string" ? v : null);

function keyed<T extends { user_id: string }>(list: unknown): Record<string, T> {
  const out: Record<string, T> = {};
  if (Array.isArray(list)) for (const e of list as T[]) out[e.user_id] = e;
  return out;
}

function presenceOf(m: Msg): PresenceEntry {
  return {
    user_id: m.user_id as string,
    handle: m.handle as string,
    role: m.role as string,
    online: Boolean(m.online),
    mc_uuid: str(m.mc_uuid),
    mc_username: str(m.mc_username),
  };
}

function parityOf(m: Msg): ParityEntry {
  return {
    user_id: m.user_id as string,
    handle: m.handle as string,
    deployment_id: m.deployment_id as string,
    status: m.status as ParityEntry["status"],
    detail: str(m.detail),
    updated_at: m.updated_at as string,
  };
}

function selfUserId(): string | undefined {
  return globalThis.__TORV_SELF_USER_ID;
}

/** Applies one message of the party service; returns the deployment to pull, if any. */
function applyMessage(m: Msg, set: Setter, get: () => PartiesState): string | null {
  switch (m.type) {
    case "hello": {
      const dep = (m.current_deployment ?? null) as PartyDeployment | null;
      const launchAt = dep?.launch_at_ms;
      const you = (m.you ?? {}) as Msg;
      set({
        presence: keyed<PresenceEntry>(m.members),
        chat: Array.isArray(m.recent_chat) ? (m.recent_chat as ChatMessage[]) : [],
        currentDeployment: dep,
        parity: keyed<ParityEntry>(m.parity),
        pendingLaunch:
          dep && typeof launchAt === "number" && launchAt > Date.now()
            ? { deployment_id: dep.deployment_id, launch_at_ms: launchAt }
            : null,
      });
      return dep && dep.announced_by_user_id !== you.user_id ? dep.deployment_id : null;
    }
    case "presence_update":
      set((s) => ({ presence: { ...s.presence, [m.user_id as string]: presenceOf(m) } }));
      return null;
    case "chat": {
      const msg: ChatMessage = {
        id: m.id as string,
        user_id: m.user_id as string,
        handle: m.handle as string,
        body: m.body as string,
        sent_at: m.sent_at as number,
      };
      set((s) => ({ chat: [...s.chat, msg].slice(-CHAT_LIMIT) }));
      return null;
    }
    case "chat_cleared":
      set({ chat: [], chatClearedBy: { handle: m.cleared_by_handle as string, at: m.cleared_at as string } });
      return null;
    case "error":
      set({ realtimeError: `${String(m.code)}: ${String(m.message)}` });
      return null;
    case "deployment_announce":
      set({
        currentDeployment: {
          deployment_id: m.deployment_id as string,
          sequence: m.sequence as number,
          announced_by_user_id: m.announced_by_user_id as string,
          manifest_summary: m.manifest_summary as PartyDeployment["manifest_summary"],
          announced_at: m.announced_at as string,
          launch_at_ms: null,
        },
        parity: {},
        pendingLaunch: null,
      });
      if (m.announced_by_user_id === selfUserId()) return null;
      if (get().activeRealtimePartyId)
        console.debug("[party] deployment_announce → pulling", get().activeRealtimePartyId, m.deployment_id);
      return m.deployment_id as string;
    case "member_parity_update":
      set((s) => ({ parity: { ...s.parity, [m.user_id as string]: parityOf(m) } }));
      return null;
    case "launch_at":
      set({ pendingLaunch: { deployment_id: m.deployment_id as string, launch_at_ms: m.launch_at_ms as number } });
      return null;
    default:
      return null;
  }
}

function applyStatus(p: Msg, set: Setter): void {
  switch (p.kind) {
    case "connecting":
      set({ realtimeStatus: "connecting" });
      break;
    case "connected":
      set({ realtimeStatus: "connected", realtimeError: null });
      break;
    case "disconnected":
      set({ realtimeStatus: "reconnecting", realtimeError: str(p.reason) });
      break;
    case "reconnecting":
      set({ realtimeStatus: "reconnecting" });
      break;
    case "stopped":
      set({ realtimeStatus: "stopped" });
      break;
  }
}

export const useParties = create<PartiesState>()((set, get) => ({
  parties: [],
  invites: [],
  detail: {},
  loading: false,
  loaded: false,
  loadError: null,
  error: null,
  activeRealtimePartyId: null,
  realtimeStatus: "idle",
  realtimeError: null,
  ...emptyRealtime,
  chatClearedBy: null,
  syncing: false,
  queuedPullDeploymentId: null,
  deploying: false,

  refresh: async () => {
    // Only the first load shows "Loading parties…". A poll that took the list off the screen while
    // it waits would make the page blink every few seconds, and a press on the empty state's
    // button in that moment would fall on nothing.
    if (!get().loaded) set({ loading: true });
    try {
      const [parties, invites] = await Promise.all([commands.listParties(), commands.listPartyInvites()]);
      set({
        parties: parties as PartySummary[],
        invites: invites as PartyInvite[],
        loading: false,
        loaded: true,
        loadError: null,
      });
    } catch (e) {
      set({ loading: false, error: errorText(e), loadError: errorText(e) });
    }
  },

  loadDetail: async (partyId) => {
    const d = (await commands.getParty(partyId)) as PartyDetail;
    set((s) => ({ detail: { ...s.detail, [partyId]: d } }));
    return d;
  },

  create: async (name) => {
    const d = (await commands.createParty(name)) as PartyDetail;
    set((s) => ({ detail: { ...s.detail, [d.id]: d } }));
    await get().refresh();
    return d;
  },

  invite: async (partyId, who) => {
    await commands.inviteToParty(partyId, who);
    await get().loadDetail(partyId);
  },

  accept: async (inviteId) => {
    const d = (await commands.acceptPartyInvite(inviteId)) as PartyDetail;
    set((s) => ({ invites: s.invites.filter((i) => i.id !== inviteId), detail: { ...s.detail, [d.id]: d } }));
    await get().refresh();
    return d;
  },

  decline: async (inviteId) => {
    await commands.declinePartyInvite(inviteId);
    set((s) => ({ invites: s.invites.filter((i) => i.id !== inviteId) }));
  },

  leave: async (partyId) => {
    await commands.leaveParty(partyId);
    set((s) => withoutParty(s, partyId));
  },

  disband: async (partyId) => {
    await commands.disbandParty(partyId);
    set((s) => withoutParty(s, partyId));
  },

  kick: async (partyId, userId) => {
    const d = (await commands.kickPartyMember(partyId, userId)) as unknown as PartyDetail;
    set((s) => ({ detail: { ...s.detail, [partyId]: d } }));
  },

  startRealtime: async (partyId) => {
    if (get().activeRealtimePartyId === partyId) return;
    set({ activeRealtimePartyId: partyId, realtimeStatus: "connecting", realtimeError: null, ...emptyRealtime });
    try {
      await commands.startPartyRealtime(partyId);
    } catch (e) {
      set({ realtimeStatus: "error", realtimeError: stripErrorPrefix(e) });
    }
  },

  stopRealtime: async () => {
    try {
      await commands.stopPartyRealtime();
    } catch {
      // The connection is gone either way; the page only needs its own state reset.
    }
    set({ activeRealtimePartyId: null, realtimeStatus: "idle", ...emptyRealtime });
  },

  applyRealtimeEvent: (payload) => {
    const p = payload as Msg;
    if (typeof p.type === "string") {
      if (p.type !== "chat" && p.type !== "log_chunk_broadcast") console.debug("[party-realtime]", p.type, p);
      const pull = applyMessage(p, set, get);
      const party = get().activeRealtimePartyId;
      if (pull && party) get().pullDeployment(party, pull).catch(() => undefined);
    } else if (typeof p.kind === "string") {
      console.debug("[party-realtime] lifecycle", p.kind, p);
      applyStatus(p, set);
    }
  },

  sendChat: async (text) => {
    try {
      await commands.sendPartyChat(text);
    } catch (e) {
      set({ realtimeError: stripErrorPrefix(e) });
      throw e;
    }
  },

  clearChatForEveryone: async () => {
    try {
      await commands.clearPartyChat();
    } catch (e) {
      set({ realtimeError: stripErrorPrefix(e) });
      throw e;
    }
  },

  dismissChatClearedBanner: () => set({ chatClearedBy: null }),

  deploy: async (partyId, kind, id) => {
    set({ deploying: true });
    try {
      await commands.deployToParty(partyId, kind, id);
    } catch (e) {
      set({ error: stripErrorPrefix(e) });
      throw e;
    } finally {
      set({ deploying: false });
    }
  },

  pullDeployment: async (partyId, deploymentId) => {
    if (get().syncing) {
      if (deploymentId && deploymentId !== get().queuedPullDeploymentId) {
        console.warn("[party] pullDeployment queued — already syncing", partyId, deploymentId);
        set({ queuedPullDeploymentId: deploymentId });
      }
      return;
    }
    set({ syncing: true, queuedPullDeploymentId: null });
    console.debug("[party] pullDeployment start", partyId, deploymentId);
    try {
      await commands.pullPartyDeployment(partyId, deploymentId);
    } catch (e) {
      set({ error: stripErrorPrefix(e) });
    }
    set({ syncing: false });
    const queued = get().queuedPullDeploymentId;
    if (queued && queued !== deploymentId) {
      set({ queuedPullDeploymentId: null });
      await get()
        .pullDeployment(partyId, queued)
        .catch(() => undefined);
    }
  },

  launchLockstep: async (delayMs) => {
    try {
      await commands.launchPartyLockstep(delayMs);
    } catch (e) {
      set({ error: stripErrorPrefix(e) });
      throw e;
    }
  },

  clearPendingLaunch: () => set({ pendingLaunch: null }),
  clearError: () => set({ error: null, realtimeError: null }),
}));

function withoutParty(s: PartiesState, partyId: string): Partial<PartiesState> {
  const detail = { ...s.detail };
  delete detail[partyId];
  return { parties: s.parties.filter((p) => p.id !== partyId), detail };
}
