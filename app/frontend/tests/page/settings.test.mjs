// The Settings page: reading stored values, slider writes in order, cloud sync, Java, storage, updates.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { PAGE_TEST, openTorv } from "./harness.mjs";
import { quietCore } from "./fixtures.mjs";

async function openSettings(torv) {
  await torv.page.locator("nav").getByRole("button", { name: "Settings" }).click();
  await torv.page.locator('main[data-page="settings"]').waitFor();
}

const settingAnswer = (values) => (cmd, args) =>
  cmd === "get_setting" ? { result: Object.hasOwn(values, args.key) ? values[args.key] : null } : undefined;

describe("settings: stored values", () => {
  it("shows the defaults when nothing is stored", PAGE_TEST, async () => {
    const torv = await openTorv({
      answers: quietCore({
        get_disk_usage: { result: { total_mb: 5220, instances_mb: 2048, cache_mb: 10, java_mb: 3162 } },
        list_java_installations: { result: [{ major_version: 21, full_version: "21.0.5+11" }] },
        list_trusted_web_origins: { result: [] },
      }),
      onInvoke: settingAnswer({}),
    });
    const { page } = torv;
    try {
      await openSettings(torv);
      await page.getByTestId("memory-value").getByText("4.0 GB").waitFor();
      assert.equal(await page.getByTestId("downloads-value").textContent(), "16 parallel");
      assert.ok(await page.getByRole("checkbox", { name: "Share anonymous usage data" }).isChecked());
      assert.equal(await page.getByRole("radio", { name: "Stable" }).getAttribute("aria-checked"), "true");
      // Storage: 10 MB of cache offers no clearing.
      await page.getByText("5.1 GB total").waitFor();
      await page.getByText("3.1 GB").waitFor();
      assert.equal(await page.getByRole("button", { name: "Clear Cache" }).count(), 0);
      // The folder the core reports (here as if TORV_DATA_DIR had moved it), not the platform's usual one.
      await page.getByTestId("data-dir").getByText("/srv/torv-test/data", { exact: true }).waitFor();
      await page.getByText("No extra sites approved.").waitFor();
      await page.getByText("Websites you've approved to install experiences without asking. Official Quillory sites (quillory.dev, brambleflit.quillory.dev) are always trusted.").waitFor();
      const java21 = page.locator("[data-java='21']");
      await java21.getByText("Installed").waitFor();
      await java21.getByText("v21.0.5+11").waitFor();
      await page.getByTestId("about-version").getByText("0.1.62").waitFor();
      await page.getByRole("textbox", { name: "Device label" }).waitFor();
      assert.equal(await page.getByRole("textbox", { name: "Device label" }).inputValue(), "Workstation");
      await page.getByText("dev-7f3a").waitFor();
      await torv.screenshot("frontend-settings.png");
      await page.getByRole("region", { name: "Updates" }).scrollIntoViewIfNeeded();
      await torv.screenshot("frontend-settings-lower.png");
    } finally {
      await torv.close();
    }
  });

  it("reads stored values by their rules", PAGE_TEST, async () => {
    const torv = await openTorv({
      answers: quietCore({
        get_disk_usage: { result: { total_mb: 900, instances_mb: 10, cache_mb: 10.5, java_mb: 0 } },
        get_app_config: { error: "Internal error: config unavailable" },
      }),
      onInvoke: settingAnswer({
        allocated_ram_mb: "8192",
        max_concurrent_downloads: "64",
        analytics_enabled: "false",
        update_channel: "staging",
      }),
    });
    const { page } = torv;
    try {
      await openSettings(torv);
      await page.getByTestId("memory-value").getByText("8.0 GB").waitFor();
      await page.getByTestId("downloads-value").getByText("32 parallel").waitFor();
      assert.ok(await page.getByRole("checkbox", { name: "Share anonymous usage data" }).isChecked());
      await page.getByText("You are on the pre-release channel.").waitFor();
      await page.getByText("900 MB total").waitFor();
      await page.getByRole("button", { name: "Clear Cache" }).waitFor();
      // Only when the core cannot say which folder is in use does the platform's usual one stand in.
      await page.getByTestId("data-dir").getByText("~/.local/share/Torv", { exact: true }).waitFor();
      assert.equal(await page.getByTestId("about-version").textContent(), "—");
    } finally {
      await torv.close();
    }
    for (const [stored, shown] of [["1", "1 parallel"], ["abc", "16 parallel"], ["0", "16 parallel"]]) {
      const again = await openTorv({ answers: quietCore(), onInvoke: settingAnswer({ max_concurrent_downloads: stored, analytics_enabled: "0" }) });
      try {
        await openSettings(again);
        await again.waitForCall("get_setting", 4);
        await again.page.waitForFunction(() => !document.querySelector('input[aria-label="Share anonymous usage data"]').checked);
        assert.equal(await again.page.getByTestId("downloads-value").textContent(), shown, `stored ${stored}`);
      } finally {
        await again.close();
      }
    }
  });
});

describe("settings: writes", () => {
  it("writes every slider step in order, one write of a key at a time", PAGE_TEST, async () => {
    const torv = await openTorv({ answers: quietCore({ set_setting: { pending: true } }), onInvoke: settingAnswer({}) });
    const { page } = torv;
    try {
      await openSettings(torv);
      await page.getByTestId("memory-value").getByText("4.0 GB").waitFor();
      const slider = page.getByRole("slider", { name: "Memory Allocation" });
      await slider.focus();
      for (let i = 0; i < 3; i++) await slider.press("ArrowRight");
      await page.getByTestId("memory-value").getByText("5.5 GB").waitFor();
      // Only the first write is out; the others wait for it.
      const sent = async () => (await torv.callsOf("set_setting")).map((c) => c.args.value);
      assert.deepEqual(await sent(), ["4608"]);
      // Another key is not held up by this one.
      await page.getByTestId("analytics-row").getByText("Share anonymous usage data").click();
      await torv.waitForCall("set_setting", 2);
      assert.deepEqual((await torv.callsOf("set_setting")).map((c) => c.args).at(-1), { key: "analytics_enabled", value: "0" });
      await torv.settle("set_setting", { error: "Database error: busy" });
      await torv.waitForCall("set_setting", 3);
      await torv.settle("set_setting", { result: null });
      await torv.settle("set_setting", { result: null });
      await torv.waitForCall("set_setting", 4);
      await torv.settle("set_setting", { result: null });
      const memory = (await torv.callsOf("set_setting")).filter((c) => c.args.key === "allocated_ram_mb").map((c) => c.args.value);
      assert.deepEqual(memory, ["4608", "5120", "5632"]);
    } finally {
      await torv.close();
    }
  });

  it("checks for updates on the chosen channel and forgets the result when the channel changes", PAGE_TEST, async () => {
    const torv = await openTorv({
      answers: quietCore({
        set_setting: { result: null },
        check_for_update: { result: { available: false, current_version: "0.1.62", new_version: null, notes: null, channel: "stable" } },
        install_update: { error: "Update feed unreachable" },
      }),
      onInvoke: settingAnswer({}),
    });
    const { page } = torv;
    try {
      await openSettings(torv);
      const updates = page.getByRole("region", { name: "Updates" });
      await updates.getByRole("button", { name: "Check for Updates" }).click();
      await updates.getByText("You're on the latest version (0.1.62).").waitFor();
      await torv.setAnswer("check_for_update", {
        result: { available: false, current_version: "0.1.62", new_version: null, notes: "No staging build yet.", channel: "staging" },
      });
      await updates.getByRole("radio", { name: "Staging" }).click();
      assert.equal(await updates.getByTestId("update-result").count(), 0);
      assert.deepEqual((await torv.callsOf("set_setting")).map((c) => c.args).at(-1), { key: "update_channel", value: "staging" });
      await updates.getByRole("button", { name: "Check for Updates" }).click();
      await updates.getByText("No staging build yet.").waitFor();

      await torv.setAnswer("check_for_update", {
        result: { available: true, current_version: "0.1.62", new_version: "0.2.0-rc.1", notes: "Faster launches\nFixes", channel: "staging" },
      });
      await updates.getByRole("button", { name: "Check for Updates" }).click();
      await updates.getByText("Version 0.2.0-rc.1 available").waitFor();
      await updates.getByText("Currently on 0.1.62.").waitFor();
      await updates.getByRole("button", { name: "Install & Restart" }).click();
      await updates.getByText("Update feed unreachable").waitFor();
      assert.ok(await updates.getByRole("button", { name: "Install & Restart" }).isEnabled());
      await torv.screenshot("frontend-settings-update.png");
    } finally {
      await torv.close();
    }
  });

  it("installs Java, clears the cache, removes a trusted site and saves the device label", PAGE_TEST, async () => {
    const torv = await openTorv({
      answers: quietCore({
        list_java_installations: { result: [] },
        install_java: { pending: true },
        get_disk_usage: { result: { total_mb: 3000, instances_mb: 1000, cache_mb: 1976, java_mb: 24 } },
        clear_cache: { result: null },
        list_trusted_web_origins: { result: ["worlds.example.org", "maps.example.net"] },
        revoke_trusted_web_origin: { result: null },
        set_sync_device_label: { result: null },
        set_cloud_sync_enabled: { error: "Not signed in" },
      }),
      onInvoke: settingAnswer({}),
    });
    const { page } = torv;
    try {
      await openSettings(torv);
      const java25 = page.locator("[data-java='25']");
      await java25.getByRole("button", { name: "Install" }).click();
      await java25.getByRole("button", { name: "Downloading..." }).waitFor();
      assert.ok(await page.locator("[data-java='21']").getByRole("button", { name: "Install" }).isEnabled());
      // The Doctor card sees the same install.
      assert.ok(await page.getByTestId("doctor-card").isVisible());
      await torv.setAnswer("list_java_installations", { result: [{ major_version: 25, full_version: "25.0.1+8" }] });
      await torv.settle("install_java", { result: null });
      await java25.getByText("Installed").waitFor();
      assert.deepEqual((await torv.callsOf("install_java")).map((c) => c.args), [{ majorVersion: 25 }]);

      await torv.setAnswer("get_disk_usage", { result: { total_mb: 1024, instances_mb: 1000, cache_mb: 0, java_mb: 24 } });
      await page.getByRole("button", { name: "Clear Cache" }).click();
      await page.getByText("1.0 GB total").waitFor();
      assert.equal(await page.getByRole("button", { name: "Clear Cache" }).count(), 0);

      await torv.setAnswer("list_trusted_web_origins", { result: ["maps.example.net"] });
      await page.getByRole("button", { name: "Remove trust for worlds.example.org" }).click();
      await page.getByText("worlds.example.org").waitFor({ state: "detached" });
      assert.deepEqual((await torv.callsOf("revoke_trusted_web_origin")).map((c) => c.args), [{ host: "worlds.example.org" }]);

      const label = page.getByRole("textbox", { name: "Device label" });
      await page.waitForFunction(() => document.querySelector('input[aria-label="Device label"]').value === "Workstation");
      await label.fill("   ");
      assert.ok(await page.getByRole("button", { name: "Save", exact: true }).isDisabled());
      await label.fill("  Attic PC ");
      await page.getByRole("button", { name: "Save", exact: true }).click();
      await torv.waitForCall("set_sync_device_label");
      assert.deepEqual((await torv.callsOf("set_sync_device_label")).map((c) => c.args), [{ label: "Attic PC" }]);

      const toggle = page.getByRole("switch");
      assert.equal(await toggle.getAttribute("aria-label"), "Disable cloud sync");
      await toggle.click();
      await page.getByRole("region", { name: "Cloud sync" }).getByText("Not signed in").waitFor();
      assert.equal(await toggle.getAttribute("aria-checked"), "true", "a failed switch returns");
      assert.deepEqual((await torv.callsOf("set_cloud_sync_enabled")).map((c) => c.args), [{ enabled: false }]);
    } finally {
      await torv.close();
    }
  });
});
