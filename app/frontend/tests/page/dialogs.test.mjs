// Every dialog of the window at its smallest size (800x500): its dim layer is the whole window, above
// the page, the sidebar and the assistant's tab; the dialog fits and scrolls inside the window, the
// focus moves in and stays in while Tab and Shift+Tab go round, Escape does what its close button does
// (nothing while that button is busy), and the focus goes back to where it was.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { PAGE_TEST, openTorv } from "./harness.mjs";
import { profile, quietCore } from "./fixtures.mjs";

const ME = { id: "u1", email: "me@example.test", display_name: "Me", logged_in: true };
const VIEWPORT = { width: 800, height: 500 };

const hit = (id, title) => ({
  project_id: id,
  title,
  description: `${title} does things`,
  author: "someone",
  icon_url: null,
  downloads: 1234,
  follows: 56,
  latest_version: "1.0.0",
  categories: ["optimization"],
  client_side: "required",
  server_side: "optional",
});
const party = { id: "g1", name: "Alpha", leader_user_id: "u1", member_count: 2, self_role: "LEADER", joined_at: "t" };
const partyDetail = {
  ...party,
  members: [
    { user_id: "u1", handle: "swift_otter#4823", role: "LEADER", joined_at: "t" },
    { user_id: "u2", handle: "brave_fox#0001", role: "MEMBER", joined_at: "t" },
  ],
};
// A long captured log: opened, it makes the crash dialog taller than the window.
const LOG_TAIL = Array.from({ length: 80 }, (_, i) => `[12:00:${String(i % 60).padStart(2, "0")}] [Render thread/ERROR]: line ${i}`).join("\n");
const CRASH = {
  instance_id: "i1",
  generation_id: "gen-a",
  prior_version: 3,
  mod_side: null,
  log_tail: LOG_TAIL,
  crash_summary: { exception: "java.lang.NullPointerException", description: "Ticking entity", mc_version: "1.21.1", timestamp: null },
};

/** One signed-in core for every case: a Fabric profile with catalogue hits, a mod, a party. */
function core(extra = {}) {
  return quietCore({
    get_quillory_account: { result: ME },
    list_profiles: { result: [profile("p1", "Fabric Pack")] },
    list_profile_mods: { result: [] },
    list_local_profile_mods: { result: [] },
    list_profile_worlds: { result: [] },
    list_profile_servers: { result: [] },
    search_modrinth_mods: { result: [hit("iris", "Iris"), hit("sodium", "Sodium")] },
    get_mod_library: { result: [{ generation_id: "gen-a", mod_name: "Mod A", platform: "fabric", mod_side: null, game_version: "1.21.1", latest_version: 3 }] },
    list_iterations: { result: [] },
    resume_iteration_polls: { result: null },
    list_parties: { result: [party] },
    list_party_invites: { result: [] },
    get_party: { result: partyDetail },
    start_party_realtime: { result: null },
    stop_party_realtime: { result: null },
    list_deployables: { result: [{ kind: "profile", id: "p1", name: "Fabric Pack", mc_version: "1.21.4", loader: "fabric", loader_version: null }] },
    search_users: { result: [] },
    fetch_party_member_logs: { result: [] },
    subscribe_party_logs: { result: null },
    unsubscribe_party_logs: { result: null },
    list_experiences: { result: [] },
    check_web_experience_origin: { result: { host: "packs.example", trusted: false, default_trusted: false } },
    preview_web_experience: { result: { host: "packs.example", name: "Brambles", summary: "Thorny", loader: "fabric", mc_version: "1.21.4", mod_count: 1, total_bytes: 1024 } },
    take_over_world_lease: { pending: true },
    request_iteration: { pending: true },
    login_minecraft: { pending: true },
    ...extra,
  });
}

const nav = (page, name) => page.locator("nav").getByRole("button", { name, exact: true }).click();

async function openParty(page) {
  await nav(page, "Parties");
  await page.getByTestId("party-view").waitFor();
}

/**
 * The dialogs. `open` shows one and answers the control that opened it (null when an event did), `busy`
 * makes its close button unusable and answers how to end that, `behind` names controls it must cover.
 */
const CASES = [
  {
    name: "Mod A crashed",
    async open(torv) {
      await torv.page.getByTestId("mod-card").waitFor();
      await torv.emitWhenHeard("crash-detected", CRASH);
      await torv.page.getByTestId("crash-log-toggle").click();
      return null;
    },
    async busy(torv, dialog) {
      await dialog.getByRole("button", { name: "Send to Buildloft" }).click();
      await dialog.getByRole("button", { name: "Sending..." }).waitFor();
      return () => torv.settle("request_iteration", { error: "503 Service Unavailable" });
    },
  },
  {
    name: "Iris",
    behind: (page) => [page.getByTestId("instance-header").getByRole("button", { name: "Play" })],
    async open({ page }) {
      await page.locator('[data-rail-profile="p1"]').click();
      await page.getByRole("tab", { name: /^Content/ }).click();
      await page.getByRole("tab", { name: "Browse Modrinth" }).click();
      const opener = page.locator('[data-hit="iris"]').getByRole("button", { name: "View details for Iris" }).last();
      await opener.click();
      return opener;
    },
  },
  {
    name: "Create party",
    async open({ page }) {
      await openParty(page);
      const opener = page.getByRole("button", { name: "New party" });
      await opener.click();
      return opener;
    },
  },
  {
    name: "Invite to party",
    async open({ page }) {
      await openParty(page);
      const opener = page.getByTestId("party-view").getByRole("button", { name: "Invite" });
      await opener.click();
      return opener;
    },
  },
  {
    name: "Pick a setup to deploy",
    async open(torv) {
      await openParty(torv.page);
      await torv.emitWhenHeard("party-realtime", { kind: "connected" });
      const opener = torv.page.getByRole("button", { name: "Deploy instance" });
      await opener.and(torv.page.locator(":enabled")).waitFor();
      await opener.click();
      return opener;
    },
  },
  {
    name: "brave_fox#0001's logs",
    async open({ page }) {
      await openParty(page);
      await page.locator('[data-member="brave_fox#0001"]').hover();
      const opener = page.getByTitle("View their logs");
      await opener.click();
      return null; // the button shows only while the pointer is over its row
    },
  },
  {
    name: "Add Offline Account",
    async open({ page }) {
      await nav(page, "Accounts");
      const opener = page.getByRole("button", { name: "Add Offline Account" });
      await opener.click();
      return opener;
    },
  },
  {
    name: "Link Microsoft Account",
    async open(torv) {
      await nav(torv.page, "Accounts");
      await torv.page.getByRole("button", { name: "Add Microsoft Account" }).click();
      await torv.emitWhenHeard("mc-device-code", { user_code: "ABCD-1234", verification_uri: "https://www.microsoft.com/link" });
      return null; // its opener is disabled while the sign-in runs
    },
  },
  {
    name: "Allow this website to install an experience?",
    async open(torv) {
      await nav(torv.page, "Experiences");
      await torv.emitWhenHeard("experience-deep-link", { experience_id: null, invite_code: null, manifest_url: "https://packs.example/m.json" });
      return null;
    },
  },
  {
    name: "World already in use",
    async open(torv) {
      await torv.emitWhenHeard("world-sync-conflict", { world_id: "w1", display_name: "Meadow", holder: { device_label: "Laptop" } });
      return null;
    },
    async busy(torv, dialog) {
      await dialog.getByRole("button", { name: "Take over" }).click();
      await dialog.getByRole("button", { name: "Taking over…" }).waitFor();
      return () => torv.settle("take_over_world_lease", { result: { acquired: false } });
    },
  },
];

/** What a person at this window meets: the faults of the dialog's layer and box, as readable lines. */
function coverFaults(dialog, behind) {
  const faults = [];
  const layer = dialog.parentElement;
  const r = layer.getBoundingClientRect();
  if (r.left !== 0 || r.top !== 0 || r.width !== innerWidth || r.height !== innerHeight)
    faults.push(`the layer is ${r.width}x${r.height} at ${r.left},${r.top}, not the window`);
  const box = dialog.getBoundingClientRect();
  if (box.top < 0 || box.left < 0 || box.bottom > innerHeight || box.right > innerWidth)
    faults.push(`the dialog lies outside the window: ${Math.round(box.top)}..${Math.round(box.bottom)}`);
  const tab = document.querySelector('[data-testid="ozzle-toggle"]');
  const probes = [["the Library navigation", [...document.querySelectorAll("nav button")].find((b) => b.textContent === "Library")], ...behind];
  if (tab) probes.push(["the assistant's tab", tab]);
  for (const [label, e] of probes) {
    if (!e) {
      faults.push(`${label} is missing`);
      continue;
    }
    // A control the page scrolled away is brought back into view, where a person would see it.
    e.scrollIntoView({ block: "nearest" });
    const b = e.getBoundingClientRect();
    const hitAt = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
    if (!layer.contains(hitAt)) faults.push(`${label} is not under the layer`);
  }
  // Every control of the dialog can be reached: scrolled into the dialog's view, it lies in the window.
  for (const control of dialog.querySelectorAll("button, input, textarea")) {
    control.scrollIntoView({ block: "nearest" });
    const c = control.getBoundingClientRect();
    if (c.height > 0 && (c.top < 0 || c.bottom > innerHeight)) faults.push(`"${control.textContent || control.getAttribute("aria-label")}" cannot be reached`);
  }
  dialog.scrollTop = 0;
  return faults;
}

const focusInside = (dialog) => dialog.evaluate((d) => d.contains(document.activeElement));

describe("dialogs at 800x500", () => {
  for (const c of CASES) {
    it(`"${c.name}" covers the window, fits, keeps the focus and closes on Escape`, PAGE_TEST, async () => {
      const torv = await openTorv({ viewport: VIEWPORT, answers: core() });
      const { page } = torv;
      try {
        const opener = await c.open(torv);
        const dialog = page.getByRole("dialog", { name: c.name, exact: true });
        await dialog.waitFor();
        const behind = c.behind ? await Promise.all(c.behind(page).map((l) => l.elementHandle())) : [];
        const faults = await dialog.evaluate(coverFaults, behind.map((e, i) => [`control ${i + 1} behind`, e]));
        assert.deepEqual(faults, []);
        await torv.screenshot(`dialog-800x500-${c.name.replace(/[^A-Za-z]+/g, "-").toLowerCase()}.png`);

        assert.ok(await focusInside(dialog), "the focus moved into the dialog");
        for (const [key, times] of [["Tab", 14], ["Shift+Tab", 5]]) {
          for (let i = 0; i < times; i++) {
            await page.keyboard.press(key);
            assert.ok(await focusInside(dialog), `${key} ${i + 1} left the dialog`);
          }
        }

        if (c.busy) {
          const release = await c.busy(torv, dialog);
          await page.keyboard.press("Escape");
          await page.waitForTimeout(100);
          assert.ok(await dialog.isVisible(), "Escape does nothing while the dialog is busy");
          await release();
          await dialog.locator("button:enabled", { hasText: /^(Not now|Wait)$/ }).waitFor();
        }
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });
        if (opener) assert.ok(await opener.evaluate((e) => e === document.activeElement), "the focus went back to the opener");
      } finally {
        await torv.close();
      }
    });
  }
});

/** Shift+Tab as WebKitGTK reports it: no key name, only the code. */
const webkitShiftTab = (page) =>
  page.evaluate(() => {
    const e = new KeyboardEvent("keydown", { key: "Unidentified", code: "Tab", shiftKey: true, bubbles: true, cancelable: true });
    (document.activeElement ?? document.body).dispatchEvent(e);
  });

/** The Library with Mod A's crash dialog open and its log shown: the dialog. */
async function openCrashLog(torv) {
  await torv.page.getByTestId("mod-card").waitFor();
  await torv.emitWhenHeard("crash-detected", CRASH);
  const dialog = torv.page.getByRole("dialog", { name: "Mod A crashed", exact: true });
  await dialog.getByTestId("crash-log-toggle").click();
  await dialog.getByTestId("crash-log").waitFor();
  return dialog;
}

describe("the crash dialog at 800x500", () => {
  it("keeps its title and buttons in the window, scrolls what lies between and stops Tab at the log", PAGE_TEST, async () => {
    const torv = await openTorv({ viewport: VIEWPORT, answers: core() });
    const { page } = torv;
    try {
      const dialog = await openCrashLog(torv);
      // Read as drawn, without scrolling anything into view.
      const outside = await dialog.evaluate((d) =>
        [d.querySelector("h2"), ...[...d.querySelectorAll("button")].filter((b) => /^(Not now|Send to Buildloft)$/.test(b.textContent))]
          .filter((e) => {
            const r = e.getBoundingClientRect();
            return r.top < 0 || r.bottom > innerHeight || r.height === 0;
          })
          .map((e) => e.textContent),
      );
      assert.deepEqual(outside, []);
      assert.equal(await dialog.evaluate((d) => d.scrollHeight > d.clientHeight), false, "the box itself does not scroll");

      // The keyboard reaches the log after the close button, the note and the toggle.
      await dialog.getByRole("button", { name: "Dismiss" }).focus();
      for (let i = 0; i < 3; i++) await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), "crash-log");
      await torv.screenshot("dialog-800x500-crash-log-focused.png");
    } finally {
      await torv.close();
    }
  });

  // The send button is disabled while its request runs, which takes the focus from it.
  for (const [how, press, ring] of [
    ["from the keyboard", (page, send) => send.focus().then(() => page.keyboard.press("Enter")), true],
    ["with the pointer", (page, send) => send.click(), false],
  ]) {
    it(`gives the focus back to the send button after a failed send made ${how}`, PAGE_TEST, async () => {
      const torv = await openTorv({ viewport: VIEWPORT, answers: core() });
      const { page } = torv;
      try {
        await page.getByTestId("mod-card").waitFor();
        await torv.emitWhenHeard("crash-detected", CRASH);
        const dialog = page.getByRole("dialog", { name: "Mod A crashed", exact: true });
        await press(page, dialog.getByRole("button", { name: "Send to Buildloft" }));
        await dialog.getByRole("button", { name: "Sending..." }).waitFor();
        await torv.settle("request_iteration", { error: "Platform error 503 Service Unavailable" });
        await dialog.getByRole("alert").getByText("Platform error 503 Service Unavailable").waitFor();
        assert.deepEqual(
          await page.evaluate(() => [document.activeElement?.textContent, document.activeElement?.matches(":focus-visible")]),
          ["Send to Buildloft", ring],
        );
        if (ring) await torv.screenshot("dialog-800x500-crash-failed-send.png");
      } finally {
        await torv.close();
      }
    });
  }

  it("goes round backwards on WebKitGTK's Shift+Tab and rings its first control on the first Tab", PAGE_TEST, async () => {
    const torv = await openTorv({ viewport: VIEWPORT, answers: core() });
    const { page } = torv;
    try {
      await page.getByTestId("mod-card").waitFor();
      await torv.emitWhenHeard("crash-detected", CRASH);
      const dialog = page.getByRole("dialog", { name: "Mod A crashed", exact: true });
      await dialog.waitFor();
      // Opened with no key pressed: the first Tab lands on the close button with its ring.
      await page.mouse.click(20, 480);
      await page.keyboard.press("Tab");
      assert.deepEqual(
        await page.evaluate(() => [document.activeElement?.getAttribute("aria-label"), document.activeElement?.matches(":focus-visible")]),
        ["Dismiss", true],
      );
      await webkitShiftTab(page);
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Send to Buildloft");
    } finally {
      await torv.close();
    }
  });
});

describe("the crash dialog's focus", () => {
  // The widest ring a control of the dialog draws: the note field's glow (the engine's own ring is 2 px).
  const RING_PX = 3;
  /** Where the focused control of the dialog's scrolling body lies: with its ring and its label, inside the body's view? */
  const focusShown = (ring) => {
    const body = document.querySelector('[data-testid="crash-body"]');
    const e = document.activeElement;
    if (!e || !body.contains(e)) return null;
    const own = e.getBoundingClientRect();
    const label = e.closest("label")?.getBoundingClientRect() ?? own;
    const top = body.getBoundingClientRect().top + body.clientTop;
    const cut = [];
    if (Math.min(own.top - ring, label.top) < top - 0.5) cut.push("top");
    if (Math.max(own.bottom + ring, label.bottom) > top + body.clientHeight + 0.5) cut.push("bottom");
    return `${e.dataset.testid ?? e.tagName}${cut.length ? " cut at its " + cut.join(" and ") : ""}`;
  };

  for (const [width, height] of [
    [1100, 700],
    [800, 500],
  ]) {
    it(`scrolls a control that takes the focus wholly into view with its ring and label at ${width}x${height}`, PAGE_TEST, async () => {
      const torv = await openTorv({ viewport: { width, height }, answers: core() });
      const { page } = torv;
      try {
        const dialog = await openCrashLog(torv);
        await dialog.getByRole("button", { name: "Dismiss" }).focus();
        // Forward past the note, the toggle and the log to the buttons, then back to the note.
        const seen = [];
        for (const key of ["Tab", "Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab"]) {
          await page.keyboard.press(key);
          const shown = await page.evaluate(focusShown, RING_PX);
          if (shown) seen.push(shown);
          if (shown === "crash-log" && width === 1100) await torv.screenshot("dialog-1100x700-crash-log-focused.png");
        }
        assert.deepEqual(seen, ["TEXTAREA", "crash-log-toggle", "crash-log", "crash-log", "crash-log-toggle", "TEXTAREA"]);
      } finally {
        await torv.close();
      }
    });
  }
});
