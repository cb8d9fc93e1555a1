// Every page at the window's sizes, from its minimum up: nothing overflows the main area, no control is
// outside the window or clipped by or spilling out of its card, a list scrolling inside the page shows at
// least two and a half rows, the instance header cuts no text, and the assistant's tab covers no control or list
// row. A screenshot of each page at each size (and of its end, when it scrolls) is kept in the test output.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { PAGE_TEST, openTorv } from "./harness.mjs";
import { profile, quietCore } from "./fixtures.mjs";

const ME = { id: "u1", email: "me@example.test", display_name: "Me", logged_in: true };
const mod = (id, name) => ({ project_id: id, name, version_number: "1.0.0", file_name: `${id}-1.0.0.jar`, icon_url: null, enabled: true });
const hit = (id, title) => ({
  project_id: id,
  title,
  description: `${title} makes the game run better on every machine`,
  author: "someone",
  icon_url: null,
  downloads: 1_234_567,
  follows: 5600,
  latest_version: "1.0.0",
  categories: ["optimization"],
  client_side: "required",
  server_side: "optional",
});

function realisticCore() {
  return quietCore({
    get_quillory_account: { result: ME },
    get_minecraft_accounts: { result: [{ uuid: "0f1e2d3c4b5a69788796a5b4c3d2e1f0", username: "Steve", is_active: true }] },
    list_profiles: {
      result: [
        profile("p1", "My Fabric Pack", { play_time_secs: 7260 }),
        profile("p2", "Vanilla Plus", { loader: "vanilla" }),
      ],
    },
    list_profile_mods: { result: [mod("sodium", "Sodium"), mod("lithium", "Lithium"), mod("fabric-api", "Fabric API"), mod("iris", "Iris Shaders"), mod("modmenu", "Mod Menu")] },
    list_local_profile_mods: { result: [] },
    search_modrinth_mods: { result: [hit("entityculling", "Entity Culling"), hit("ferritecore", "FerriteCore"), hit("krypton", "Krypton"), hit("c2me", "C2ME"), hit("modernfix", "ModernFix")] },
    list_profile_worlds: { result: [] },
    list_profile_servers: { result: [] },
    list_parties: { result: [{ id: "g1", name: "Alpha", leader_user_id: "u1", member_count: 2, self_role: "LEADER", joined_at: "t" }] },
    list_party_invites: { result: [] },
    get_party: {
      result: {
        id: "g1",
        name: "Alpha",
        leader_user_id: "u1",
        member_count: 2,
        members: [
          { user_id: "u1", handle: "swift_otter#4823", role: "LEADER", joined_at: "t" },
          { user_id: "u2", handle: "brave_fox#0001", role: "MEMBER", joined_at: "t" },
        ],
      },
    },
    start_party_realtime: { result: null },
    stop_party_realtime: { result: null },
    list_iterations: { result: [] },
    resume_iteration_polls: { result: null },
    list_trusted_web_origins: { result: [] },
    get_disk_usage: { result: { total_mb: 5220, instances_mb: 2048, cache_mb: 10, java_mb: 3162 } },
    list_java_installations: { result: [{ major_version: 21, full_version: "21.0.5+11" }] },
  });
}

/** Whatever the page breaks at this size, as readable lines (empty when it holds together). */
function layoutFaults() {
  const faults = [];
  const main = document.querySelector("main");
  if (main.scrollWidth > main.clientWidth + 1) faults.push(`main overflows sideways: ${main.scrollWidth} > ${main.clientWidth}`);
  const vw = window.innerWidth;
  const vh = window.innerHeight;
  const name = (e) => (e.getAttribute("aria-label") || e.textContent || e.getAttribute("placeholder") || e.tagName).trim().slice(0, 40);
  const shown = (e) => {
    const r = e.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== "hidden";
  };
  const controls = [...document.querySelectorAll('button, input, textarea, select, [data-testid="party-chat"]')].filter(shown);
  for (const e of controls) {
    const r = e.getBoundingClientRect();
    // Scrolled out of a scrolling area is fine: the person scrolls to it. Clipped by a box that does not
    // scroll, or outside the window, is not.
    let inScroller = false;
    for (let p = e.parentElement; p; p = p.parentElement) {
      const s = getComputedStyle(p);
      const scrolls = /(auto|scroll)/.test(s.overflowY + s.overflowX);
      if (scrolls) {
        inScroller = true;
        break;
      }
      if (s.overflowX !== "visible" || s.overflowY !== "visible") {
        const c = p.getBoundingClientRect();
        if (r.left < c.left - 1 || r.right > c.right + 1 || r.top < c.top - 1 || r.bottom > c.bottom + 1)
          faults.push(`"${name(e)}" is clipped by its box`);
        break;
      }
    }
    if (!inScroller && (r.left < -1 || r.top < -1 || r.right > vw + 1 || r.bottom > vh + 1))
      faults.push(`"${name(e)}" lies outside the window`);
  }
  // A control stays inside every card around it (a box drawn with a border or a background), also where
  // the card does not clip what spills out of it.
  const clear = (colour) => /(^transparent$|, 0\)$)/.test(colour);
  const drawn = (s) => !clear(s.backgroundColor) || (parseFloat(s.borderTopWidth) > 0 && !clear(s.borderTopColor));
  for (const e of controls) {
    const r = e.getBoundingClientRect();
    for (let p = e.parentElement; p && p !== main && main.contains(p); p = p.parentElement) {
      const s = getComputedStyle(p);
      if (/(auto|scroll)/.test(s.overflowY + s.overflowX)) break;
      if (!drawn(s)) continue;
      const c = p.getBoundingClientRect();
      if (r.left < c.left - 1 || r.right > c.right + 1 || r.top < c.top - 1 || r.bottom > c.bottom + 1) {
        faults.push(`"${name(e)}" spills out of its card`);
        break;
      }
    }
  }
  // A list that scrolls inside the page shows its first two rows whole and at least half of the third, so
  // a person sees that more follow (all of its rows when it has fewer).
  for (const box of main.querySelectorAll("*")) {
    const s = getComputedStyle(box);
    // Squeezed to nothing still counts; only a list that is not laid out at all (a hidden tab) is skipped.
    if (!/(auto|scroll)/.test(s.overflowY) || box.getClientRects().length === 0) continue;
    const rows = [...box.querySelectorAll("li, [data-chat-row]")].filter(shown);
    if (rows.length === 0) continue;
    const top = rows[0].getBoundingClientRect().top;
    const last = rows[Math.min(3, rows.length) - 1].getBoundingClientRect();
    const needed = (rows.length < 3 ? last.bottom : last.top + last.height / 2) - top;
    if (box.clientHeight < needed - 1) {
      const list = rows[0].closest("[aria-label]") ?? box;
      faults.push(`"${list.getAttribute("aria-label") ?? box.dataset.testid ?? box.className}" shows ${Math.round(box.clientHeight)} px of the ${Math.round(needed)} px its first rows need`);
    }
  }
  // A button's label stays on one line.
  for (const e of controls.filter((c) => c.tagName === "BUTTON")) {
    for (const node of e.childNodes) {
      if (node.nodeType !== Node.TEXT_NODE || !node.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
      if (tops.size > 1) faults.push(`"${name(e)}" wraps onto ${tops.size} lines`);
    }
  }
  // The party chat keeps room for its messages and its input.
  const chat = document.querySelector('[data-testid="party-chat"]');
  if (chat && chat.getBoundingClientRect().height < 160) faults.push(`the party chat is squeezed to ${Math.round(chat.getBoundingClientRect().height)} px`);
  for (const e of document.querySelectorAll('[data-testid="instance-header"] *')) {
    if (e.children.length === 0 && shown(e) && e.scrollWidth > e.clientWidth + 1) faults.push(`header text cut: "${name(e)}"`);
  }
  const tab = document.querySelector('[data-testid="ozzle-toggle"]');
  if (tab) {
    const t = tab.getBoundingClientRect();
    const rows = [...document.querySelectorAll("button, input, textarea, [data-mod-row], [data-member], [data-chat-row]")];
    for (const e of rows) {
      if (e === tab || tab.contains(e) || !shown(e)) continue;
      const r = e.getBoundingClientRect();
      if (r.right > t.left && r.left < t.right && r.bottom > t.top && r.top < t.bottom) faults.push(`the assistant tab covers "${name(e)}"`);
    }
  }
  return [...new Set(faults)];
}

const SIZES = [
  [800, 500],
  [1100, 700],
  [1280, 800],
];

async function visit(torv, which) {
  const { page } = torv;
  if (which === "instance" || which === "content" || which === "browse") {
    await page.locator('[data-rail-profile="p1"]').click();
    await page.getByTestId("profile-name").waitFor();
    if (which !== "instance") await page.getByRole("tab", { name: /^Content/ }).click();
    if (which === "browse") {
      await page.getByRole("tab", { name: "Browse Modrinth" }).click();
      await page.locator('[data-hit="modernfix"]').waitFor();
    }
  } else {
    await page.locator("nav").getByRole("button", { name: which }).click();
  }
  if (which === "Parties") {
    await page.getByTestId("party-view").waitFor();
    await torv.emitWhenHeard("party-realtime", {
      type: "hello",
      you: { user_id: "u1" },
      members: [
        { user_id: "u1", handle: "swift_otter#4823", role: "LEADER", online: true },
        { user_id: "u2", handle: "brave_fox#0001", role: "MEMBER", online: true },
      ],
      recent_chat: [
        { id: "c1", user_id: "u2", handle: "brave_fox#0001", body: "ready when you are", sent_at: Date.now() - 60_000 },
        { id: "c2", user_id: "u1", handle: "swift_otter#4823", body: "deploying the new build now", sent_at: Date.now() },
      ],
      current_deployment: {
        deployment_id: "d1",
        sequence: 3,
        announced_by_user_id: "u1",
        manifest_summary: { mod_name: "My Fabric Pack", loader: "fabric", mc_version: "1.21.4", size_bytes: 48_000_000 },
        announced_at: new Date().toISOString(),
      },
    });
    await torv.emit("party-realtime", { kind: "connected" });
    await page.locator('[data-chat-row="c2"]').waitFor();
  }
  await page.waitForTimeout(300);
}

describe("layout at every window size", () => {
  for (const [width, height] of SIZES) {
    it(`holds together on every page at ${width}x${height}`, PAGE_TEST, async () => {
      const torv = await openTorv({ viewport: { width, height }, answers: realisticCore(), onInvoke: () => ({ result: [] }) });
      try {
        const faults = [];
        for (const which of ["Library", "Experiences", "Instances", "instance", "content", "browse", "Parties", "Accounts", "Logs", "Settings"]) {
          await visit(torv, which);
          await torv.screenshot(`layout-${width}x${height}-${which.toLowerCase()}.png`);
          for (const f of await torv.page.evaluate(layoutFaults)) faults.push(`${which}: ${f}`);
          // What lies below the fold, where the assistant's tab covers other rows.
          const scrolls = await torv.page.evaluate(() => {
            const main = document.querySelector("main");
            main.scrollTop = main.scrollHeight;
            return main.scrollTop > 0;
          });
          // From the default size up, the open instance fits the window and its list scrolls inside.
          if (scrolls && (which === "content" || which === "browse") && width >= 1100) faults.push(`content: the page scrolls at ${width}x${height}`);
          if (scrolls) {
            await torv.page.waitForTimeout(100);
            await torv.screenshot(`layout-${width}x${height}-${which.toLowerCase()}-end.png`);
            for (const f of await torv.page.evaluate(layoutFaults)) faults.push(`${which} (scrolled): ${f}`);
            await torv.page.evaluate(() => (document.querySelector("main").scrollTop = 0));
          }
        }
        assert.deepEqual([...new Set(faults)], []);
      } finally {
        await torv.close();
      }
    });
  }
});
