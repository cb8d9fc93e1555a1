// A list that failed to load reads as a failure: the page shows the core's error and not the invitation
// of an empty list, which comes back once a retry finds the list really empty; while the experiences
// load with nothing to show yet, a loading line stands in for the empty card.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { PAGE_TEST, openTorv } from "./harness.mjs";
import { profile, quietCore } from "./fixtures.mjs";

const ME = { result: { id: "u1", email: "me@example.test", display_name: "Me", logged_in: true } };
const nav = (page, name) => page.locator("nav").getByRole("button", { name, exact: true }).click();
const away = async (page, name) => {
  await nav(page, "Settings");
  await nav(page, name);
};

const CASES = [
  {
    page: "Browse",
    failing: { search_modrinth_mods: { error: "Modrinth error: 500 Internal Server Error" } },
    answers: { list_profiles: { result: [profile("p1", "Fabric Pack")] }, list_profile_mods: { result: [] }, list_local_profile_mods: { result: [] }, list_profile_worlds: { result: [] }, list_profile_servers: { result: [] } },
    async open(page) {
      await page.locator('[data-rail-profile="p1"]').click();
      await page.getByRole("tab", { name: /^Content/ }).click();
      await page.getByRole("tab", { name: "Browse Modrinth" }).click();
    },
    retry: (page) => page.getByRole("textbox", { name: "Search Modrinth mods" }).press("Enter"),
    empty: "No compatible mods found",
  },
  {
    page: "Experiences",
    failing: { list_experiences: { error: "Platform error 503 Service Unavailable" } },
    answers: { get_quillory_account: ME },
    open: (page) => nav(page, "Experiences"),
    retry: (page) => page.getByRole("button", { name: "Refresh", exact: true }).click(),
    empty: "No worlds yet",
  },
  {
    page: "Library",
    failing: { get_mod_library: { error: "Platform error 500 Internal Server Error" } },
    answers: { get_quillory_account: ME, list_iterations: { result: [] }, resume_iteration_polls: { result: null } },
    open: async () => undefined,
    retry: (page) => page.getByRole("button", { name: "Refresh", exact: true }).click(),
    empty: "No mods found",
  },
  {
    page: "Instances",
    failing: { list_profiles: { error: "Database error: profiles table missing" } },
    answers: {},
    open: (page) => nav(page, "Instances"),
    retry: (page) => page.getByRole("button", { name: "Refresh", exact: true }).click(),
    empty: "No instances yet",
  },
  {
    page: "Logs",
    failing: { list_instances: { error: "Database error: instances table missing" }, list_profiles: { error: "Database error: profiles table missing" } },
    answers: {},
    open: (page) => nav(page, "Logs"),
    retry: (page) => away(page, "Logs"),
    empty: "No logs yet",
  },
  {
    page: "Parties",
    failing: { list_parties: { error: "Platform error 502 Bad Gateway" } },
    answers: { get_quillory_account: ME, list_party_invites: { result: [] } },
    open: (page) => nav(page, "Parties"),
    retry: (page) => away(page, "Parties"),
    empty: "Start a party",
  },
];

const EMPTY = { search_modrinth_mods: [], list_experiences: [], get_mod_library: [], list_profiles: [], list_instances: [], list_parties: [] };

describe("a list that failed to load", () => {
  for (const c of CASES) {
    it(`${c.page}: shows the error, not the empty list, until a retry finds it empty`, PAGE_TEST, async () => {
      const torv = await openTorv({ answers: quietCore({ ...c.answers, ...c.failing }) });
      const { page } = torv;
      try {
        await c.open(page);
        const error = Object.values(c.failing)[0].error;
        await page.getByText(error, { exact: true }).first().waitFor();
        await page.waitForTimeout(150); // what the same answer draws next to the error is drawn by now
        assert.equal(await page.getByText(c.empty, { exact: true }).count(), 0, `"${c.empty}" beside the error`);
        await torv.screenshot(`failed-load-${c.page.toLowerCase()}.png`);

        for (const cmd of Object.keys(c.failing)) await torv.setAnswer(cmd, { result: EMPTY[cmd] });
        await c.retry(page);
        await page.getByText(c.empty, { exact: true }).waitFor();
      } finally {
        await torv.close();
      }
    });
  }

  it("Experiences: a loading line while the first list is on its way", PAGE_TEST, async () => {
    const torv = await openTorv({ answers: quietCore({ get_quillory_account: ME, list_experiences: { pending: true } }) });
    const { page } = torv;
    try {
      await nav(page, "Experiences");
      await page.getByText("Loading experiences…").waitFor();
      assert.equal(await page.getByText("No worlds yet").count(), 0);
      await torv.settle("list_experiences", { result: [] });
      await page.getByText("No worlds yet").waitFor();
      assert.equal(await page.getByText("Loading experiences…").count(), 0);
    } finally {
      await torv.close();
    }
  });
});
