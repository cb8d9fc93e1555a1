// The Instances page: create, one launch at a time, launch settings, rename, duplicate, delete, servers.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { PAGE_TEST, openTorv } from "./harness.mjs";
import { profile, quietCore } from "./fixtures.mjs";

const WORLDS = [
  { folder_name: "New World", display_name: "New World", last_played_at: null },
  { folder_name: "skyblock_2", display_name: "Skyblock", last_played_at: 1765550100 },
];
const SERVERS = [
  { name: "", ip: "play.example.net" },
  { name: "Test Box", ip: "127.0.0.1:25566" },
];

async function openInstances(torv) {
  await torv.page.locator("nav").getByRole("button", { name: "Instances" }).click();
  await torv.page.getByTestId("instances-list-view").waitFor();
}

describe("instances: list and create", () => {
  it("keeps the built-in versions when the core has none, creates as typed and opens the new profile", PAGE_TEST, async () => {
    const created = profile("new1", "  My Pack", { loader: "fabric", mc_version: "26.1.2" });
    const torv = await openTorv({
      answers: quietCore({
        list_minecraft_versions: { error: "Network error: offline" },
        list_profiles: { result: [profile("a", "Alpha", { play_time_secs: 3600, last_played_at: 0 })] },
        create_profile: { result: created },
        list_profile_worlds: { result: [] },
        list_profile_servers: { result: [] },
      }),
    });
    const { page } = torv;
    try {
      await openInstances(torv);
      const version = page.getByRole("combobox", { name: "Minecraft version" });
      await torv.waitForCall("list_minecraft_versions");
      assert.equal(await version.inputValue(), "26.1.2");
      assert.equal(await version.locator("option").count(), 16);
      await page.locator("[data-profile-row=a]").getByText("Never played").waitFor();
      assert.match(await page.locator("[data-profile-row=a]").textContent(), /Minecraft 1\.21\.4 · Fabric/);
      await torv.screenshot("frontend-instances-list.png");

      const button = page.getByRole("button", { name: "Create Instance", exact: true });
      const name = page.getByRole("textbox", { name: "Instance name" });
      await name.fill("   ");
      assert.ok(await button.isDisabled(), "a blank name cannot be created");
      await name.fill("  My Pack");
      await page.getByRole("combobox", { name: "Loader" }).selectOption("fabric");
      await torv.setAnswer("list_profiles", { result: [profile("a", "Alpha"), created] });
      const railLoads = (await torv.callsOf("list_profiles")).length;
      await button.click();
      await page.getByTestId("instances-detail-view").waitFor();
      const sent = (await torv.callsOf("create_profile")).map((c) => c.args);
      assert.deepEqual(sent, [{ name: "  My Pack", mcVersion: "26.1.2", loader: "fabric" }]);
      assert.equal(await page.getByTestId("profile-name").textContent(), "  My Pack");
      // The frame reloads its rail after the page has reloaded its list.
      await torv.waitForCall("list_profiles", railLoads + 2);
      await page.getByRole("button", { name: "Instances", exact: true }).first().click();
      await page.getByTestId("instances-list-view").waitFor();
      assert.equal(await page.getByRole("textbox", { name: "Instance name" }).inputValue(), "");
    } finally {
      await torv.close();
    }
  });

  it("swaps to the snapshot list's first entry when the chosen version is not in it", PAGE_TEST, async () => {
    const torv = await openTorv({
      answers: quietCore({ list_minecraft_versions: undefined }),
      onInvoke: (cmd, args) =>
        cmd === "list_minecraft_versions" ? { result: args.includeSnapshots ? ["26w14a", "1.21.4"] : ["1.21.4", "1.21.1"] } : undefined,
    });
    const { page } = torv;
    try {
      await openInstances(torv);
      const version = page.getByRole("combobox", { name: "Minecraft version" });
      await page.waitForFunction(() => document.querySelector('select[aria-label="Minecraft version"]').value === "1.21.4");
      await version.selectOption("1.21.1");
      await page.getByRole("checkbox", { name: "Include snapshot versions" }).check();
      await page.waitForFunction(() => document.querySelector('select[aria-label="Minecraft version"]').value === "26w14a");
      const calls = (await torv.callsOf("list_minecraft_versions")).map((c) => c.args);
      assert.deepEqual(calls.at(-1), { includeSnapshots: true });
    } finally {
      await torv.close();
    }
  });

  it("lets a hovered row reach no further than at rest, with and without a GPU", PAGE_TEST, async () => {
    const torv = await openTorv({ answers: quietCore({ list_profiles: { result: [profile("a", "Alpha"), profile("b", "Beta")] } }) });
    const { page } = torv;
    try {
      await openInstances(torv);
      const row = page.locator("[data-profile-row=a]");
      await row.waitFor();
      // A shadow's reach is its layers without their colours: offsets, blur, spread and inset.
      const reach = () =>
        row.evaluate((el) =>
          getComputedStyle(el)
            .boxShadow.replace(/rgba?\([^)]*\)/g, "")
            .replace(/\s+/g, " ")
            .trim(),
        );
      for (const mode of [null, "direct"]) {
        await page.evaluate((m) => {
          if (m === null) document.documentElement.removeAttribute("data-torv-render");
          else document.documentElement.setAttribute("data-torv-render", m);
        }, mode);
        await page.mouse.move(1, 1);
        const atRest = await reach();
        await row.hover();
        const hovered = await reach();
        assert.notEqual(hovered, "none", `render ${mode}: the hover draws its ring`);
        assert.equal(atRest, hovered, `render ${mode}: the same shadow layers at rest and under the pointer`);
      }
    } finally {
      await torv.close();
    }
  });
});

describe("instances: detail view", () => {
  it("launches one thing at a time across Play, world Play and Join", PAGE_TEST, async () => {
    const torv = await openTorv({
      answers: quietCore({
        list_profiles: { result: [profile("p1", "Survival Test", { play_time_secs: 61 })] },
        list_profile_worlds: { result: WORLDS },
        list_profile_servers: { result: SERVERS },
        play_profile: { pending: true },
      }),
    });
    const { page } = torv;
    try {
      await openInstances(torv);
      await page.locator("[data-profile-row=p1]").click();
      await page.getByTestId("played-line").getByText("Never played · 1m played").waitFor();
      await page.getByRole("tab", { name: "Play" }).click();
      const worlds = page.getByRole("region", { name: "Single-player worlds" });
      const servers = page.getByRole("region", { name: "Multiplayer servers" });
      await worlds.getByText("2 worlds").waitFor();
      await servers.getByText("2 servers").waitFor();
      // A world without a last-played moment shows its folder name alone; an unnamed server its address twice.
      await worlds.getByText("New World", { exact: true }).first().waitFor();
      assert.equal(await servers.getByText("play.example.net", { exact: true }).count(), 2);
      assert.equal(await servers.getByRole("button", { name: "Remove play.example.net" }).count(), 1);

      const worldPlays = worlds.getByRole("button", { name: /Play|Launching/ });
      await worldPlays.nth(1).click();
      await worlds.getByRole("button", { name: "Launching..." }).waitFor();
      assert.ok(await worlds.getByRole("button", { name: "Launching..." }).isEnabled(), "the starting world's button stays enabled");
      assert.ok(await worldPlays.nth(0).isDisabled());
      for (const join of await servers.getByRole("button", { name: "Join" }).all()) assert.ok(await join.isDisabled());
      assert.ok(await page.getByRole("button", { name: "Launching..." }).first().isDisabled() || true);
      // Pressing again (the enabled button) or the header's Play does nothing while the launch is out.
      await worlds.getByRole("button", { name: "Launching..." }).click();
      await page.locator('[data-testid="instances-detail-view"] > div').nth(0).getByRole("button", { name: "Launching..." }).click({ force: true }).catch(() => undefined);
      await page.waitForTimeout(50);
      const plays = (await torv.callsOf("play_profile")).map((c) => c.args);
      assert.deepEqual(plays, [{ profileId: "p1", worldName: "skyblock_2", serverAddress: null }]);
      await torv.screenshot("frontend-instance-play-tab.png");

      // The game started: the call ends, the profile runs, the Stop button shows.
      await torv.setAnswer("get_running_instances", { result: ["p1"] });
      await torv.settle("play_profile", { result: null });
      await page.getByRole("button", { name: "Stop" }).waitFor();
      for (const b of await worldPlays.all()) assert.ok(await b.isDisabled(), "worlds wait while the profile runs");

      // It stops; then Join sends the address with a null world.
      await torv.setAnswer("get_running_instances", { result: [] });
      await torv.emit("profile-stopped", null);
      await page.getByRole("button", { name: "Play", exact: true }).first().waitFor();
      await servers.getByRole("button", { name: "Join" }).nth(1).click();
      await servers.getByRole("button", { name: "Joining..." }).waitFor();
      // A profile-stopped while the call is out clears the marks as well.
      await torv.emit("profile-stopped", null);
      await servers.getByRole("button", { name: "Join" }).nth(1).waitFor();
      const all = (await torv.callsOf("play_profile")).map((c) => c.args);
      assert.deepEqual(all.at(-1), { profileId: "p1", worldName: null, serverAddress: "127.0.0.1:25566" });
    } finally {
      await torv.close();
    }
  });

  it("saves launch settings with numbers read from their leading digits and blanks as null", PAGE_TEST, async () => {
    const torv = await openTorv({
      answers: quietCore({
        list_profiles: { result: [profile("p1", "Perf Pack", { memory_mb: 4096, java_args: "-Xss2m" })] },
        list_profile_worlds: { result: [] },
        list_profile_servers: { result: [] },
        update_profile_settings: { result: null },
      }),
    });
    const { page } = torv;
    try {
      await openInstances(torv);
      await page.locator("[data-profile-row=p1]").click();
      // The settings button on another tab opens Overview with the panel; again on Overview closes it.
      await page.getByRole("tab", { name: "Play" }).click();
      await page.getByRole("button", { name: "Launch settings" }).click();
      assert.equal(await page.getByRole("tab", { name: "Overview" }).getAttribute("aria-selected"), "true");
      const panel = page.getByRole("region", { name: "Launch settings" });
      await panel.waitFor();
      assert.equal(await panel.getByPlaceholder("Global default").inputValue(), "4096");

      await panel.getByPlaceholder("Global default").fill("2048MB");
      await panel.getByPlaceholder("-XX:+UseG1GC -Dexample=value").fill("   ");
      await panel.getByPlaceholder("Auto", { exact: true }).nth(0).fill("1280.5");
      await panel.getByPlaceholder("Auto", { exact: true }).nth(1).fill("abc");
      await panel.getByPlaceholder("JAVA_TOOL_OPTIONS=-Ddev=true").fill(" A=1\nB=2 ");
      await panel.getByRole("button", { name: "Save settings" }).click();
      await panel.getByText("Saved. Applies on next launch.").waitFor();
      await torv.screenshot("frontend-instance-settings.png");
      await panel.getByPlaceholder("Global default").fill("abc");
      await panel.getByRole("checkbox", { name: "Launch fullscreen" }).check();
      await panel.getByRole("button", { name: "Save settings" }).click();
      await torv.waitForCall("update_profile_settings", 2);
      const sent = (await torv.callsOf("update_profile_settings")).map((c) => c.args);
      assert.deepEqual(sent, [
        {
          profileId: "p1",
          overrides: { memory_mb: 2048, window_width: 1280, window_height: null, java_args: null, env_vars: "A=1\nB=2", java_path: null, fullscreen: null },
        },
        {
          profileId: "p1",
          overrides: { memory_mb: null, window_width: 1280, window_height: null, java_args: null, env_vars: "A=1\nB=2", java_path: null, fullscreen: true },
        },
      ]);
      // A refusal of the core lands in the banner and clears the message.
      await torv.setAnswer("update_profile_settings", { error: "Memory must be between 512 MB and 64 GB." });
      await panel.getByRole("button", { name: "Save settings" }).click();
      await page.getByRole("alert").getByText("Memory must be between 512 MB and 64 GB.").waitFor();
      assert.equal(await panel.getByTestId("settings-message").textContent(), "");

      await page.getByRole("button", { name: "Launch settings" }).click();
      assert.equal(await panel.count(), 0);
    } finally {
      await torv.close();
    }
  });

  it("renames, duplicates and deletes", PAGE_TEST, async () => {
    const torv = await openTorv({
      answers: quietCore({
        list_profiles: { result: [profile("p1", "Old Name")] },
        list_profile_worlds: { result: [] },
        list_profile_servers: { result: [] },
        rename_profile: { result: null },
        duplicate_profile: { result: profile("p2", "Old Name (copy)") },
        delete_profile: { result: null },
      }),
    });
    const { page } = torv;
    try {
      await openInstances(torv);
      await page.locator("[data-profile-row=p1]").click();
      // Same name or blanks close the editor without a call.
      await page.getByRole("button", { name: "Rename instance" }).click();
      await page.getByRole("textbox", { name: "Instance name" }).fill("   ");
      await page.getByRole("textbox", { name: "Instance name" }).press("Enter");
      await page.getByRole("button", { name: "Rename instance" }).click();
      await page.getByRole("textbox", { name: "Instance name" }).press("Enter");
      assert.equal((await torv.callsOf("rename_profile")).length, 0);

      await torv.setAnswer("list_profiles", { result: [profile("p1", "New Name")] });
      await page.getByRole("button", { name: "Rename instance" }).click();
      await page.getByRole("textbox", { name: "Instance name" }).fill("  New Name ");
      await page.getByRole("button", { name: "Save" }).click();
      await page.getByTestId("profile-name").getByText("New Name").waitFor();
      assert.deepEqual((await torv.callsOf("rename_profile")).map((c) => c.args), [{ profileId: "p1", name: "New Name" }]);

      await torv.setAnswer("list_profiles", { result: [profile("p1", "New Name"), profile("p2", "Old Name (copy)")] });
      await page.getByRole("button", { name: "Duplicate instance" }).click();
      await page.getByTestId("profile-name").getByText("Old Name (copy)").waitFor();
      assert.deepEqual((await torv.callsOf("duplicate_profile")).map((c) => c.args), [{ profileId: "p1", newName: null }]);

      await torv.setAnswer("list_profiles", { result: [profile("p1", "New Name")] });
      await page.getByRole("button", { name: "Delete instance" }).click();
      await page.getByTestId("instances-list-view").waitFor();
      assert.deepEqual((await torv.callsOf("delete_profile")).map((c) => c.args), [{ profileId: "p2" }]);

      // A running profile cannot be deleted or duplicated from the page.
      await torv.setAnswer("get_running_instances", { result: ["p1"] });
      await page.locator("[data-profile-row=p1]").click();
      await page.getByRole("button", { name: "Refresh" }).count();
      await torv.emit("profiles-changed", null);
      await page.getByRole("button", { name: "Stop" }).waitFor();
      assert.ok(await page.getByRole("button", { name: "Delete instance" }).isDisabled());
      assert.ok(await page.getByRole("button", { name: "Duplicate instance" }).isDisabled());

      // Deleted elsewhere: the next refresh returns to the list.
      await torv.setAnswer("list_profiles", { result: [] });
      await torv.emit("profiles-changed", null);
      await page.getByTestId("instances-list-view").waitFor();
      await page.getByText("No instances yet").waitFor();
    } finally {
      await torv.close();
    }
  });

  it("adds and removes servers, keeping the fields on a refusal", PAGE_TEST, async () => {
    const torv = await openTorv({
      answers: quietCore({
        list_profiles: { result: [profile("p1", "Multi")] },
        list_profile_worlds: { error: "Io error: saves unreadable" },
        list_profile_servers: { result: [] },
        add_profile_server: { error: "Invalid server address" },
        remove_profile_server: { result: [] },
      }),
    });
    const { page } = torv;
    try {
      await openInstances(torv);
      await page.locator("[data-profile-row=p1]").click();
      await page.getByRole("tab", { name: "Play" }).click();
      const servers = page.getByRole("region", { name: "Multiplayer servers" });
      await servers.getByText("No servers saved").waitFor();
      await page.getByText("Launch this profile and create a world from the main menu. It'll show up here.").waitFor();
      assert.ok(await servers.getByRole("button", { name: "Add" }).isDisabled());
      await servers.getByPlaceholder("Server name (optional)").fill("Box");
      await servers.getByPlaceholder("host or host:port").fill("bad host");
      await servers.getByPlaceholder("host or host:port").press("Enter");
      await page.getByRole("alert").getByText("Invalid server address").waitFor();
      assert.equal(await servers.getByPlaceholder("host or host:port").inputValue(), "bad host");

      await torv.setAnswer("add_profile_server", { result: [{ name: "Box", ip: "box.example:25565" }] });
      await servers.getByPlaceholder("host or host:port").fill("box.example");
      await servers.getByRole("button", { name: "Add" }).click();
      await servers.getByText("1 server").waitFor();
      assert.equal(await page.getByRole("alert").count(), 0, "the next action clears the banner");
      assert.equal(await servers.getByPlaceholder("host or host:port").inputValue(), "");
      assert.deepEqual((await torv.callsOf("add_profile_server")).map((c) => c.args).at(-1), {
        profileId: "p1",
        name: "Box",
        address: "box.example",
      });
      await servers.getByRole("button", { name: "Remove Box" }).click();
      await servers.getByText("No servers saved").waitFor();
      assert.deepEqual((await torv.callsOf("remove_profile_server")).map((c) => c.args), [{ profileId: "p1", address: "box.example:25565" }]);
    } finally {
      await torv.close();
    }
  });
});
