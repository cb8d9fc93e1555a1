// The window at rest: on every page, a minute without input costs no more commands than the named polls
// (the root's and the rail's running-instance polls, the Doctor's minute, the Parties lists while shown).
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { PAGE_TEST, openTorv } from "./harness.mjs";
import { profile, quietCore } from "./fixtures.mjs";

const ME = { id: "u1", email: "me@example.test", display_name: "Me", logged_in: true };

function restingCore() {
  return quietCore({
    get_quillory_account: { result: ME },
    get_minecraft_accounts: { result: [{ uuid: "0f1e2d3c4b5a69788796a5b4c3d2e1f0", username: "Steve", is_active: true }] },
    list_profiles: { result: [profile("p1", "My Fabric Pack"), profile("p2", "Vanilla Plus", { loader: "vanilla" })] },
    get_running_instances: { result: ["p1"] },
    list_instances: { result: [] },
    list_parties: { result: [{ id: "g1", name: "Alpha", leader_user_id: "u1", member_count: 1, self_role: "LEADER", joined_at: "t" }] },
    list_party_invites: { result: [] },
    get_party: { result: { id: "g1", name: "Alpha", leader_user_id: "u1", member_count: 1, members: [{ user_id: "u1", handle: "swift_otter#4823", role: "LEADER", joined_at: "t" }] } },
    start_party_realtime: { result: null },
    stop_party_realtime: { result: null },
    list_iterations: { result: [] },
    resume_iteration_polls: { result: null },
    fetch_mods: { result: [] },
  });
}

// The most each command may be called in 60 s at rest: 12 polls of 5 s from the root and 12 from the rail,
// the Doctor once a minute; the Parties lists only while that page shows.
const AT_REST = {
  get_running_instances: 24,
  list_profiles: 12,
  list_instances: 12,
  get_system_doctor_report: 1,
};
const PARTIES_AT_REST = { ...AT_REST, list_parties: 12, list_party_invites: 12 };

const PAGES = [
  ["Library", AT_REST],
  ["Experiences", AT_REST],
  ["Instances", AT_REST],
  ["p1", AT_REST], // an open instance, from the rail
  ["Parties", PARTIES_AT_REST],
  ["Accounts", AT_REST],
  ["Logs", AT_REST],
  ["Settings", AT_REST],
];

describe("idle", () => {
  it("calls nothing but the named polls during a minute at rest on every page", PAGE_TEST, async () => {
    const torv = await openTorv({ clock: true, answers: restingCore(), onInvoke: () => ({ result: [] }) });
    const { page } = torv;
    try {
      const report = {};
      for (const [name, allowed] of PAGES) {
        if (name === "p1") await page.locator('[data-rail-profile="p1"]').click();
        else await page.locator("nav").getByRole("button", { name }).click();
        // Let the page's start-up calls and short timers settle, then count a quiet minute.
        await page.clock.runFor(4000);
        await torv.clearCalls();
        await page.clock.runFor(60_000);
        const counts = {};
        for (const { cmd } of await torv.calls()) counts[cmd] = (counts[cmd] ?? 0) + 1;
        report[name] = counts;
        for (const [cmd, n] of Object.entries(counts)) {
          assert.ok(n <= (allowed[cmd] ?? 0), `${name}: ${cmd} called ${n} times in a minute at rest (${JSON.stringify(counts)})`);
        }
      }
      console.log(JSON.stringify(report));
    } finally {
      await torv.close();
    }
  });
});
