// The frame's shared state and the overlays above every page: rail, account button, deep links, splash,
// update toast, Doctor card, server console and world conflicts.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { PAGE_TEST, openTorv } from "./harness.mjs";
import { profile, quietCore } from "./fixtures.mjs";

const twelve = Array.from({ length: 12 }, (_, i) => profile(`p${i + 1}`, `Pack ${String.fromCharCode(65 + i)} Test`));

describe("profile rail", () => {
  it("shows the first ten profiles and the create button, and opens a profile", PAGE_TEST, async () => {
    const torv = await openTorv({
      answers: quietCore({ list_profiles: { result: twelve }, get_running_instances: { result: ["p2"] } }),
    });
    try {
      const rail = torv.page.getByTestId("rail");
      await rail.locator("[data-rail-profile]").first().waitFor();
      const ids = await rail.locator("[data-rail-profile]").evaluateAll((els) => els.map((e) => e.dataset.railProfile));
      assert.deepEqual(ids, twelve.slice(0, 10).map((p) => p.id));
      assert.equal(await rail.locator("[data-rail-profile] >> nth=0").textContent(), "PA");
      assert.equal(await rail.getByTestId("rail-divider").count(), 1);
      assert.equal(await rail.getByRole("button", { name: "Create instance" }).count(), 1);
      // The running dot is on the running profile only.
      assert.equal(await rail.locator('[data-rail-profile="p2"] [data-testid="rail-running"]').count(), 1);
      assert.equal(await rail.getByTestId("rail-running").count(), 1);

      await rail.locator('[data-rail-profile="p3"]').click();
      await torv.page.getByTestId("instances-detail-view").waitFor();
      assert.equal(await torv.page.getByTestId("profile-name").textContent(), "Pack C Test");
      assert.equal(await rail.locator('[data-rail-profile="p3"]').getAttribute("aria-pressed"), "true");
      // At the window's default size the open profile fits: the page itself does not scroll.
      assert.equal(await torv.page.locator("main").evaluate((m) => m.scrollHeight <= m.clientHeight), true);
      await torv.screenshot("frontend-instance-from-rail.png");

      // "Instances" in the navigation opens the list, not the selected profile.
      await torv.page.locator("nav").getByRole("button", { name: "Instances" }).click();
      await torv.page.getByTestId("instances-list-view").waitFor();
      assert.equal(await rail.locator('[data-rail-profile="p3"]').getAttribute("aria-pressed"), "false");
    } finally {
      await torv.close();
    }
  });

  it("with no profiles shows only the create button, and reloads on profiles-changed", PAGE_TEST, async () => {
    const torv = await openTorv({ answers: quietCore() });
    try {
      const rail = torv.page.getByTestId("rail");
      await torv.waitForCall("list_profiles");
      assert.equal(await rail.locator("[data-rail-profile]").count(), 0);
      assert.equal(await rail.getByTestId("rail-divider").count(), 0);
      assert.equal(await rail.getByRole("button", { name: "Create instance" }).count(), 1);
      await torv.setAnswer("list_profiles", { result: [profile("n1", "Fresh")] });
      await torv.emitWhenHeard("profiles-changed", null);
      await rail.locator('[data-rail-profile="n1"]').waitFor();
      assert.equal(await rail.getByTestId("rail-divider").count(), 1);
    } finally {
      await torv.close();
    }
  });
});

describe("polls that fail", () => {
  it("keep the rail's running dots and the console as they were", PAGE_TEST, async () => {
    const torv = await openTorv({
      clock: true,
      keepSplash: true,
      answers: quietCore({
        list_profiles: { result: [profile("p1", "Runner")] },
        get_running_instances: { result: ["p1", "i1"] },
        list_instances: { result: [{ id: "i1", name: "Test Server", mc_version: "1.21.1" }] },
      }),
    });
    const { page } = torv;
    try {
      await page.getByTestId("splash").click();
      await page.getByTestId("rail-running").waitFor();
      await page.getByTestId("server-console").waitFor();
      const polls = (await torv.callsOf("get_running_instances")).length;
      await torv.setAnswer("get_running_instances", { error: "Database error: locked" });
      await page.clock.runFor(5000);
      // Both the rail and the root have polled again, and failed.
      await torv.waitForCall("get_running_instances", polls + 2);
      await page.clock.runFor(5000);
      await torv.waitForCall("get_running_instances", polls + 4);
      assert.equal(await page.getByTestId("rail-running").count(), 1);
      assert.equal(await page.getByTestId("server-console").count(), 1);
    } finally {
      await torv.close();
    }
  });
});

describe("account button and deep links", () => {
  it("shows a tagged name split and opens accounts; a pending deep link opens experiences", PAGE_TEST, async () => {
    const torv = await openTorv({
      answers: quietCore({
        get_quillory_account: { result: { id: "u1", email: "b@example.com", display_name: "Builder#1234", logged_in: true } },
        get_pending_deep_link: { result: { experience_id: "exp1", invite_code: null, manifest_url: null } },
      }),
    });
    try {
      await torv.page.locator('main[data-page="experiences"]').waitFor();
      // The page takes the link over from the root (signed in, nothing else running): the root forgets it.
      await torv.waitForCall("list_experiences");
      await torv.page.locator("main:not([data-pending-link])").waitFor();
      const name = torv.page.getByTestId("account-name");
      await name.waitFor();
      assert.equal(await name.textContent(), "Builder#1234");
      assert.equal(await name.locator("span").nth(0).textContent(), "Builder");
      assert.equal(await name.locator("span").nth(1).textContent(), "#1234");
      await torv.page.getByTitle("Account settings").click();
      await torv.page.locator('main[data-page="accounts"]').waitFor();
      // A link arriving while elsewhere switches the page again.
      await torv.emitWhenHeard("experience-deep-link", { experience_id: "exp2", manifest_url: null, invite_code: "AB12" });
      await torv.page.locator('main[data-page="experiences"]').waitFor();
    } finally {
      await torv.close();
    }
  });

  it("signs in as the automatic developer only when the account differs", PAGE_TEST, async () => {
    const torv = await openTorv({
      answers: quietCore({
        get_auto_dev_login: { result: "alice" },
        get_quillory_account: { result: { id: "dev_bob", email: "", display_name: "bob", logged_in: true } },
        logout_quillory: { result: null },
        dev_login_quillory: { result: { id: "dev_alice", email: "", display_name: "alice#0042", logged_in: true } },
      }),
    });
    try {
      await torv.waitForCall("dev_login_quillory");
      const order = (await torv.calls()).map((c) => c.cmd).filter((c) => c === "logout_quillory" || c === "dev_login_quillory");
      assert.deepEqual(order, ["logout_quillory", "dev_login_quillory"]);
      assert.deepEqual((await torv.callsOf("dev_login_quillory"))[0].args, { username: "alice" });
      await torv.page.getByText("alice", { exact: true }).waitFor();
    } finally {
      await torv.close();
    }
    const same = await openTorv({
      answers: quietCore({
        get_auto_dev_login: { result: "alice" },
        get_quillory_account: { result: { id: "dev_alice", email: "", display_name: "alice", logged_in: true } },
      }),
    });
    try {
      await same.waitForCall("get_auto_dev_login");
      await same.page.waitForTimeout(100);
      assert.equal((await same.callsOf("logout_quillory")).length, 0);
      assert.equal((await same.callsOf("dev_login_quillory")).length, 0);
    } finally {
      await same.close();
    }
  });
});

describe("splash and update toast", () => {
  it("runs the splash stages on its timers and offers updates by version", PAGE_TEST, async () => {
    const offer = (v) => ({ result: { available: true, current_version: "0.1.62", new_version: v, notes: null, channel: "stable" } });
    const torv = await openTorv({ clock: true, keepSplash: true, answers: quietCore({ check_for_update: offer("0.2.0") }) });
    const { page } = torv;
    try {
      const stage = () => page.getByTestId("splash").getAttribute("data-stage");
      assert.equal(await stage(), "torv");
      await page.clock.runFor(700);
      assert.equal(await stage(), "divider");
      await page.clock.runFor(400);
      assert.equal(await stage(), "credit");
      // CSS transitions run on the real clock: let them finish for the picture.
      await page.waitForTimeout(900);
      await torv.screenshot("frontend-splash.png");
      await page.clock.runFor(1500);
      assert.equal(await stage(), "fadeout");
      assert.equal(await page.getByTestId("splash").evaluate((e) => getComputedStyle(e).pointerEvents), "none");
      await page.clock.runFor(500);
      assert.equal(await page.getByTestId("splash").count(), 0);

      // The first check runs 3500 ms after mount.
      assert.equal((await torv.callsOf("check_for_update")).length, 0);
      await page.clock.runFor(400);
      await torv.waitForCall("check_for_update");
      const toast = page.getByTestId("update-toast");
      await toast.waitFor();
      assert.match(await toast.textContent(), /Torv 0\.2\.0 is ready/);
      assert.match(await toast.textContent(), /You are on 0\.1\.62\./);
      await torv.screenshot("frontend-update-toast.png");
      await page.getByRole("button", { name: "Dismiss update" }).click();
      assert.equal(await toast.count(), 0);

      // The same version stays dismissed at the next check; another one shows again.
      await page.clock.runFor(360 * 60 * 1000);
      await torv.waitForCall("check_for_update", 2);
      await page.waitForTimeout(50);
      assert.equal(await toast.count(), 0);
      await torv.setAnswer("check_for_update", offer("0.2.1"));
      await page.clock.runFor(360 * 60 * 1000);
      await toast.waitFor();
      assert.match(await toast.textContent(), /Torv 0\.2\.1 is ready/);

      // Installing: progress bar at least 4 %, a failure shows in the toast and frees the button.
      await torv.setAnswer("install_update", { pending: true });
      await page.getByRole("button", { name: "Restart to update" }).click();
      await page.getByRole("button", { name: "Installing..." }).waitFor();
      assert.ok(await page.getByRole("button", { name: "Dismiss update" }).isDisabled());
      await torv.emit("update-progress", 1);
      assert.equal(await page.getByTestId("update-progress").evaluate((e) => e.style.width), "4%");
      await torv.emit("update-progress", 140);
      assert.equal(await page.getByTestId("update-progress").evaluate((e) => e.style.width), "100%");
      await torv.settle("install_update", { error: "Signature check failed" });
      await page.getByRole("button", { name: "Restart to update" }).waitFor();
      assert.match(await toast.textContent(), /Signature check failed/);
    } finally {
      await torv.close();
    }
  });

  it("removes the splash at once when clicked", PAGE_TEST, async () => {
    // The page's clock stands still, so only the click can take the splash away (on a slow machine its
    // own timers would otherwise beat the click).
    const torv = await openTorv({ clock: true, keepSplash: true, answers: quietCore() });
    try {
      await torv.page.getByTestId("splash").click();
      assert.equal(await torv.page.getByTestId("splash").count(), 0);
    } finally {
      await torv.close();
    }
  });
});

describe("doctor card", () => {
  it("sorts problems, hides the rest behind +N more, and installs Java from its action", PAGE_TEST, async () => {
    const w = (id) => ({ id, label: `Warn ${id}`, status: "warning", summary: `summary ${id}`, action: null });
    const report = {
      status: "error",
      summary: "1 problem, 5 warnings",
      error_count: 1,
      warning_count: 5,
      checks: [
        w("w1"),
        w("w2"),
        { id: "java", label: "Java 21", status: "error", summary: "Not installed", detail: "needed by 1.21", action: { kind: "install_java", label: "Install Java 21", java_major: 21 } },
        w("w3"),
        w("w4"),
        w("w5"),
      ],
    };
    const torv = await openTorv({ answers: quietCore({ get_system_doctor_report: { result: report }, install_java: { pending: true } }) });
    try {
      const card = torv.page.getByTestId("doctor-card");
      await card.locator("[data-check]").first().waitFor();
      const shown = await card.locator("[data-check]").evaluateAll((els) => els.map((e) => e.dataset.check));
      assert.deepEqual(shown, ["java", "w1", "w2"]);
      await card.getByText("+3 more issues").waitFor();
      assert.equal(await card.getAttribute("data-status"), "error");
      await torv.screenshot("frontend-doctor-card.png");

      const reports = (await torv.callsOf("get_system_doctor_report")).length;
      await card.getByRole("button", { name: "Install Java 21" }).click();
      await card.getByRole("button", { name: "Installing Java 21..." }).waitFor();
      assert.ok(await card.getByRole("button", { name: "Installing Java 21..." }).isDisabled());
      assert.deepEqual((await torv.callsOf("install_java")).map((c) => c.args), [{ majorVersion: 21 }]);
      await torv.settle("install_java", { error: "Download failed: 503" });
      await card.getByText("Download failed: 503").waitFor();
      await card.getByRole("button", { name: "Install Java 21" }).waitFor();
      // The end of the install triggers a fresh report.
      await torv.waitForCall("get_system_doctor_report", reports + 1);
    } finally {
      await torv.close();
    }
  });
});

describe("server console", () => {
  it("shows the first running mod instance, keeps 500 lines, sends commands and stops", PAGE_TEST, async () => {
    const torv = await openTorv({
      answers: quietCore({
        get_running_instances: { result: ["i2", "i3"] },
        list_instances: {
          result: [
            { id: "i1", name: "Idle Mod", mc_version: "1.21.1" },
            { id: "i3", name: "Third Server", mc_version: "1.21.1" },
            { id: "i2", name: "Modded Server", mc_version: "1.21.1" },
          ],
        },
        send_server_command: { result: null },
        stop_instance: { result: null },
      }),
    });
    const { page } = torv;
    try {
      const consoleBox = page.getByTestId("server-console");
      await consoleBox.waitFor();
      await consoleBox.getByText("Third Server").waitFor();
      await consoleBox.getByText("Waiting for server output...").waitFor();
      await page.waitForFunction(() => window.__TORV_FAKE__.listeners().some((l) => l.event === "server-log"));
      // A burst of lines in one task is drawn in one frame, and only the last 500 stay.
      await page.evaluate(() => {
        for (let i = 1; i <= 600; i++) window.__TORV_FAKE__.emit("server-log", { line: `[Server] line ${i}` + (i === 600 ? " WARN" : "") });
      });
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="console-lines"] > div').length === 500);
      const first = await page.locator('[data-testid="console-lines"] > div').first().textContent();
      assert.equal(first, "[Server] line 101");

      const input = page.getByPlaceholder("Enter server command...");
      await input.fill("   say hello  ");
      await input.press("Enter");
      await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="console-lines"] > div')].some((d) => d.textContent === "> say hello"));
      assert.deepEqual((await torv.callsOf("send_server_command")).map((c) => c.args), [{ instanceId: "i3", command: "say hello" }]);
      assert.equal(await input.inputValue(), "");
      await torv.setAnswer("send_server_command", { error: "Server is not accepting commands" });
      await input.fill("stop");
      await page.getByRole("button", { name: "Send command" }).click();
      await consoleBox.getByText("Error: Server is not accepting commands").waitFor();
      assert.equal(await input.inputValue(), "stop");
      // The expanded console follows its end.
      await page.waitForFunction(() => {
        const body = document.querySelector('[data-testid="console-lines"]');
        return body.scrollTop + body.clientHeight >= body.scrollHeight - 2;
      });
      await torv.screenshot("frontend-server-console.png");

      await page.getByRole("button", { name: "Collapse server console" }).click();
      await consoleBox.getByText("500 lines").waitFor();
      // No server runs any more only once the stop has been pressed: were the answer changed before the
      // press, the window's running poll could close the console first and leave no button to press.
      await torv.setAnswer("stop_instance", { pending: true });
      await consoleBox.getByRole("button", { name: "Stop Server" }).click();
      await page.waitForFunction(() => window.__TORV_FAKE__.calls().some((c) => c.cmd === "stop_instance"));
      await torv.setAnswer("get_running_instances", { result: [] });
      await torv.settle("stop_instance", { result: null });
      await consoleBox.waitFor({ state: "detached" });
      assert.deepEqual((await torv.callsOf("stop_instance")).map((c) => c.args), [{ instanceId: "i3" }]);
    } finally {
      await torv.close();
    }
  });

  it("shows nothing for a running profile alone", PAGE_TEST, async () => {
    const torv = await openTorv({
      answers: quietCore({ get_running_instances: { result: ["p1"] }, list_instances: { result: [{ id: "i1", name: "Mod" }] } }),
    });
    try {
      await torv.waitForCall("list_instances");
      await torv.page.waitForTimeout(50);
      assert.equal(await torv.page.getByTestId("server-console").count(), 0);
    } finally {
      await torv.close();
    }
  });
});

describe("world conflicts", () => {
  it("answers conflicts one after the other", PAGE_TEST, async () => {
    const torv = await openTorv({ answers: quietCore({ take_over_world_lease: { result: { acquired: false } } }) });
    const { page } = torv;
    try {
      const conflict = (id, name, device) => ({ world_id: id, display_name: name, holder: { device_label: device } });
      await torv.emitWhenHeard("world-sync-conflict", conflict("w1", "Skyblock", "Laptop"));
      await torv.emit("world-sync-conflict", conflict("w2", "Creative Flat", "Desktop"));
      await torv.emit("world-sync-conflict", conflict("w1", "Skyblock", "Steam Deck"));
      const dialog = page.getByRole("dialog", { name: "World already in use" });
      await dialog.getByText("Creative Flat").waitFor();
      assert.match(await dialog.textContent(), /Held by Desktop/);
      await torv.screenshot("frontend-world-conflict.png");
      await dialog.getByRole("button", { name: "Wait" }).click();
      await dialog.getByText("Held by Steam Deck").waitFor();

      await dialog.getByRole("button", { name: "Take over" }).click();
      await dialog.getByText("Take-over reported no acquisition. Try again.").waitFor();
      assert.deepEqual((await torv.callsOf("take_over_world_lease")).map((c) => c.args), [{ args: { world_id: "w1" } }]);
      await torv.setAnswer("take_over_world_lease", { result: { acquired: true } });
      await dialog.getByRole("button", { name: "Take over" }).click();
      await dialog.waitFor({ state: "detached" });
    } finally {
      await torv.close();
    }
  });
});
