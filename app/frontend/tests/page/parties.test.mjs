// The Parties page: selection and its realtime connection, the lockstep countdown, chat groups, the invite
// search, long handles, the member logs from the keyboard and the empty page in a short window.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { HANG_GUARD_MS, PAGE_TEST, openTorv } from "./harness.mjs";
import { quietCore } from "./fixtures.mjs";

const ME = { id: "u1", email: "me@example.test", display_name: "Me", logged_in: true };
const summary = (id, name, self_role = "LEADER") => ({ id, name, leader_user_id: "u1", member_count: 2, self_role, joined_at: "t" });
const detail = (id, name, leader = "u1") => ({
  id,
  name,
  leader_user_id: leader,
  member_count: 2,
  members: [
    { user_id: leader, handle: "swift_otter#4823", role: "LEADER", joined_at: "t" },
    { user_id: "u2", handle: "brave_fox#0001", role: "MEMBER", joined_at: "t" },
  ],
});

function partyCore(overrides = {}) {
  return quietCore({
    get_quillory_account: { result: ME },
    list_parties: { result: [summary("p1", "Alpha"), summary("p2", "Bravo")] },
    list_party_invites: { result: [] },
    start_party_realtime: { result: null },
    stop_party_realtime: { result: null },
    leave_party: { result: null },
    disband_party: { result: null },
    invite_to_party: { result: { id: "inv1" } },
    ...overrides,
  });
}

async function openParties(options) {
  const torv = await openTorv(options);
  await torv.page.locator("nav").getByRole("button", { name: "Parties" }).click();
  return torv;
}

// A party whose member brave_fox has `history` as their log history, with live lines to follow.
function memberLogAnswers(history) {
  return partyCore({
    get_party: { result: detail("p1", "Alpha") },
    fetch_party_member_logs: { result: history },
    subscribe_party_logs: { result: null },
    unsubscribe_party_logs: { result: null },
  });
}
describe("parties: selection and realtime", () => {
  it("selects the first party, resets realtime state on a switch and falls back after leaving", PAGE_TEST, async () => {
    const gone = new Set();
    const torv = await openParties({
      answers: partyCore({ list_parties: undefined, leave_party: undefined, disband_party: undefined }),
      onInvoke: (cmd, args) => {
        if (cmd === "get_party") return { result: detail(args.partyId, args.partyId === "p1" ? "Alpha" : "Bravo", args.partyId === "p1" ? "u1" : "u9") };
        // The list changes only once the player has left or disbanded, so the page's 5 s poll cannot take a
        // party away before the test presses its button.
        if (cmd === "leave_party" || cmd === "disband_party") {
          gone.add(args.partyId);
          return { result: null };
        }
        if (cmd === "list_parties") return { result: [summary("p1", "Alpha"), summary("p2", "Bravo")].filter((p) => !gone.has(p.id)) };
        return undefined;
      },
    });
    const { page } = torv;
    page.on("dialog", (d) => void d.accept());
    try {
      await page.getByTestId("party-view").getByRole("heading", { name: "Alpha" }).waitFor();
      assert.deepEqual((await torv.callsOf("start_party_realtime")).map((c) => c.args), [{ partyId: "p1" }]);
      await torv.emitWhenHeard("party-realtime", { kind: "connected" });
      await torv.emit("party-realtime", {
        type: "hello",
        you: { user_id: "u1" },
        members: [{ user_id: "u2", handle: "brave_fox#0001", role: "MEMBER", online: true }],
        recent_chat: [{ id: "c1", user_id: "u2", handle: "brave_fox#0001", body: "hello alpha", sent_at: Date.now() }],
        current_deployment: null,
      });
      await page.getByText("hello alpha").waitFor();
      await page.getByTestId("party-online").getByText("1/2 online").waitFor();
      await page.getByTestId("realtime-status").getByText("Connected").waitFor();

      await page.locator('[data-party-chip="Bravo"]').click();
      await page.getByTestId("party-view").getByRole("heading", { name: "Bravo" }).waitFor();
      await page.getByText("Say hi to your party.").waitFor();
      await page.getByTestId("realtime-status").getByText("Connecting…").waitFor();
      assert.deepEqual((await torv.callsOf("start_party_realtime")).map((c) => c.args.partyId), ["p1", "p2"]);

      // Bravo is led by someone else: the player can leave it, and the selection falls back to Alpha.
      await page.getByRole("button", { name: "Leave" }).click();
      await page.getByTestId("party-view").getByRole("heading", { name: "Alpha" }).waitFor();
      assert.deepEqual((await torv.callsOf("leave_party")).map((c) => c.args), [{ partyId: "p2" }]);
      assert.deepEqual((await torv.callsOf("start_party_realtime")).map((c) => c.args.partyId), ["p1", "p2", "p1"]);

      // Disbanding the last party empties the view and stops the connection.
      await page.getByRole("button", { name: "Disband" }).click();
      await page.getByText("Start a party").waitFor();
      await torv.waitForCall("stop_party_realtime");
      await torv.screenshot("frontend-parties-empty.png");
    } finally {
      await torv.close();
    }
  });

  it("reloads the members once the listed member count changes, not on every poll", PAGE_TEST, async () => {
    let joined = false;
    const solo = () => ({ ...detail("p1", "Alpha"), member_count: 1, members: detail("p1", "Alpha").members.slice(0, 1) });
    const torv = await openParties({
      clock: true,
      answers: partyCore({ list_parties: undefined }),
      onInvoke: (cmd) => {
        if (cmd === "list_parties") return { result: [{ ...summary("p1", "Alpha"), member_count: joined ? 2 : 1 }] };
        if (cmd === "get_party") return { result: joined ? detail("p1", "Alpha") : solo() };
        return undefined;
      },
    });
    const { page } = torv;
    try {
      const view = page.getByTestId("party-view");
      await view.getByText("Members (0/1)").waitFor();
      // The friend accepts; the next poll sees two members and the member list follows.
      joined = true;
      await page.clock.runFor(5000);
      await view.getByText("Members (0/2)").waitFor();
      await view.locator('[data-avatar="brave_fox#0001"]').waitFor();
      assert.equal((await torv.callsOf("get_party")).length, 2);
      await page.clock.runFor(15000);
      assert.ok((await torv.callsOf("list_parties")).length >= 4);
      assert.equal((await torv.callsOf("get_party")).length, 2);
    } finally {
      await torv.close();
    }
  });
});

describe("parties: panels", () => {
  it("counts a 2.2 s launch down as 3, 2, 1 and launches once", PAGE_TEST, async () => {
    const torv = await openParties({ clock: true, answers: partyCore({ get_party: { result: detail("p1", "Alpha") } }) });
    const { page } = torv;
    try {
      await page.getByTestId("party-view").waitFor();
      const now = await page.evaluate(() => Date.now());
      await torv.emitWhenHeard("party-realtime", { type: "launch_at", deployment_id: "d1", launch_at_ms: now + 2200, server_time: 0 });
      const text = page.getByTestId("countdown-text");
      const seen = [await text.textContent()];
      for (let i = 0; i < 3; i++) {
        await page.clock.runFor(1000);
        seen.push(await text.textContent());
      }
      assert.deepEqual(seen, ["Liftoff in 3s", "Liftoff in 2s", "Liftoff in 1s", "Launching now…"]);
      await page.clock.runFor(1000);
      assert.deepEqual((await torv.callsOf("launch_synced_party_instance")).map((c) => c.args), [{ partyId: "p1" }]);
      await page.clock.runFor(1000);
      await page.getByTestId("lockstep-countdown").waitFor({ state: "detached" });
      assert.equal((await torv.callsOf("launch_synced_party_instance")).length, 1);
    } finally {
      await torv.close();
    }
  });

  it("groups chat by sender within a minute", PAGE_TEST, async () => {
    const torv = await openParties({ answers: partyCore({ get_party: { result: detail("p1", "Alpha") } }) });
    const { page } = torv;
    try {
      await page.getByTestId("party-view").waitFor();
      const msg = (id, user_id, sent_at) => ({ id, user_id, handle: user_id === "u1" ? "swift_otter#4823" : "brave_fox#0001", body: id, sent_at });
      const t = Date.UTC(2026, 11, 17, 8, 0, 0);
      await torv.emitWhenHeard("party-realtime", {
        type: "hello",
        you: { user_id: "u1" },
        members: [],
        current_deployment: null,
        recent_chat: [msg("a", "u2", t), msg("b", "u2", t + 59_000), msg("c", "u2", t + 120_000), msg("d", "u1", t + 121_000), msg("e", "u2", t + 122_000)],
      });
      await page.locator('[data-chat-row="e"]').waitFor();
      const grouped = await page.locator("[data-chat-row]").evaluateAll((els) => els.map((e) => e.dataset.grouped));
      assert.deepEqual(grouped, ["false", "true", "false", "false", "false"]);
    } finally {
      await torv.close();
    }
  });

  it("shows the lettered circle in member and chat rows when a head picture does not load", PAGE_TEST, async () => {
    // The harness aborts every outside request, as an unreachable head service would fail it.
    const torv = await openParties({ answers: partyCore({ get_party: { result: detail("p1", "Alpha") } }) });
    const { page } = torv;
    try {
      await page.getByTestId("party-view").waitFor();
      const fox = { user_id: "u2", handle: "brave_fox#0001", role: "MEMBER", online: true, mc_uuid: "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", mc_username: "BraveFox" };
      await torv.emitWhenHeard("party-realtime", {
        type: "hello",
        you: { user_id: "u1" },
        members: [fox],
        current_deployment: null,
        recent_chat: [{ id: "c1", user_id: "u2", handle: fox.handle, body: "hi there", sent_at: Date.now() }],
      });
      await page.locator('[data-chat-row="c1"]').waitFor();
      await page.waitForFunction(() => {
        const avatars = [...document.querySelectorAll('[data-avatar="brave_fox#0001"]')];
        return avatars.length >= 2 && avatars.every((a) => !a.querySelector("img") && a.textContent === "B");
      }, null, { timeout: HANG_GUARD_MS });
      assert.ok(torv.requests.some((u) => u.includes("/avatar/0f1e2d3c4b5a69788796a5b4c3d2e1f0/")), "the head was asked for");
      assert.equal(await page.locator('[data-member="brave_fox#0001"] [data-avatar]').count(), 1);
      assert.equal(await page.locator('[data-chat-row="c1"] [data-avatar]').count(), 1);
    } finally {
      await torv.close();
    }
  });

  it("searches handles from two characters on and hides existing members", PAGE_TEST, async () => {
    const torv = await openParties({
      answers: partyCore({
        get_party: { result: detail("p1", "Alpha") },
        search_users: { result: [{ user_id: "u2", handle: "brave_fox#0001" }, { user_id: "u3", handle: "bright_owl" }] },
      }),
    });
    const { page } = torv;
    try {
      await page.getByRole("button", { name: "Invite" }).click();
      const field = page.getByPlaceholder("swift_otter#4823");
      await field.fill(" b ");
      await page.waitForTimeout(600);
      assert.deepEqual(await torv.callsOf("search_users"), []);
      await field.fill("br");
      await page.locator('[data-hit="bright_owl"]').waitFor();
      assert.equal(await page.locator('[data-hit="brave_fox#0001"]').count(), 0);
      assert.equal(await page.locator('[data-hit="bright_owl"]').textContent(), "bright_owl#");
      await page.locator('[data-hit="bright_owl"]').click();
      await page.getByRole("dialog", { name: "Invite to party" }).waitFor({ state: "detached" });
      assert.deepEqual((await torv.callsOf("invite_to_party")).map((c) => c.args), [{ partyId: "p1", inviteeUserId: "u3" }]);
    } finally {
      await torv.close();
    }
  });

  it("shows a member's log history with live lines after it and unsubscribes on close", PAGE_TEST, async () => {
    const history = [{ id: 7, user_id: "u2", display_name: "brave_fox", body: "[12:00] Loading world", recv_at: "t", instance_id: "i" }];
    const torv = await openParties({ answers: memberLogAnswers(history) });
    const { page } = torv;
    try {
      await page.locator('[data-member="brave_fox#0001"]').hover();
      await page.getByTitle("View their logs").click();
      const count = page.getByTestId("log-count");
      await count.getByText("Live tail · 1 line", { exact: true }).waitFor();
      const chunk = (user_id, lines) => ({ type: "log_chunk_broadcast", user_id, handle: "x", lines, recv_at: "t", instance_id: "i" });
      await torv.emit("party-realtime", chunk("u9", ["not theirs"]));
      await torv.emit("party-realtime", chunk("u2", ["[12:01] Joined", "[12:02] Saved"]));
      await count.getByText("Live tail · 3 lines").waitFor();
      const lines = await page.getByTestId("member-log").locator("div").allTextContents();
      assert.deepEqual(lines, ["[12:00] Loading world", "[12:01] Joined", "[12:02] Saved"]);
      assert.deepEqual((await torv.callsOf("fetch_party_member_logs")).map((c) => c.args), [
        { partyId: "p1", memberUserId: "u2", limit: 1000 },
      ]);
      await page.getByRole("dialog", { name: "brave_fox#0001's logs" }).getByTitle("Close").click();
      await torv.waitForCall("unsubscribe_party_logs");
      assert.deepEqual((await torv.callsOf("unsubscribe_party_logs")).map((c) => c.args), [{ targetUserId: "u2" }]);
    } finally {
      await torv.close();
    }
  });

  it("shows deploy progress and takes a finished one away after 6 s unless a new stage came", PAGE_TEST, async () => {
    const torv = await openParties({ clock: true, answers: partyCore({ get_party: { result: detail("p1", "Alpha") } }) });
    const { page } = torv;
    const progress = (stage, bytes_done = 0, bytes_total = 0, message = "") => ({ party_id: "p1", stage: { stage }, message, bytes_done, bytes_total });
    const box = page.getByTestId("deploy-progress");
    try {
      await page.getByTestId("deployment-panel").waitFor();
      await torv.emitWhenHeard("party-deploy-progress", progress("uploading", 300, 200));
      await box.getByText("Uploading").waitFor();
      await box.getByText("100%").waitFor();
      await torv.emit("party-deploy-progress", progress("pulling_manifest", 5, 0, "asking"));
      await box.getByText("Pulling Manifest").waitFor();
      assert.doesNotMatch(await box.textContent(), /%/);
      await torv.emit("party-deploy-progress", progress("done"));
      await page.clock.runFor(4000);
      await torv.emit("party-deploy-progress", progress("ready"));
      await page.clock.runFor(3000);
      await box.getByText("Ready").waitFor();
      await page.clock.runFor(3500);
      await box.waitFor({ state: "detached" });
    } finally {
      await torv.close();
    }
  });

  it("says in its panel that the list failed and is tried again, until a poll loads it", PAGE_TEST, async () => {
    const torv = await openParties({ clock: true, answers: partyCore({ list_parties: { error: "Platform error 502 Bad Gateway" } }) });
    const { page } = torv;
    const note = page.getByTestId("parties-load-failed");
    try {
      await note.waitFor();
      assert.deepEqual(await note.locator("p").allTextContents(), [
        "Couldn't load your parties: Platform error 502 Bad Gateway",
        "Torv tries again every few seconds.",
      ]);
      // The banner can be dismissed; the panel still says it.
      await page.getByRole("alert").getByTitle("Dismiss").click();
      await page.getByRole("alert").waitFor({ state: "detached" });
      assert.equal(await note.count(), 1);
      await torv.screenshot("parties-load-failed.png");

      await torv.setAnswer("list_parties", { result: [] });
      await page.clock.runFor(5000);
      await page.getByText("Start a party", { exact: true }).waitFor();
      assert.equal(await note.count(), 0);
    } finally {
      await torv.close();
    }
  });
});

// Handles as long as the platform allows: the 240 px member aside and the chat rows must cut them.
const LONG_LEADER = "the_most_patient_otter_of_all_rivers#4823";
const LONG_MEMBER = "an_uncommonly_long_winded_fox_handle#0001";
// Longer than the chat column is wide.
const LONG_SENDER = "a_sender_whose_handle_runs_on_and_on_well_past_what_one_line_of_the_party_chat_can_hold#0042";
const longDetail = () => {
  const d = detail("p1", "Alpha");
  d.members = [
    { user_id: "u1", handle: LONG_LEADER, role: "LEADER", joined_at: "t" },
    { user_id: "u2", handle: LONG_MEMBER, role: "MEMBER", joined_at: "t" },
  ];
  return d;
};

/** How a handle's box is drawn: its tooltip, whether it is cut with an ellipsis, and where it ends. */
function handleBox(el) {
  const style = getComputedStyle(el);
  return {
    title: el.title,
    cut: el.scrollWidth > el.clientWidth && style.overflow === "hidden" && style.textOverflow === "ellipsis",
    right: el.getBoundingClientRect().right,
  };
}

describe("parties: the window's short and long measures", () => {
  it("cuts long member and sender handles with an ellipsis before the row's buttons at 1100x700", PAGE_TEST, async () => {
    const torv = await openParties({ answers: partyCore({ get_party: { result: longDetail() } }) });
    const { page } = torv;
    try {
      await page.getByTestId("party-view").waitFor();
      await torv.emitWhenHeard("party-realtime", {
        type: "hello",
        you: { user_id: "u1" },
        members: [
          { user_id: "u1", handle: LONG_LEADER, role: "LEADER", online: true },
          { user_id: "u2", handle: LONG_MEMBER, role: "MEMBER", online: true },
        ],
        recent_chat: [{ id: "c1", user_id: "u3", handle: LONG_SENDER, body: "hi", sent_at: Date.now() }],
        current_deployment: null,
      });
      await page.locator('[data-chat-row="c1"]').waitFor();
      const row = page.locator(`[data-member="${LONG_MEMBER}"]`);
      await row.hover();
      const buttons = row.getByTitle("View their logs").locator("..");
      await buttons.waitFor();
      const list = page.getByRole("complementary", { name: "Members" }).locator(".overflow-y-auto");
      assert.deepEqual(await list.evaluate((l) => l.scrollWidth <= l.clientWidth), true, "the member list scrolls sideways");
      const member = await row.locator(`[title="${LONG_MEMBER}"]`).evaluate(handleBox);
      const buttonsLeft = await buttons.evaluate((b) => b.getBoundingClientRect().left);
      assert.deepEqual({ title: member.title, cut: member.cut, beforeButtons: member.right <= buttonsLeft }, { title: LONG_MEMBER, cut: true, beforeButtons: true });
      const chatRow = page.locator('[data-chat-row="c1"]');
      const sender = await chatRow.locator(`[title="${LONG_SENDER}"]`).evaluate(handleBox);
      const rowRight = await chatRow.evaluate((r) => r.getBoundingClientRect().right);
      // Beside the cut sender, the time keeps its one line.
      const timeLines = await chatRow.getByText(/\d\d:\d\d/).evaluate((t) => {
        const range = document.createRange();
        range.selectNodeContents(t);
        return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
      });
      assert.deepEqual({ cut: sender.cut, inRow: sender.right <= rowRight, timeLines }, { cut: true, inRow: true, timeLines: 1 });
      await torv.screenshot("parties-1100x700-long-handles.png");
    } finally {
      await torv.close();
    }
  });

  it("makes the member logs dialog's live log a named Tab stop with its ring", PAGE_TEST, async () => {
    const history = Array.from({ length: 200 }, (_, i) => ({ id: i + 1, user_id: "u2", display_name: "brave_fox", body: `[12:00] line ${i}`, recv_at: "t", instance_id: "i" }));
    const torv = await openParties({ answers: memberLogAnswers(history) });
    const { page } = torv;
    try {
      await page.locator('[data-member="brave_fox#0001"]').hover();
      await page.getByTitle("View their logs").click();
      const dialog = page.getByRole("dialog", { name: "brave_fox#0001's logs" });
      await dialog.getByTestId("log-count").getByText("Live tail · 200 lines", { exact: true }).waitFor();
      await dialog.getByTitle("Close").focus();
      const seen = [];
      for (const key of ["Tab", "Shift+Tab", "Shift+Tab"]) {
        await page.keyboard.press(key);
        seen.push(
          await page.evaluate(() => {
            const e = document.activeElement;
            return [e?.dataset.testid ?? e?.getAttribute("title"), e?.getAttribute("aria-label") ?? null, e?.matches(":focus-visible")];
          }),
        );
      }
      assert.deepEqual(seen, [
        ["member-log", "Live tail", true],
        ["Close", null, true],
        ["member-log", "Live tail", true],
      ]);
      // From the keyboard a long tail scrolls.
      const log = dialog.getByTestId("member-log");
      const before = await log.evaluate((l) => l.scrollTop);
      assert.ok(before > 0, "the log opens at its end");
      await page.keyboard.press("Home");
      // The engine may glide there; a log that does not move fails below once the guard runs out.
      await page.waitForFunction((l) => l.scrollTop === 0, await log.elementHandle(), { timeout: HANG_GUARD_MS }).catch(() => undefined);
      assert.equal(await log.evaluate((l) => l.scrollTop), 0, "Home scrolls the focused log to its start");
      assert.notEqual(await log.evaluate((l) => getComputedStyle(l).outlineStyle), "none");
      await torv.screenshot("parties-member-log-focused.png");
    } finally {
      await torv.close();
    }
  });

  it("shows the start card's text and button in the 800x500 window when there is no party", PAGE_TEST, async () => {
    const torv = await openParties({ viewport: { width: 800, height: 500 }, answers: partyCore({ list_parties: { result: [] } }) });
    const { page } = torv;
    try {
      await page.getByText("Start a party", { exact: true }).waitFor();
      // Read as drawn, without scrolling anything into view.
      const out = await page.evaluate(() =>
        [
          [...document.querySelectorAll("div")].find((e) => e.textContent === "Start a party"),
          [...document.querySelectorAll("p")].find((e) => e.textContent.startsWith("Parties let you deploy")),
          [...document.querySelectorAll("button")].find((e) => e.textContent.trim() === "Create your first party"),
        ]
          .filter((e) => {
            const r = e.getBoundingClientRect();
            return r.height === 0 || r.top < 0 || r.bottom > innerHeight;
          })
          .map((e) => e.textContent),
      );
      assert.deepEqual(out, []);
      await torv.screenshot("parties-800x500-empty.png");
    } finally {
      await torv.close();
    }
  });
});

const invitesOf = (n, handle = "brave_fox#0001") =>
  Array.from({ length: n }, (_, i) => ({ id: `inv${i}`, party_name: `Party ${i + 1}`, invited_by_handle: handle }));
// More messages than any window shows at once, so the history has to scroll.
const chatOf = (n) =>
  Array.from({ length: n }, (_, i) => ({
    id: `m${i}`,
    user_id: i % 2 ? "u1" : "u2",
    handle: i % 2 ? "swift_otter#4823" : "brave_fox#0001",
    body: `message ${i}`,
    sent_at: Date.now() - (n - i) * 120_000,
  }));

/**
 * What the party panel squeezes, as readable lines: the start card's icon and button out of the card, the
 * chat's form out of the chat box or the card, a history of fewer than three lines, or one that grows with
 * its messages instead of scrolling; then, with the page scrolled to its end, what still lies outside the
 * window.
 */
function squeezeFaults() {
  const faults = [];
  const title = [...document.querySelectorAll("main div")].find((e) => e.textContent === "Start a party");
  const panel = title ? title.parentElement.parentElement : document.querySelector('[data-testid="party-view"]').parentElement;
  const inside = (e, box) => {
    const r = e.getBoundingClientRect();
    const c = box.getBoundingClientRect();
    return r.height > 0 && r.top >= c.top - 0.5 && r.bottom <= c.bottom + 0.5 && r.left >= c.left - 0.5 && r.right <= c.right + 0.5;
  };
  const shown = {};
  if (title) {
    shown.icon = title.parentElement.firstElementChild;
    shown.button = [...panel.querySelectorAll("button")].find((e) => e.textContent.trim() === "Create your first party");
    for (const [what, e] of Object.entries(shown)) if (!inside(e, panel)) faults.push(`the start card's ${what} is not inside its card`);
  } else {
    const chat = panel.querySelector('[data-testid="party-chat"]');
    const list = chat.querySelector('[data-testid="chat-list"]');
    shown.form = chat.querySelector("form");
    if (!inside(shown.form, chat)) faults.push("the chat's form is not inside the chat box");
    if (!inside(shown.form, panel)) faults.push("the chat's form is not inside the party card");
    const body = list.querySelector("[data-chat-row] > :last-child > :last-child");
    const s = getComputedStyle(list);
    const room = list.clientHeight - parseFloat(s.paddingTop) - parseFloat(s.paddingBottom);
    const line = parseFloat(getComputedStyle(body).lineHeight);
    if (room < 3 * line - 0.5) faults.push(`the history holds ${room} px, less than three lines of ${line} px`);
    if (list.scrollHeight <= list.clientHeight) faults.push("the history is as tall as all its messages");
  }
  const main = document.querySelector("main");
  main.scrollTop = main.scrollHeight;
  for (const [what, e] of Object.entries(shown)) {
    const r = e.getBoundingClientRect();
    if (r.top < 0 || r.bottom > innerHeight) faults.push(`the ${what} is out of the window with the page scrolled to its end`);
  }
  return faults;
}

describe("parties: the page's heights", () => {
  const cases = [];
  for (const [width, height] of [
    [800, 500],
    [1100, 700],
  ])
    for (const party of [false, true]) for (const invites of [0, 1, 2, 3]) cases.push({ width, height, party, invites, error: false });
  // A failed refresh leaves its bar above the card after the next one has loaded the list.
  cases.push({ width: 1100, height: 700, party: true, invites: 1, error: true }, { width: 800, height: 500, party: false, invites: 1, error: true });

  it("scrolls the page rather than squeeze the start card or the party's chat, with invites and the error bar", PAGE_TEST, async () => {
    const faults = [];
    for (const c of cases) {
      const name = `${c.width}x${c.height}, ${c.party ? "a party" : "no party"}, ${c.invites} invites${c.error ? ", the error bar" : ""}`;
      let refreshes = 0;
      const torv = await openParties({
        viewport: { width: c.width, height: c.height },
        clock: c.error,
        answers: partyCore({
          list_parties: undefined,
          list_party_invites: { result: invitesOf(c.invites) },
          get_party: { result: detail("p1", "Alpha") },
        }),
        onInvoke: (cmd) => {
          if (cmd !== "list_parties") return undefined;
          if (c.error && refreshes++ === 0) return { error: "Platform error 502 Bad Gateway" };
          return { result: c.party ? [summary("p1", "Alpha")] : [] };
        },
      });
      const { page } = torv;
      try {
        if (c.error) {
          await page.getByRole("alert").waitFor();
          await page.clock.runFor(5000);
        }
        if (c.invites > 0) await page.locator("[data-invite]").nth(c.invites - 1).waitFor();
        if (c.party) {
          await page.getByTestId("party-view").waitFor();
          await torv.emitWhenHeard("party-realtime", { type: "hello", you: { user_id: "u1" }, members: [], current_deployment: null, recent_chat: chatOf(12) });
          await torv.emit("party-realtime", { kind: "connected" });
          await page.locator('[data-chat-row="m11"]').waitFor();
        } else {
          await page.getByText("Start a party", { exact: true }).waitFor();
        }
        if (c.error) assert.equal(await page.getByRole("alert").count(), 1, `${name}: the error bar is shown`);
        if (c.width === 800 && !c.party && c.invites === 3 && !c.error) await torv.screenshot("parties-800x500-empty-3-invites.png");
        if (c.width === 1100 && c.party && c.invites === 2) await torv.screenshot("parties-1100x700-party-2-invites.png");
        for (const f of await page.evaluate(squeezeFaults)) faults.push(`${name}: ${f}`);
        // Scrolled to its end by the look above.
        if (c.width === 800 && !c.party && c.invites === 3 && !c.error) await torv.screenshot("parties-800x500-empty-3-invites-end.png");
      } finally {
        await torv.close();
      }
    }
    assert.deepEqual(faults, []);
  });
});

// As long as a handle gets: every place of the page that shows one must cut it.
const HANDLE_90 = "a_friend_whose_handle_runs_far_past_every_box_".repeat(2).slice(0, 85) + "#4823";
const HANDLE_70 = HANDLE_90.slice(0, 65) + "#4823";

/** The boxes of the page and its dialogs that scroll sideways, as readable lines. */
function sidewaysScrollers() {
  return [document.scrollingElement, ...document.querySelectorAll("*")]
    .filter((e) => {
      const s = getComputedStyle(e);
      return (e === document.scrollingElement || /(auto|scroll)/.test(s.overflowX)) && e.scrollWidth > e.clientWidth + 1;
    })
    .map((e) => `${e.dataset.testid ?? e.getAttribute("role") ?? e.tagName}: ${e.scrollWidth} > ${e.clientWidth}`);
}

describe("parties: a long handle in each place", () => {
  const ledBy = (handle) => {
    const d = detail("p1", "Alpha", "u9");
    d.members = [
      { user_id: "u9", handle, role: "LEADER", joined_at: "t" },
      { user_id: "u1", handle: "swift_otter#4823", role: "MEMBER", joined_at: "t" },
    ];
    return d;
  };
  const openLeaderLogs = async (page) => {
    await page.locator("[data-member]").first().hover();
    await page.locator("[data-member]").first().getByTitle("View their logs").click();
  };
  const hello = (extra = {}) => ({ type: "hello", you: { user_id: "u1" }, members: [], current_deployment: null, recent_chat: [], ...extra });
  // Each place: the answers, how to bring it up, where the handle is drawn and the box it must end in
  // (and the control it must end before), and the whole line as the page writes it. A handle is cut
  // unless its box holds it whole.
  const PLACES = [
    {
      name: "an invite's inviter (70 characters)",
      handle: HANDLE_70,
      answers: { list_parties: { result: [] }, list_party_invites: { result: invitesOf(1, HANDLE_70) } },
      line: (page) => page.locator("[data-invite]").getByText(/^Invited by /),
      box: (page) => page.getByRole("region", { name: "Pending invites" }),
      before: (page) => page.getByRole("button", { name: "Accept" }),
      text: `Invited by ${HANDLE_70}`,
      shot: "parties-800x500-invite-70.png",
    },
    {
      name: "an invite's inviter",
      answers: { list_parties: { result: [] }, list_party_invites: { result: invitesOf(1, HANDLE_90) } },
      line: (page) => page.locator("[data-invite]").getByText(/^Invited by /),
      box: (page) => page.getByRole("region", { name: "Pending invites" }),
      before: (page) => page.getByRole("button", { name: "Accept" }),
      text: `Invited by ${HANDLE_90}`,
    },
    {
      name: "a hit of the invite search",
      answers: { get_party: { result: detail("p1", "Alpha") }, search_users: { result: [{ user_id: "u3", handle: HANDLE_90 }] } },
      async reach(torv) {
        await torv.page.getByRole("button", { name: "Invite" }).click();
        await torv.page.getByPlaceholder("swift_otter#4823").fill("a_friend");
      },
      line: (page) => page.locator("[data-hit]"),
      box: (page) => page.locator("[data-hit]"),
      before: (page) => page.locator("[data-hit] svg"),
      text: HANDLE_90,
      shot: "parties-800x500-invite-dialog-long-hit.png",
    },
    {
      name: "a member row",
      answers: { get_party: { result: ledBy(HANDLE_90) } },
      reach: (torv) => torv.page.locator("[data-member]").first().hover(),
      line: (page) => page.locator("[data-member]").first(),
      box: (page) => page.getByRole("complementary", { name: "Members" }),
      before: (page) => page.locator("[data-member]").first().getByTitle("View their logs"),
      text: null,
    },
    {
      name: "a chat sender",
      answers: { get_party: { result: ledBy(HANDLE_90) } },
      hello: hello({ recent_chat: [{ id: "c1", user_id: "u9", handle: HANDLE_90, body: "hi", sent_at: Date.now() }] }),
      line: (page) => page.locator('[data-chat-row="c1"]'),
      box: (page) => page.getByTestId("chat-list"),
      text: null,
    },
    {
      name: "the chat cleared strip",
      answers: { get_party: { result: ledBy(HANDLE_90) } },
      async reach(torv) {
        await torv.emit("party-realtime", { type: "chat_cleared", cleared_by_handle: HANDLE_90, cleared_at: "t" });
      },
      line: (page) => page.getByTestId("party-chat").getByText(/ cleared the chat for everyone\.$/),
      box: (page) => page.getByTestId("party-chat"),
      text: `${HANDLE_90} cleared the chat for everyone.`,
    },
    {
      name: "the waiting line of the deployment panel",
      answers: { get_party: { result: ledBy(HANDLE_90) } },
      line: (page) => page.getByText(/^Waiting for /),
      box: (page) => page.getByText(/^Waiting for /),
      text: `Waiting for ${HANDLE_90} to deploy an instance.`,
    },
    {
      name: "the logs dialog's title",
      answers: { get_party: { result: ledBy(HANDLE_90) }, fetch_party_member_logs: { result: [] }, subscribe_party_logs: { result: null }, unsubscribe_party_logs: { result: null } },
      async reach(torv) {
        await openLeaderLogs(torv.page);
        await torv.page.getByText(/^No logs yet\./).waitFor();
      },
      line: (page) => page.getByRole("dialog").getByText(/'s logs$/),
      box: (page) => page.getByRole("dialog"),
      before: (page) => page.getByRole("dialog").getByTitle("Close"),
      text: `${HANDLE_90}'s logs`,
    },
    {
      name: "the logs dialog's empty line",
      answers: { get_party: { result: ledBy(HANDLE_90) }, fetch_party_member_logs: { result: [] }, subscribe_party_logs: { result: null }, unsubscribe_party_logs: { result: null } },
      async reach(torv) {
        await openLeaderLogs(torv.page);
      },
      line: (page) => page.getByText(/^No logs yet\./),
      box: (page) => page.getByTestId("member-log"),
      // In the log's small type the line of the widest dialog holds these 90 characters whole.
      fits: true,
      text: `No logs yet. They'll appear here while ${HANDLE_90} is running a Minecraft session.`,
    },
  ];

  it("cuts the handle with an ellipsis inside its box, keeps it whole as tooltip and scrolls no box sideways at 800x500", PAGE_TEST, async () => {
    const seen = [];
    const want = [];
    for (const place of PLACES) {
      const handle = place.handle ?? HANDLE_90;
      const torv = await openParties({ viewport: { width: 800, height: 500 }, answers: partyCore(place.answers) });
      const { page } = torv;
      try {
        if (place.answers.get_party) {
          await page.getByTestId("party-view").waitFor();
          await torv.emitWhenHeard("party-realtime", place.hello ?? hello());
          await torv.emit("party-realtime", { kind: "connected" });
        }
        await place.reach?.(torv);
        const line = place.line(page);
        await line.waitFor();
        // The innermost box that holds the whole handle draws it.
        await line.evaluate((l, h) => {
          let e = l;
          let inner;
          while ((inner = [...e.children].find((c) => c.textContent.includes(h)))) e = inner;
          e.dataset.drawnHandle = "";
        }, handle);
        const box = await page.locator("[data-drawn-handle]").evaluate(handleBox);
        const limit = await place.box(page).evaluate((b) => b.getBoundingClientRect().right);
        const before = place.before ? await place.before(page).evaluate((b) => b.getBoundingClientRect().left) : Infinity;
        if (place.shot) await torv.screenshot(place.shot);
        seen.push({
          place: place.name,
          title: box.title,
          cut: box.cut,
          inBox: box.right <= limit + 0.5 && box.right <= before + 0.5,
          text: place.text === null ? null : (await line.textContent()).trim(),
          sideways: await page.evaluate(sidewaysScrollers),
        });
        want.push({ place: place.name, title: handle, cut: !place.fits, inBox: true, text: place.text, sideways: [] });
      } finally {
        await torv.close();
      }
    }
    assert.deepEqual(seen, want);
  });
});

describe("parties: the keyboard", () => {
  it("makes the chat history a named Tab stop with its ring that scrolls from the keyboard", PAGE_TEST, async () => {
    const torv = await openParties({ answers: partyCore({ get_party: { result: detail("p1", "Alpha") } }) });
    const { page } = torv;
    try {
      await page.getByTestId("party-view").waitFor();
      await torv.emitWhenHeard("party-realtime", { type: "hello", you: { user_id: "u1" }, members: [], current_deployment: null, recent_chat: chatOf(30) });
      await torv.emit("party-realtime", { kind: "connected" });
      await page.locator('[data-chat-row="m29"]').waitFor();
      await page.getByTitle("Clear chat for everyone").focus();
      await page.keyboard.press("Tab");
      assert.deepEqual(
        await page.evaluate(() => {
          const e = document.activeElement;
          return [e?.dataset.testid, e?.getAttribute("aria-label"), e?.matches(":focus-visible"), getComputedStyle(e).outlineStyle !== "none"];
        }),
        ["chat-list", "Party chat", true, true],
      );
      const list = page.getByTestId("chat-list");
      assert.ok((await list.evaluate((l) => l.scrollTop)) > 0, "the history opens at its end");
      await page.keyboard.press("Home");
      // The engine may glide there; a history that does not move fails below once the guard runs out.
      await page.waitForFunction((l) => l.scrollTop === 0, await list.elementHandle(), { timeout: HANG_GUARD_MS }).catch(() => undefined);
      assert.equal(await list.evaluate((l) => l.scrollTop), 0, "Home scrolls the focused history to its start");
      await torv.screenshot("parties-chat-history-focused.png");
    } finally {
      await torv.close();
    }
  });

  it("reaches a member row's buttons with Tab, shows them while one has the focus and opens the logs with Enter", PAGE_TEST, async () => {
    const torv = await openParties({ answers: memberLogAnswers([]) });
    const { page } = torv;
    try {
      const row = page.locator('[data-member="brave_fox#0001"]');
      await row.waitFor();
      const shown = () =>
        row.getByTitle("View their logs").evaluate((b) => {
          const s = getComputedStyle(b.parentElement);
          return s.display !== "none" && s.opacity !== "0";
        });
      assert.equal(await shown(), false, "the buttons show before the row is pointed at or focused");
      await page.getByTitle("Hide members").focus();
      const stops = [];
      for (const key of ["Tab", "Tab", "Shift+Tab"]) {
        await page.keyboard.press(key);
        stops.push(
          await page.evaluate(() => [
            document.activeElement?.closest("[data-member]")?.dataset.member,
            document.activeElement?.getAttribute("title"),
            document.activeElement?.matches(":focus-visible"),
          ]),
        );
        stops.push(await shown());
      }
      assert.deepEqual(stops, [
        ["brave_fox#0001", "View their logs", true],
        true,
        ["brave_fox#0001", "Remove from party", true],
        true,
        ["brave_fox#0001", "View their logs", true],
        true,
      ]);
      await torv.screenshot("parties-member-buttons-by-tab.png");
      await page.keyboard.press("Enter");
      await page.getByRole("dialog", { name: "brave_fox#0001's logs" }).waitFor();
    } finally {
      await torv.close();
    }
  });
});
