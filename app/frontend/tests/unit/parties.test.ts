// The parties store against a recording bridge: realtime payloads, the one-deep pull queue, the chat cap.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RecordingBridge } from "./recording-bridge";
import { CHAT_LIMIT, useParties } from "../../src/features/parties/store";
import type { PartyRealtimePayload } from "../../src/features/parties/types";

let bridge: RecordingBridge;
const initial = useParties.getState();
const apply = (p: PartyRealtimePayload) => useParties.getState().applyRealtimeEvent(p);
const pulls = () => bridge.calls.filter((c) => c.cmd === "pull_party_deployment").map((c) => c.args.deploymentId);
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  bridge = new RecordingBridge().install();
  useParties.setState(initial, true);
  vi.spyOn(console, "debug").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  globalThis.__TORV__ = undefined;
  delete globalThis.__TORV_SELF_USER_ID;
  vi.restoreAllMocks();
});

const summary = { loader: "fabric", mc_version: "1.21.1", size_bytes: 10 };
const dep = (id: string, by: string, launch_at_ms: number | null = null) => ({
  deployment_id: id,
  sequence: 1,
  announced_by_user_id: by,
  manifest_summary: summary,
  announced_at: "t",
  launch_at_ms,
});
const announce = (id: string, by = "u2") => ({ type: "deployment_announce", ...dep(id, by) });

describe("realtime payloads", () => {
  it.each([
    [{ kind: "connecting" }, { realtimeStatus: "connecting" }],
    [{ kind: "connected" }, { realtimeStatus: "connected", realtimeError: null }],
    [{ kind: "disconnected", reason: "reset by peer" }, { realtimeStatus: "reconnecting", realtimeError: "reset by peer" }],
    [{ kind: "reconnecting", attempt: 2, delay_secs: 4 }, { realtimeStatus: "reconnecting", realtimeError: "old" }],
    [{ kind: "stopped" }, { realtimeStatus: "stopped" }],
    [{ kind: "weird" }, { realtimeStatus: "idle", realtimeError: "old" }],
    [{ type: "error", code: "rate_limited", message: "slow down" }, { realtimeError: "rate_limited: slow down" }],
    [{ type: "pong" }, { realtimeStatus: "idle", realtimeError: "old" }],
    [
      { type: "presence_update", user_id: "u2", handle: "b#1", role: "MEMBER", online: true },
      { presence: { u2: { user_id: "u2", handle: "b#1", role: "MEMBER", online: true, mc_uuid: null, mc_username: null } } },
    ],
    [
      { type: "chat_cleared", cleared_by_handle: "a#1", cleared_at: "now" },
      { chat: [], chatClearedBy: { handle: "a#1", at: "now" } },
    ],
    [
      { type: "member_parity_update", user_id: "u2", handle: "b#1", deployment_id: "d", status: "ready", detail: null, updated_at: "t" },
      { parity: { u2: { user_id: "u2", handle: "b#1", deployment_id: "d", status: "ready", detail: null, updated_at: "t" } } },
    ],
    [
      { type: "launch_at", deployment_id: "d", launch_at_ms: 123, server_time: 99 },
      { pendingLaunch: { deployment_id: "d", launch_at_ms: 123 } },
    ],
  ])("%j changes the store to %j", (payload, expected) => {
    useParties.setState({ realtimeError: "old", chat: [{ id: "1", user_id: "u", handle: "h", body: "x", sent_at: 1 }] });
    apply(payload);
    expect(useParties.getState()).toMatchObject(expected);
  });

  it("keeps the newest 200 of 205 chat messages", () => {
    for (let i = 0; i < 205; i++) apply({ type: "chat", id: `m${i}`, user_id: "u", handle: "h", body: "b", sent_at: i });
    const chat = useParties.getState().chat;
    expect(chat).toHaveLength(CHAT_LIMIT);
    expect([chat[0].id, chat[199].id]).toEqual(["m5", "m204"]);
  });

  it.each([
    ["a launch time in the past", -1000, null],
    ["a launch time 10 s ahead", 10_000, "d1"],
  ])("a hello with %s", (_name, offset, expected) => {
    useParties.setState({ activeRealtimePartyId: "p" });
    const at = Date.now() + offset;
    apply({ type: "hello", you: { user_id: "u1" }, members: [], recent_chat: [], current_deployment: dep("d1", "u1", at) });
    expect(useParties.getState().pendingLaunch?.deployment_id ?? null).toBe(expected);
  });

  it("a hello pulls a deployment announced by someone else, not the player's own", async () => {
    useParties.setState({ activeRealtimePartyId: "p" });
    const hello = (by: string) => ({
      type: "hello",
      you: { user_id: "u1" },
      members: [{ user_id: "u2", handle: "b#1", role: "MEMBER", online: true, mc_uuid: null, mc_username: null }],
      recent_chat: [],
      current_deployment: dep("d1", by),
      parity: [{ user_id: "u2", handle: "b#1", deployment_id: "d1", status: "syncing", detail: null, updated_at: "t" }],
    });
    apply(hello("u1"));
    await flush();
    expect(pulls()).toEqual([]);
    expect(Object.keys(useParties.getState().parity)).toEqual(["u2"]);
    apply(hello("u2"));
    await flush();
    expect(pulls()).toEqual(["d1"]);
  });

  it("the player's own announcement pulls nothing but still resets parity and the pending launch", async () => {
    globalThis.__TORV_SELF_USER_ID = "u1";
    useParties.setState({
      activeRealtimePartyId: "p",
      parity: { u2: { user_id: "u2", handle: "b", deployment_id: "d0", status: "ready", detail: null, updated_at: "t" } },
      pendingLaunch: { deployment_id: "d0", launch_at_ms: Date.now() + 5000 },
    });
    apply(announce("d1", "u1"));
    await flush();
    expect(pulls()).toEqual([]);
    expect(useParties.getState()).toMatchObject({ parity: {}, pendingLaunch: null });
    expect(useParties.getState().currentDeployment?.deployment_id).toBe("d1");
    apply(announce("d2", "u2"));
    await flush();
    expect(pulls()).toEqual(["d2"]);
  });
});

describe("pulls", () => {
  it("announcements A, B and C during a pull of X pull only C after X, also when X fails", async () => {
    let finishX: (fail: boolean) => void = () => undefined;
    const invoke = bridge.invoke.bind(bridge);
    bridge.invoke = (cmd, args) => {
      if (cmd === "pull_party_deployment" && args.deploymentId === "X") {
        bridge.calls.push({ cmd, args });
        return new Promise((resolve, reject) => (finishX = (fail) => (fail ? reject("Error: hash mismatch") : resolve(null))));
      }
      return invoke(cmd, args);
    };
    useParties.setState({ activeRealtimePartyId: "p" });
    const running = useParties.getState().pullDeployment("p", "X");
    for (const id of ["A", "B", "C"]) apply(announce(id));
    expect(useParties.getState()).toMatchObject({ syncing: true, queuedPullDeploymentId: "C" });
    finishX(true);
    await running;
    expect(pulls()).toEqual(["X", "C"]);
    expect(useParties.getState()).toMatchObject({ syncing: false, queuedPullDeploymentId: null, error: "hash mismatch" });
  });
});

describe("actions", () => {
  it("starting the active party again neither calls the core nor resets its state", async () => {
    await useParties.getState().startRealtime("p1");
    apply({ type: "chat", id: "m", user_id: "u", handle: "h", body: "b", sent_at: 1 });
    await useParties.getState().startRealtime("p1");
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["start_party_realtime"]);
    expect(useParties.getState().chat).toHaveLength(1);
    bridge.answers.set("start_party_realtime", { error: "Error: Not signed in" });
    await useParties.getState().startRealtime("p2");
    expect(useParties.getState()).toMatchObject({
      activeRealtimePartyId: "p2",
      realtimeStatus: "error",
      realtimeError: "Not signed in",
      chat: [],
    });
  });

  it("stopping ignores a failure and keeps the last realtime error", async () => {
    bridge.answers.set("stop_party_realtime", { error: "gone" });
    useParties.setState({ activeRealtimePartyId: "p", realtimeStatus: "connected", realtimeError: "x", chat: [{ id: "1", user_id: "u", handle: "h", body: "b", sent_at: 1 }] });
    await useParties.getState().stopRealtime();
    expect(useParties.getState()).toMatchObject({ activeRealtimePartyId: null, realtimeStatus: "idle", realtimeError: "x", chat: [] });
  });

  it("only the first load shows loading: a poll keeps the list on screen while it waits", async () => {
    const seen: boolean[] = [];
    const unsubscribe = useParties.subscribe((s) => seen.push(s.loading));
    await useParties.getState().refresh();
    expect(seen).toEqual([true, false]);
    seen.length = 0;
    await useParties.getState().refresh();
    expect(seen).not.toContain(true);
    unsubscribe();
  });

  it("a list failure lands unchanged, a chat failure stripped in realtimeError and passed on", async () => {
    bridge.answers.set("list_parties", { error: "Error: offline" });
    await useParties.getState().refresh();
    expect(useParties.getState()).toMatchObject({ loading: false, error: "Error: offline" });
    bridge.answers.set("send_party_chat", { error: "Error: Chat message too long" });
    await expect(useParties.getState().sendChat("x")).rejects.toBe("Error: Chat message too long");
    expect(useParties.getState().realtimeError).toBe("Chat message too long");
  });

  it("accepting removes the invite only on success; leaving drops the party and its detail", async () => {
    const invite = { id: "i1", party_id: "p1" } as never;
    useParties.setState({ invites: [invite], parties: [{ id: "p1" } as never], detail: { p1: { id: "p1" } as never } });
    bridge.answers.set("accept_party_invite", { error: "Invite expired" });
    await expect(useParties.getState().accept("i1")).rejects.toBe("Invite expired");
    expect(useParties.getState().invites).toEqual([invite]);
    await useParties.getState().leave("p1");
    expect(useParties.getState()).toMatchObject({ parties: [], detail: {} });
  });

  it("deploy clears its mark and records a stripped failure", async () => {
    bridge.answers.set("deploy_to_party", { error: "Error: Profile x not found" });
    await expect(useParties.getState().deploy("p", "profile", "x")).rejects.toBeDefined();
    expect(useParties.getState()).toMatchObject({ deploying: false, error: "Profile x not found" });
    expect(bridge.calls[0].args).toEqual({ partyId: "p", deployableKind: "profile", deployableId: "x" });
  });
});
