// The Parties page's text and arithmetic rules.
import { describe, expect, it } from "vitest";
import {
  avatarGradient,
  everyoneInSync,
  formatBundleSize,
  groupsWithPrev,
  parityText,
  progressPercent,
  splitHandle,
  stageLabel,
} from "../../src/features/parties/partyRules";
import type { ParityEntry, PartyDeployment, PartyMember } from "../../src/features/parties/types";

const parity = (user_id: string, status: ParityEntry["status"], deployment_id = "d2"): ParityEntry => ({
  user_id,
  handle: user_id,
  deployment_id,
  status,
  detail: null,
  updated_at: "t",
});

describe("member text", () => {
  it.each([
    [true, false, parity("u", "queued"), "Queued"],
    [true, false, parity("u", "syncing"), "Syncing…"],
    [false, true, parity("u", "failed"), "Sync failed"],
    [true, false, { ...parity("u", "ready"), status: "paused" as ParityEntry["status"] }, "paused"],
    [false, false, parity("u", "ready"), "Synced"],
    [true, true, null, "You"],
    [true, false, null, "Online"],
    [false, false, undefined, "Offline"],
  ])("online %s, self %s, parity %j reads %s", (online, isSelf, p, text) => {
    expect(parityText(online, isSelf, p)).toBe(text);
  });

  it.each([
    ["swift_otter#4823", "swift_otter", "4823"],
    ["a#b#0001", "a#b", "0001"],
    ["plain", "plain", ""],
    ["short#123", "short#123", ""],
  ])("splits %s", (handle, base, discriminator) => {
    expect(splitHandle(handle)).toEqual({ base, discriminator });
  });

  it("gives a handle the same gradient every time and wraps the hash like 32-bit arithmetic", () => {
    const long = "x".repeat(500);
    expect(avatarGradient(long)).toBe(avatarGradient(long));
    // "a" hashes to 97, 97 % 8 = 1: the second pair.
    expect(avatarGradient("a")).toContain("from-emerald-500/70 to-teal-500/60");
  });
});

describe("sizes and progress", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [5_242_880, "5.0 MB"],
    [1_610_612_736, "1.50 GB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(formatBundleSize(bytes)).toBe(text);
  });

  it.each([
    [5, 0, null],
    [50, 200, 25],
    [300, 200, 100],
  ])("%d of %d is %s %", (done, total, pct) => {
    expect(progressPercent(done, total)).toBe(pct);
  });

  it("spells stages as words", () => {
    expect(stageLabel("pulling_manifest")).toBe("Pulling Manifest");
  });
});

describe("everyone in sync", () => {
  const dep = { deployment_id: "d2" } as PartyDeployment;
  const member = (user_id: string): PartyMember => ({ user_id, handle: user_id, role: "MEMBER", joined_at: "" });
  const members = [member("lead"), member("b"), member("c"), member("d")];
  it.each([
    ["leader alone", [member("lead")], {}, true],
    ["no reports since the announcement", members, {}, true],
    ["two ready, one syncing", members, { b: parity("b", "ready"), c: parity("c", "ready"), d: parity("d", "syncing") }, false],
    ["ready for an older deployment", members, { b: parity("b", "ready"), c: parity("c", "ready", "d1") }, false],
    ["all reporters ready", members, { b: parity("b", "ready"), c: parity("c", "ready") }, true],
  ])("%s", (_name, list, par, expected) => {
    expect(everyoneInSync(dep, list, par as Record<string, ParityEntry>, "lead", true)).toBe(expected);
  });

  it("is false without a deployment and waits for a member's own readiness", () => {
    expect(everyoneInSync(null, members, {}, "lead", true)).toBe(false);
    expect(everyoneInSync(dep, members, {}, "b", false)).toBe(false);
  });
});

describe("chat groups", () => {
  const m = (user_id: string, sent_at: number) => ({ id: `${sent_at}`, user_id, handle: user_id, body: "", sent_at });
  it.each([
    [m("a", 0), m("a", 59_000), true],
    [m("a", 0), m("a", 61_000), false],
    [m("b", 0), m("a", 1000), false],
    [undefined, m("a", 0), false],
  ])("%j then %j groups: %s", (prev, msg, expected) => {
    expect(groupsWithPrev(prev, msg)).toBe(expected);
  });
});
