// Text cut to its box keeps its full text on hover: the sidebar's account name, a game account's name
// and second line, the platform account's name, a party member's handle.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { PAGE_TEST, openTorv } from "./harness.mjs";
import { quietCore } from "./fixtures.mjs";

const LONG_NAME = "a_builder_with_a_rather_long_display_name#4823";
const ME = { id: "u1", email: "me@example.test", display_name: LONG_NAME, logged_in: true };
const STEVE = { uuid: "069a79f4-44e9-4726-a5be-fca90e38aaf5", username: "Steve_The_Longest", is_active: true, is_offline: false };
const TESTER = { uuid: "11111111-2222-3333-4444-555555555555", username: "Tester_01", is_active: false, is_offline: true };
const HANDLE = "the_swiftest_otter_of_all_rivers#4823";
const party = { id: "g1", name: "Alpha", leader_user_id: "u1", member_count: 2, self_role: "LEADER", joined_at: "t" };

const nav = (page, name) => page.locator("nav").getByRole("button", { name, exact: true }).click();

/** Each cut text: where it is, and the full text its hover shows. */
const CASES = [
  { what: "the sidebar's account name", open: async () => undefined, at: (p) => p.getByTestId("account-name"), full: LONG_NAME },
  { what: "a game account's name", open: (p) => nav(p, "Accounts"), at: (p) => p.locator(`[data-account="${STEVE.uuid}"] span.truncate`), full: STEVE.username },
  { what: "a game account's uuid", open: (p) => nav(p, "Accounts"), at: (p) => p.locator(`[data-account="${STEVE.uuid}"] div.qy-mono`), full: STEVE.uuid },
  {
    what: "an offline account's note",
    open: (p) => nav(p, "Accounts"),
    at: (p) => p.locator(`[data-account="${TESTER.uuid}"] div.qy-mono`),
    full: "Test account — won't connect to online servers",
  },
  { what: "the platform account's name", open: (p) => nav(p, "Accounts"), at: (p) => p.getByTestId("quillory-name"), full: LONG_NAME },
  { what: "a party member's handle", open: (p) => nav(p, "Parties"), at: (p) => p.locator(`[data-member="${HANDLE}"] span.truncate`), full: HANDLE },
];

describe("cut text", () => {
  for (const c of CASES) {
    it(`${c.what} has its full text on hover`, PAGE_TEST, async () => {
      const torv = await openTorv({
        viewport: { width: 800, height: 500 },
        answers: quietCore({
          get_quillory_account: { result: ME },
          get_minecraft_accounts: { result: [STEVE, TESTER] },
          list_parties: { result: [party] },
          list_party_invites: { result: [] },
          get_party: { result: { ...party, members: [{ user_id: "u1", handle: HANDLE, role: "LEADER", joined_at: "t" }] } },
          start_party_realtime: { result: null },
          stop_party_realtime: { result: null },
        }),
      });
      const { page } = torv;
      try {
        await c.open(page);
        const text = c.at(page);
        await text.waitFor();
        assert.equal(await text.textContent(), c.full, "the text shown is the full text, cut by its box");
        assert.equal(await text.getAttribute("title"), c.full);
        if (c.what === "the sidebar's account name")
          assert.equal(await page.getByRole("button", { name: /Signed in/ }).getAttribute("title"), "Account settings");
      } finally {
        await torv.close();
      }
    });
  }
});
