// The Accounts page: the device-code dialog, the offline-name rules, the platform card, heads.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { PAGE_TEST, openTorv } from "./harness.mjs";
import { quietCore } from "./fixtures.mjs";

const STEVE = { uuid: "069a79f4-44e9-4726-a5be-fca90e38aaf5", username: "Steve", is_active: true, is_offline: false };
const TESTER = { uuid: "11111111-2222-3333-4444-555555555555", username: "Tester_01", is_active: false, is_offline: true };

async function openAccounts(torv) {
  await torv.page.locator("nav").getByRole("button", { name: "Accounts" }).click();
  await torv.page.locator('main[data-page="accounts"]').waitFor();
}

describe("accounts: Microsoft sign-in", () => {
  it("shows the device code, opens the browser, and closes when the sign-in ends", PAGE_TEST, async () => {
    const torv = await openTorv({
      answers: quietCore({ login_minecraft: { pending: true }, "plugin:shell|open": { result: null } }),
    });
    const { page } = torv;
    try {
      await openAccounts(torv);
      await page.getByText("No Minecraft accounts added").waitFor();
      await torv.screenshot("frontend-accounts-empty.png");
      await page.getByRole("button", { name: "Add Microsoft Account" }).click();
      await torv.waitForCall("login_minecraft");
      assert.ok(await page.getByRole("button", { name: "Add Microsoft Account" }).isDisabled());
      assert.ok(await page.getByRole("button", { name: "Add Offline Account" }).isDisabled());

      await torv.emitWhenHeard("mc-device-code", {
        user_code: "ABCD-1234",
        verification_uri: "https://www.microsoft.com/link",
        message: "not shown",
      });
      const dialog = page.getByRole("dialog", { name: "Link Microsoft Account" });
      await dialog.waitFor();
      assert.equal(await dialog.getByTestId("device-code").textContent(), "ABCD-1234");
      await dialog.getByText("A browser window has opened. Enter this code to continue:").waitFor();
      assert.match(await dialog.textContent(), /At https:\/\/www\.microsoft\.com\/link/);
      assert.doesNotMatch(await dialog.textContent(), /not shown/);
      assert.deepEqual((await torv.callsOf("plugin:shell|open")).map((c) => c.args), [{ path: "https://www.microsoft.com/link" }]);
      await torv.screenshot("frontend-accounts-device-code.png");

      // Cancel closes the dialog only; the sign-in goes on and its end still adds the account.
      await dialog.getByRole("button", { name: "Cancel" }).click();
      assert.equal(await dialog.count(), 0);
      assert.ok(await page.getByRole("button", { name: "Add Microsoft Account" }).isDisabled());
      await torv.emit("mc-device-code", { user_code: "WXYZ-9876", verification_uri: "https://www.microsoft.com/link" });
      await dialog.getByText("WXYZ-9876").waitFor();
      await torv.setAnswer("get_minecraft_accounts", { result: [STEVE] });
      await torv.settle("login_minecraft", { result: STEVE });
      await dialog.waitFor({ state: "detached" });
      await page.locator(`[data-account="${STEVE.uuid}"]`).waitFor();
      assert.ok(await page.getByRole("button", { name: "Add Microsoft" }).isEnabled());
    } finally {
      await torv.close();
    }
  });

  it("closes the dialog and shows the banner when the sign-in fails", PAGE_TEST, async () => {
    const torv = await openTorv({
      answers: quietCore({ login_minecraft: { pending: true }, "plugin:shell|open": { result: null } }),
    });
    const { page } = torv;
    try {
      await openAccounts(torv);
      await page.getByRole("button", { name: "Add Microsoft Account" }).click();
      await torv.emitWhenHeard("mc-device-code", { user_code: "ABCD-1234", verification_uri: "https://www.microsoft.com/link" });
      await page.getByRole("dialog").waitFor();
      await torv.settle("login_minecraft", { error: "Device code expired. Try again." });
      await page.getByRole("dialog").waitFor({ state: "detached" });
      const banner = page.getByRole("alert");
      await banner.getByText("Device code expired. Try again.").waitFor();
      await banner.getByRole("button", { name: "dismiss" }).click();
      assert.equal(await banner.count(), 0);
    } finally {
      await torv.close();
    }
  });
});

describe("accounts: offline accounts", () => {
  it("applies the name rules, adds once on a double Enter, and lists the account", PAGE_TEST, async () => {
    const torv = await openTorv({
      answers: quietCore({ get_minecraft_accounts: { result: [STEVE] } }),
      onInvoke: (cmd, args) => {
        if (cmd !== "add_offline_minecraft_account") return undefined;
        const name = args.username.trim();
        if (name.length < 3 || name.length > 16) return { error: "Error: Username must be 3-16 characters" };
        return { result: { ...TESTER, username: name } };
      },
    });
    const { page } = torv;
    try {
      await openAccounts(torv);
      await page.locator(`[data-account="${STEVE.uuid}"]`).waitFor();
      await page.getByRole("button", { name: "Add Offline", exact: true }).click();
      const dialog = page.getByRole("dialog", { name: "Add Offline Account" });
      const field = dialog.getByPlaceholder("DevPlayer");
      assert.ok(await dialog.getByRole("button", { name: "Add", exact: true }).isDisabled());
      await field.fill("ab");
      await dialog.getByRole("button", { name: "Add", exact: true }).click();
      await dialog.getByTestId("offline-error").getByText("Username must be 3-16 characters", { exact: true }).waitFor();
      await page.getByRole("alert").getByText("Error: Username must be 3-16 characters").waitFor();
      assert.equal(await field.inputValue(), "ab");
      await torv.screenshot("frontend-accounts-offline-dialog.png");

      await field.fill("");
      await field.pressSequentially("abcdefghijklmnopqrst");
      assert.equal(await field.inputValue(), "abcdefghijklmnop");

      // The add is held open, so the second Enter surely finds the dialog busy.
      await torv.setAnswer("add_offline_minecraft_account", { pending: true });
      await torv.setAnswer("get_minecraft_accounts", { result: [STEVE, TESTER] });
      await field.fill("  Tester_01 ");
      await field.press("Enter");
      await torv.waitForCall("add_offline_minecraft_account", 2);
      await field.press("Enter");
      assert.ok(await dialog.getByRole("button", { name: "Add", exact: true }).isDisabled());
      const adds = (await torv.callsOf("add_offline_minecraft_account")).map((c) => c.args.username);
      assert.deepEqual(adds, ["ab", "  Tester_01 "]);
      await torv.settle("add_offline_minecraft_account", { result: TESTER });
      await dialog.waitFor({ state: "detached" });
      const card = page.locator(`[data-account="${TESTER.uuid}"]`);
      await card.waitFor();
      await card.getByText("Offline", { exact: true }).waitFor();
      await card.getByText("Test account — won't connect to online servers").waitFor();
      // Reopening starts empty.
      await page.getByRole("button", { name: "Add Offline", exact: true }).click();
      assert.equal(await dialog.getByPlaceholder("DevPlayer").inputValue(), "");
      await dialog.getByPlaceholder("DevPlayer").press("Escape");
      await dialog.waitFor({ state: "detached" });
    } finally {
      await torv.close();
    }
  });

  it("switches and removes accounts without asking, and copes with heads that do not load", PAGE_TEST, async () => {
    const torv = await openTorv({
      answers: quietCore({
        get_minecraft_accounts: { result: [STEVE, TESTER] },
        set_active_minecraft_account: { result: null },
        remove_minecraft_account: { result: null },
      }),
    });
    const { page } = torv;
    try {
      await openAccounts(torv);
      const steve = page.locator(`[data-account="${STEVE.uuid}"]`);
      await steve.getByText("Active").waitFor();
      assert.equal(await steve.getByRole("button", { name: "Set Active" }).count(), 0);
      // The heads host is out of reach here: the initials stand in for the picture.
      await steve.getByText("S", { exact: true }).waitFor();
      assert.ok(torv.requests.includes("https://mc-heads.net/avatar/069a79f444e94726a5befca90e38aaf5/40"));
      await torv.screenshot("frontend-accounts.png");

      await torv.setAnswer("get_minecraft_accounts", { result: [{ ...TESTER, is_active: true }, { ...STEVE, is_active: false }] });
      await page.locator(`[data-account="${TESTER.uuid}"]`).getByRole("button", { name: "Set Active" }).click();
      await steve.getByRole("button", { name: "Set Active" }).waitFor();
      assert.deepEqual((await torv.callsOf("set_active_minecraft_account")).map((c) => c.args), [{ uuid: TESTER.uuid }]);

      await torv.setAnswer("get_minecraft_accounts", { result: [{ ...TESTER, is_active: true }] });
      await steve.getByRole("button", { name: "Remove account" }).click();
      await steve.waitFor({ state: "detached" });
      assert.deepEqual((await torv.callsOf("remove_minecraft_account")).map((c) => c.args), [{ uuid: STEVE.uuid }]);
    } finally {
      await torv.close();
    }
  });
});

describe("accounts: platform", () => {
  it("offers Dev only in developer mode, signs in by prompt and refreshes the library", PAGE_TEST, async () => {
    const torv = await openTorv({
      answers: quietCore({
        is_dev_mode: { result: true },
        dev_login_quillory: { result: { id: "dev_alice", email: "alice@example.com", display_name: "", logged_in: true } },
        login_quillory: { error: "Command login_quillory not found" },
      }),
    });
    const { page } = torv;
    const answers = ["   ", null, "alice"];
    const prompts = [];
    page.on("dialog", async (d) => {
      prompts.push([d.type(), d.message(), d.defaultValue()]);
      const a = answers.shift();
      if (a === null) await d.dismiss();
      else await d.accept(a);
    });
    try {
      await openAccounts(torv);
      await page.getByText("Not signed in").waitFor();
      await page.getByText("Sign in to sync your mods from Buildloft").waitFor();
      const dev = page.getByRole("button", { name: "Dev", exact: true });
      await dev.waitFor();
      assert.equal(await dev.getAttribute("title"), "Dev login — picks a username so two launchers can act as different users");
      await torv.screenshot("frontend-accounts-signed-out.png");

      // Blank or cancelled: nothing happens.
      await dev.click();
      await dev.click();
      assert.equal((await torv.callsOf("dev_login_quillory")).length, 0);
      await dev.click();
      await page.getByTestId("quillory-name").getByText("alice@example.com").waitFor();
      assert.deepEqual(prompts[0], ["prompt", "Dev login as (letters/digits/_, 2–32 chars):", "dev_user_001"]);
      assert.deepEqual((await torv.callsOf("dev_login_quillory")).map((c) => c.args), [{ username: "alice" }]);
      await torv.waitForCall("get_mod_library");
      await page.getByText("Connected").waitFor();
      assert.equal(await dev.count(), 0);
      assert.equal(await page.getByRole("button", { name: "Sign In" }).count(), 0);
      // The sidebar's account button appears with the e-mail's initials.
      await page.getByTitle("Account settings").waitFor();
    } finally {
      await torv.close();
    }
  });

  it("shows a failed browser sign-in in the banner and still refreshes the library", PAGE_TEST, async () => {
    const torv = await openTorv({ answers: quietCore({ login_quillory: { error: "Login timed out (5 minutes)" } }) });
    const { page } = torv;
    try {
      await openAccounts(torv);
      assert.equal(await page.getByRole("button", { name: "Dev", exact: true }).count(), 0);
      await page.getByRole("button", { name: "Sign In" }).click();
      await page.getByRole("alert").getByText("Login timed out (5 minutes)").waitFor();
      await torv.waitForCall("get_mod_library");
    } finally {
      await torv.close();
    }
  });
});
