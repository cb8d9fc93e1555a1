// The instance Content tab: the joined mod list, the catalogue search schedule and its stale answers,
// installs, files from disk, updates and install progress.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { PAGE_TEST, openTorv } from "./harness.mjs";
import { profile, quietCore } from "./fixtures.mjs";

const hit = (id, title, extra = {}) => ({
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
  ...extra,
});
const remoteMod = (id, name, extra = {}) => ({
  project_id: id,
  name,
  version_number: "1.0.0",
  file_name: `${id}-1.0.0.jar`,
  icon_url: null,
  enabled: true,
  ...extra,
});
const localMod = (name, size, extra = {}) => ({
  id: `local-${name}`,
  name,
  file_name: `${name}.jar`,
  file_size: size,
  enabled: true,
  source: "local",
  ...extra,
});

/** A core with one open profile and mod lists the test may change with `mods.remote` / `mods.local`. */
function modCore(profiles, mods, extra = {}) {
  return {
    answers: quietCore({
      list_profiles: { result: profiles },
      list_profile_worlds: { result: [] },
      list_profile_servers: { result: [] },
      ...extra,
    }),
    onInvoke: (cmd) => {
      if (cmd === "list_profile_mods") return { result: mods.remote };
      if (cmd === "list_local_profile_mods") return { result: mods.local };
      return undefined;
    },
  };
}

async function openContent(torv, id) {
  const { page } = torv;
  await page.locator("nav").getByRole("button", { name: "Instances" }).click();
  await page.locator(`[data-profile-row=${id}]`).click();
  await page.getByRole("tab", { name: /^Content/ }).click();
  return page.getByTestId("content-tab");
}

/** Gives a dropped answer the time it would need to be drawn, were it (wrongly) applied. */
const settleTime = (tab) => tab.page().waitForTimeout(150);

const searchQueries = async (torv) => (await torv.callsOf("search_modrinth_mods")).map((c) => c.args.query);

describe("content tab: search", () => {
  it("never shows an answer for an older search or for another version of the profile", PAGE_TEST, async () => {
    const p1 = profile("p1", "Fabric Pack");
    const mods = { remote: [], local: [] };
    const torv = await openTorv(modCore([p1], mods, { search_modrinth_mods: { pending: true } }));
    try {
      const tab = await openContent(torv, "p1");
      await tab.getByRole("tab", { name: /Browse Modrinth/ }).click();
      await tab.getByRole("list", { name: "Loading mods" }).waitFor();
      await tab.getByRole("textbox", { name: "Search Modrinth mods" }).fill("sodium");
      await torv.waitForCall("search_modrinth_mods", 2);
      // The popular search answers after the typed one started: it is dropped.
      await torv.settle("search_modrinth_mods", { result: [hit("old", "Popular Old")] });
      await settleTime(tab);
      assert.equal(await tab.getByText("Popular Old").count(), 0);
      await torv.settle("search_modrinth_mods", { result: [hit("sod", "Sodium")] });
      await tab.getByText("Sodium", { exact: true }).waitFor();
      assert.equal(await tab.getByText("Popular Old").count(), 0);
      await torv.screenshot("frontend-content-browse.png");

      // The profile moves to another game version while a search is out: its answer is never shown.
      await tab.getByRole("textbox", { name: "Search Modrinth mods" }).press("Enter");
      await torv.waitForCall("search_modrinth_mods", 3);
      await torv.setAnswer("list_profiles", { result: [{ ...p1, mc_version: "1.20.1" }] });
      await torv.emit("profiles-changed", null);
      await torv.waitForCall("search_modrinth_mods", 4);
      const last = (await torv.callsOf("search_modrinth_mods")).at(-1).args;
      assert.deepEqual(last, { query: "", mcVersion: "1.20.1", loader: "fabric", limit: 24 });
      await torv.settle("search_modrinth_mods", { result: [hit("stale", "Stale For 1.21")] });
      await settleTime(tab);
      assert.equal(await tab.getByText("Stale For 1.21").count(), 0);
      await torv.settle("search_modrinth_mods", { result: [hit("fresh", "Fresh For 1.20")] });
      await tab.getByText("Fresh For 1.20", { exact: true }).waitFor();
      assert.equal(await tab.getByText("Stale For 1.21").count(), 0);
      assert.equal(await tab.getByText("Sodium", { exact: true }).count(), 0);
    } finally {
      await torv.close();
    }
  });

  it("runs only the popular search when a typed word is cleared within the delay", PAGE_TEST, async () => {
    const mods = { remote: [], local: [] };
    const torv = await openTorv({
      ...modCore([profile("p1", "Fabric Pack")], mods, { search_modrinth_mods: { result: [hit("a", "Alpha")] } }),
      clock: true,
    });
    const { page } = torv;
    try {
      const tab = await openContent(torv, "p1");
      await tab.getByRole("tab", { name: /Browse Modrinth/ }).click();
      await tab.getByText("Alpha", { exact: true }).waitFor();
      const field = tab.getByRole("textbox", { name: "Search Modrinth mods" });
      await field.fill("sodium");
      await page.clock.runFor(100);
      await field.fill("");
      await torv.waitForCall("search_modrinth_mods", 2);
      await page.clock.runFor(1000);
      assert.deepEqual(await searchQueries(torv), ["", ""]);
      await field.fill("lithium");
      await page.clock.runFor(249);
      assert.deepEqual(await searchQueries(torv), ["", ""]);
      await page.clock.runFor(2);
      await torv.waitForCall("search_modrinth_mods", 3);
      assert.deepEqual(await searchQueries(torv), ["", "", "lithium"]);
    } finally {
      await torv.close();
    }
  });

  it("offers nothing to browse or add for a vanilla profile, yet counts its local JARs", PAGE_TEST, async () => {
    const mods = { remote: [], local: [localMod("OldJar", 1536)] };
    const torv = await openTorv(modCore([profile("v1", "Plain", { loader: "vanilla", loader_version: null })], mods));
    const { page } = torv;
    try {
      const tab = await openContent(torv, "v1");
      await tab.getByText("Mod installs require a mod loader").waitFor();
      assert.ok(await tab.getByRole("tab", { name: /Browse Modrinth/ }).isDisabled());
      assert.equal(await tab.getByRole("button", { name: "Add from file" }).count(), 0);
      assert.equal(await page.getByTestId("content-count").textContent(), "1");
      assert.equal(await tab.getByTestId("installed-count").textContent(), "1");
      assert.equal((await torv.callsOf("search_modrinth_mods")).length, 0);
    } finally {
      await torv.close();
    }
  });
});

describe("content tab: details", () => {
  it("opens a hit's details, falls back to the package icon, and closes on Escape only from outside the card", PAGE_TEST, async () => {
    const mods = { remote: [], local: [] };
    const iris = hit("iris", "Iris", { icon_url: "https://cdn.example/iris.png", categories: ["a", "b", "c", "d", "e", "f", "g"], latest_version: null, description: "", client_side: "required", server_side: "unsupported" });
    const torv = await openTorv(modCore([profile("p1", "Fabric Pack")], mods, { search_modrinth_mods: { result: [iris] } }));
    const { page } = torv;
    try {
      const tab = await openContent(torv, "p1");
      await tab.getByRole("tab", { name: /Browse Modrinth/ }).click();
      await tab.getByRole("button", { name: "View details for Iris" }).last().click();
      const dialog = page.getByRole("dialog", { name: "Iris" });
      await dialog.waitFor();
      // The outside picture cannot load here: the package icon stands in for it.
      await dialog.locator("[data-mod-icon=package]").waitFor();
      const text = await dialog.textContent();
      for (const part of ["Unknown", "No description provided.", "Required", "Unsupported", "1.2K", "by someone"]) assert.ok(text.includes(part), part);
      await dialog.getByText("No description provided.").click();
      assert.ok(await dialog.isVisible(), "a click inside the card keeps it open");
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    } finally {
      await torv.close();
    }
  });
});

describe("content tab: mod actions", () => {
  it("installs with two required dependencies and tells about them, with none says nothing, and names a missing one", PAGE_TEST, async () => {
    const mods = { remote: [], local: [] };
    const menu = remoteMod("menu", "Mod Menu");
    const zoom = remoteMod("zoom", "Zoomer");
    const sodium = remoteMod("sodium", "Sodium");
    const torv = await openTorv(
      modCore([profile("p1", "Fabric Pack")], mods, {
        search_modrinth_mods: { result: [hit("menu", "Mod Menu"), hit("zoom", "Zoomer"), hit("sodium", "Sodium")] },
      }),
    );
    try {
      const tab = await openContent(torv, "p1");
      await tab.getByRole("tab", { name: /Browse Modrinth/ }).click();
      const missingLib = { project_id: "lib", name: "Sodium Lib", error: "Download error: HTTP 503 Service Unavailable" };
      for (const [installed, deps, failed, notice, error] of [
        [menu, ["Fabric API", "Cloth Config"], [], "Installed Mod Menu + 2 required dependencies (Fabric API, Cloth Config)", null],
        [zoom, [], [], null, null],
        [sodium, [], [missingLib], null, "Installed Sodium, but its required dependency Sodium Lib could not be installed"],
      ]) {
        await torv.setAnswer("install_modrinth_mod", {
          result: { installed, dependency_names: deps, failed_dependencies: failed },
        });
        mods.remote = [...mods.remote, installed];
        await tab.getByRole("button", { name: `Install ${installed.name}` }).click();
        await tab.getByRole("button", { name: `${installed.name} installed` }).waitFor();
        const status = tab.getByRole("status");
        if (notice === null) assert.equal(await status.count(), 0);
        else assert.equal(await status.textContent(), notice);
        const alert = tab.getByRole("alert");
        if (error === null) assert.equal(await alert.count(), 0);
        else assert.equal(await alert.textContent(), error);
      }
      assert.deepEqual((await torv.callsOf("install_modrinth_mod")).map((c) => c.args), [
        { profileId: "p1", projectId: "menu" },
        { profileId: "p1", projectId: "zoom" },
        { profileId: "p1", projectId: "sodium" },
      ]);
    } finally {
      await torv.close();
    }
  });

  it("adds JARs from disk: four, one, and a cancelled dialog", PAGE_TEST, async () => {
    const mods = { remote: [], local: [] };
    const four = ["A", "B", "C", "D"].map((n) => localMod(n, 2048));
    const torv = await openTorv(modCore([profile("p1", "Fabric Pack")], mods, { search_modrinth_mods: { result: [] } }));
    const { page } = torv;
    try {
      const tab = await openContent(torv, "p1");
      const cases = [
        { chosen: four.map((m) => `/home/me/${m.file_name}`), added: four, notice: "Added 4 mods from disk" },
        { chosen: "/home/me/E.jar", added: [localMod("E", 10)], notice: "Added 1 mod from disk: E" },
        { chosen: null, added: null, notice: null },
      ];
      for (const c of cases) {
        await torv.setAnswer("plugin:dialog|open", { result: c.chosen });
        await torv.setAnswer("import_local_profile_mods", { result: c.added });
        await torv.clearCalls();
        if (c.added) mods.local = [...mods.local, ...c.added];
        await tab.getByRole("button", { name: "Add from file" }).click();
        await torv.waitForCall("plugin:dialog|open");
        await tab.getByRole("button", { name: "Add from file" }).waitFor();
        const dialog = (await torv.callsOf("plugin:dialog|open"))[0].args.options;
        assert.deepEqual(dialog, {
          title: "Add mods to Fabric Pack",
          directory: false,
          multiple: true,
          filters: [{ name: "Minecraft mod JARs", extensions: ["jar"] }],
        });
        const imports = (await torv.callsOf("import_local_profile_mods")).map((x) => x.args.sourcePaths);
        if (c.notice === null) {
          assert.deepEqual(imports, []);
          assert.equal(await tab.getByRole("status").count(), 0);
        } else {
          assert.deepEqual(imports, [Array.isArray(c.chosen) ? c.chosen : [c.chosen]]);
          await tab.getByRole("status").getByText(c.notice, { exact: true }).waitFor();
        }
      }
      assert.equal(await page.getByTestId("content-count").textContent(), "5");
    } finally {
      await torv.close();
    }
  });

  it("updates all with a partial failure, and a removed last update brings back Check updates", PAGE_TEST, async () => {
    const mods = {
      remote: [remoteMod("a", "Alpha"), remoteMod("b", "Beta"), remoteMod("c", "Gamma")],
      local: [localMod("Tiny", 3_145_728)],
    };
    const updates = [
      { project_id: "a", latest_version_number: "2.0.0" },
      { project_id: "b", latest_version_number: "2.1.0" },
    ];
    const torv = await openTorv(
      modCore([profile("p1", "Fabric Pack")], mods, {
        search_modrinth_mods: { result: [] },
        check_profile_mod_updates: { result: updates },
        update_all_profile_mods: { result: { updated: [{}, {}], failed: ["Gamma: no compatible version"] } },
        remove_profile_mod: { result: null },
      }),
    );
    try {
      const tab = await openContent(torv, "p1");
      await tab.getByText("Local file · 3.0 MB").waitFor();
      await tab.getByRole("button", { name: "Check updates" }).click();
      await tab.getByRole("button", { name: "Update all (2)" }).waitFor();
      await tab.getByRole("button", { name: "Update Alpha to 2.0.0" }).waitFor();
      await torv.screenshot("frontend-content-installed.png");

      // Removing a mod with a known update lowers the count; removing the last one brings the check back.
      mods.remote = mods.remote.filter((m) => m.project_id !== "a");
      await tab.getByRole("button", { name: "Remove Alpha" }).click();
      await tab.getByRole("button", { name: "Update all (1)" }).waitFor();
      mods.remote = mods.remote.filter((m) => m.project_id !== "b");
      await tab.getByRole("button", { name: "Remove Beta" }).click();
      await tab.getByRole("button", { name: "Check updates" }).waitFor();
      assert.deepEqual((await torv.callsOf("remove_profile_mod")).map((c) => c.args.projectId), ["a", "b"]);

      await tab.getByRole("button", { name: "Check updates" }).click();
      await tab.getByRole("button", { name: "Update all (2)" }).click();
      await tab.getByRole("status").getByText("Updated 2 mods · 1 failed", { exact: true }).waitFor();
      await tab.getByRole("button", { name: "Check updates" }).waitFor();
    } finally {
      await torv.close();
    }
  });

  it("shows install progress for the open profile only, until it is done", PAGE_TEST, async () => {
    const mods = { remote: [], local: [] };
    const torv = await openTorv(modCore([profile("p1", "Fabric Pack")], mods, { search_modrinth_mods: { result: [] } }));
    const progress = (profileId, stage, extra = {}) => ({
      profile_id: profileId,
      project_id: "x",
      name: "Sodium",
      stage,
      bytes_done: 1536,
      bytes_total: 3_145_728,
      ...extra,
    });
    try {
      const tab = await openContent(torv, "p1");
      await torv.emitWhenHeard("mod-install-progress", progress("other", "downloading"));
      await torv.emit("mod-install-progress", progress("p1", "resolving"));
      await tab.getByText("Finding the right version...").waitFor();
      await torv.emit("mod-install-progress", progress("other", "downloading"));
      await tab.getByText("Finding the right version...").waitFor({ state: "detached" });
      assert.equal(await tab.getByTestId("mod-progress").count(), 0);
      await torv.emit("mod-install-progress", progress("p1", "downloading"));
      await tab.getByText("2 KB / 3.0 MB").waitFor();
      await tab.getByText("Downloading Sodium...").waitFor();
      await torv.emit("mod-install-progress", progress("p1", "done"));
      await tab.getByTestId("mod-progress").waitFor({ state: "detached" });
    } finally {
      await torv.close();
    }
  });
});
