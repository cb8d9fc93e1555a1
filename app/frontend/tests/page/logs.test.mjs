// The Logs page: sources, a source's files, a file's text, copy, back, and the failure texts.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { HANG_GUARD_MS, PAGE_TEST, openTorv } from "./harness.mjs";
import { profile, quietCore } from "./fixtures.mjs";

const FILES = [
  { path: "/data/profiles/p1/logs/latest.log", name: "latest.log", size: 1536, is_crash_report: false },
  { path: "/data/profiles/p1/crash-reports/crash-2026.txt", name: "crash-2026.txt", size: 0, is_crash_report: true },
];

async function openLogs(torv) {
  await torv.page.locator("nav").getByRole("button", { name: "Logs" }).click();
  await torv.page.getByTestId("logs-start-view").waitFor();
}

describe("logs: drill-down", () => {
  it("goes from sources to files to text and back without reading again", PAGE_TEST, async () => {
    const torv = await openTorv({
      answers: quietCore({
        list_instances: { result: [{ id: 42, mc_version: "1.21.1" }, { id: "i2", name: "Lantern Mod", mc_version: "1.20.1" }] },
        list_profiles: { result: [profile("p1", "Survival Test")] },
        get_profile_logs: { result: FILES },
        read_log_file: { result: "[12:00:01] [main/INFO]: Loading Minecraft 1.21.4\n[12:00:02] [main/WARN]: token=[REDACTED]" },
      }),
    });
    const { page } = torv;
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: torv.url });
    try {
      await openLogs(torv);
      const modGroup = page.getByRole("region", { name: "Mod Library" });
      const profileGroup = page.getByRole("region", { name: "Instances" });
      await modGroup.getByText("Unknown").waitFor();
      await modGroup.getByText("Lantern Mod").waitFor();
      await profileGroup.getByText("Survival Test").waitFor();
      await profileGroup.getByText("MC 1.21.4").waitFor();
      // The instances come first, then the profiles.
      const order = await page.locator("[data-log-source]").evaluateAll((els) => els.map((e) => e.dataset.logSource));
      assert.deepEqual(order, ["Unknown", "Lantern Mod", "Survival Test"]);
      await torv.screenshot("frontend-logs.png");

      await page.locator('[data-log-source="Survival Test"]').click();
      await page.getByTestId("logs-source-view").waitFor();
      await page.locator('[data-log-file="latest.log"]').getByText("1.5 KB").waitFor();
      await page.locator('[data-log-file="crash-2026.txt"]').getByText("0.0 KB").waitFor();
      assert.equal(await page.locator('[data-log-file="crash-2026.txt"]').getByLabel("Crash report").count(), 1);
      assert.equal(await page.locator('[data-log-file="latest.log"]').getByLabel("Crash report").count(), 0);
      assert.deepEqual((await torv.callsOf("get_profile_logs")).map((c) => c.args), [{ profileId: "p1" }]);
      await torv.screenshot("frontend-logs-files.png");

      await page.locator('[data-log-file="crash-2026.txt"]').click();
      await page.getByTestId("logs-file-view").waitFor();
      await page.getByTestId("log-text").getByText(/Loading Minecraft 1\.21\.4/).waitFor();
      assert.equal(await page.getByTestId("logs-file-view").getByLabel("Crash report").count(), 1);
      assert.deepEqual((await torv.callsOf("read_log_file")).map((c) => c.args), [
        { path: "/data/profiles/p1/crash-reports/crash-2026.txt", maxLines: 2000 },
      ]);
      await page.getByRole("button", { name: "Copy" }).click();
      await page.getByRole("button", { name: "Copied" }).waitFor();
      assert.match(await page.evaluate(() => navigator.clipboard.readText()), /token=\[REDACTED\]/);
      await torv.screenshot("frontend-logs-file.png");
      await page.getByRole("button", { name: "Copy" }).waitFor({ timeout: HANG_GUARD_MS });

      await page.getByRole("button", { name: "Back" }).click();
      await page.getByTestId("logs-source-view").waitFor();
      await page.locator('[data-log-file="latest.log"]').waitFor();
      assert.equal((await torv.callsOf("get_profile_logs")).length, 1, "back shows the files already read");

      // An unreadable file shows the read error in place of the text, which Copy copies.
      await torv.setAnswer("read_log_file", { error: "Io error: permission denied" });
      await page.locator('[data-log-file="latest.log"]').click();
      await page.getByTestId("log-text").getByText("Error reading log: Io error: permission denied").waitFor();
      assert.ok(await page.getByRole("button", { name: "Copy" }).isEnabled());

      await page.getByRole("button", { name: "Back" }).click();
      await page.getByRole("button", { name: "Back" }).click();
      await page.getByTestId("logs-start-view").waitFor();

      // A missing instance source: the core's text in the banner and "Could not read logs".
      await torv.setAnswer("get_instance_logs", { error: "Instance i2 not found" });
      await page.locator('[data-log-source="Lantern Mod"]').click();
      await page.getByRole("alert").getByText("Instance i2 not found").waitFor();
      await page.getByText("Could not read logs").waitFor();
      await page.getByText("Logs appear after you launch Minecraft with this mod.").waitFor();
      await page.getByRole("button", { name: "Back" }).click();
      assert.equal(await page.getByRole("alert").count(), 0);

      // Leaving the page and coming back starts over with fresh sources.
      const reads = (await torv.callsOf("list_instances")).length;
      await page.locator('[data-log-source="Survival Test"]').click();
      await page.getByTestId("logs-source-view").waitFor();
      await page.locator("nav").getByRole("button", { name: "Settings" }).click();
      await openLogs(torv);
      await torv.waitForCall("list_instances", reads + 1);
    } finally {
      await torv.close();
    }
  });
});

describe("logs: empty and failing sources", () => {
  it("shows the instances' error in place of No logs yet only when nothing could be listed", PAGE_TEST, async () => {
    const torv = await openTorv({
      answers: quietCore({
        list_instances: { error: "Database error: instances table missing" },
        list_profiles: { error: "Database error: profiles table missing" },
      }),
    });
    const { page } = torv;
    try {
      await openLogs(torv);
      await page.getByRole("alert").getByText("Database error: instances table missing").waitFor();
      // Nothing could be read: the page does not also say that there is nothing.
      assert.equal(await page.getByText("No logs yet").count(), 0);
      // The profiles are read after the instances have answered. The rail polls the profiles too, so on a
      // slow machine one of its reads can come last: look for the page's read after the instances.
      const cmds = (await torv.calls()).map((c) => c.cmd).filter((c) => c === "list_instances" || c === "list_profiles");
      const lastInstances = cmds.lastIndexOf("list_instances");
      assert.ok(lastInstances >= 0, "the instances are read");
      assert.ok(cmds.slice(lastInstances + 1).includes("list_profiles"), "the profiles are read after the instances");

      await torv.setAnswer("list_profiles", { result: [profile("p1", "Only Profile")] });
      await torv.setAnswer("get_profile_logs", { result: [] });
      await page.locator("nav").getByRole("button", { name: "Settings" }).click();
      await openLogs(torv);
      await page.getByRole("region", { name: "Instances" }).getByText("Only Profile").waitFor();
      assert.equal(await page.getByRole("region", { name: "Mod Library" }).count(), 0);
      assert.equal(await page.getByRole("alert").count(), 0);
      await page.locator('[data-log-source="Only Profile"]').click();
      await page.getByText("No log files found yet").waitFor();
      await page.getByText("Logs appear after you launch Minecraft with this instance.").waitFor();
    } finally {
      await torv.close();
    }
  });
});
