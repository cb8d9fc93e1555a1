// A run that goes wrong is told where Play was pressed: the core's explanation of a failed start (with
// the failure's own text for the catch-all one), a game that dies at once, and the failed world push
// after a run, on an instance's page as on a Library card, each kept until the next Play.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { PAGE_TEST, openTorv } from "./harness.mjs";
import { profile, quietCore } from "./fixtures.mjs";

const UNKNOWN = {
  code: "unknown",
  title: "Something went wrong",
  explanation: "Torv couldn't start the game.",
  remediation: "Check the launch log for details.",
  remediation_url: null,
  raw: "MC version 1.21.1 not found",
};
const EXITED = {
  code: "minecraft_exited",
  title: "Minecraft closed with an error",
  explanation: "The game stopped unexpectedly.",
  remediation: "Look at the crash report.",
  remediation_url: null,
  raw: "Minecraft exited with exit code: 255",
};
const PUSH_FAILED = { world_id: "w1", phase: "error", bytes_done: 0, bytes_total: 0, message: "Platform error 500 Internal Server Error: down" };

/** Waits until `count` listeners hear `event` (the frame's own one for world sync included). */
const heardBy = (torv, event, count) =>
  torv.page.waitForFunction(([e, n]) => window.__TORV_FAKE__.listeners().filter((l) => l.event === e).length >= n, [event, count]);

/** The friendly block's texts in order (title, explanation, the failure's own text when shown, remediation). */
const blockTexts = (block) => block.evaluate((b) => [...b.querySelectorAll("div, p")].map((e) => e.textContent));

/** Opens the window with one profile "p1" whose Play waits; `runs()` answers the running-instances poll. */
const openOneProfile = (runs, extra = {}) =>
  openTorv({
    answers: quietCore({
      list_profiles: { result: [profile("p1", "Fabric Pack")] },
      list_profile_worlds: { result: [] },
      list_profile_servers: { result: [] },
      list_profile_mods: { result: [] },
      list_local_profile_mods: { result: [] },
      search_modrinth_mods: { result: [] },
      play_profile: { pending: true },
      get_running_instances: undefined,
      ...extra,
    }),
    onInvoke: (cmd) => (cmd === "get_running_instances" ? { result: runs() } : undefined),
  });

describe("an instance's page", () => {
  it("shows a failed start, a game that died and a failed push until the next Play", PAGE_TEST, async () => {
    let running = [];
    const torv = await openOneProfile(() => running);
    const { page } = torv;
    const header = page.getByTestId("instance-header");
    const block = page.getByTestId("launch-error");
    try {
      await page.locator('[data-rail-profile="p1"]').click();
      await header.waitFor();
      // Nothing launches or runs: a failure of some other run is not this profile's.
      await torv.emit("launch-error", EXITED);
      await page.waitForTimeout(150);
      assert.equal(await block.count(), 0);

      for (const [what, run] of [
        [
          "a start the core could only call unknown",
          async () => {
            await torv.emitWhenHeard("launch-error", UNKNOWN);
            await torv.settle("play_profile", { error: "Launch error: MC version 1.21.1 not found" });
            return ["Something went wrong", "Torv couldn't start the game.", "MC version 1.21.1 not found", "Check the launch log for details."];
          },
        ],
        [
          "a game that died at once",
          async () => {
            running = ["p1"];
            await torv.settle("play_profile", { result: null });
            await header.getByRole("button", { name: "Stop" }).waitFor();
            await torv.emitWhenHeard("launch-error", EXITED);
            running = [];
            await torv.emit("profile-stopped", { profile_id: "p1" });
            await header.getByRole("button", { name: "Play" }).waitFor();
            return ["Minecraft closed with an error", "The game stopped unexpectedly.", "Look at the crash report."];
          },
        ],
        [
          "a world push that failed after the run",
          async () => {
            running = ["p1"];
            await torv.settle("play_profile", { result: null });
            await header.getByRole("button", { name: "Stop" }).waitFor();
            await heardBy(torv, "world-sync-progress", 2);
            await torv.emit("world-sync-progress", PUSH_FAILED);
            running = [];
            await torv.emit("profile-stopped", { profile_id: "p1" });
            await header.getByRole("button", { name: "Play" }).waitFor();
            return [
              "Your world wasn't saved to the cloud",
              "Torv couldn't push this run's world to the cloud.",
              "Platform error 500 Internal Server Error: down",
              "The copy on this computer is unchanged and is pushed again after the next run.",
            ];
          },
        ],
      ]) {
        await header.getByRole("button", { name: "Play" }).click();
        await torv.waitForCall("play_profile", 1);
        await torv.page.waitForFunction(() => !document.querySelector('[data-testid="launch-error"]'));
        const expected = await run();
        await block.waitFor();
        assert.deepEqual(await blockTexts(block), expected, what);
        // The block takes the place of the raw error text: no banner says it again.
        assert.equal(await page.getByText("Launch error: MC version 1.21.1 not found").count(), 0, what);
        await torv.clearCalls();
      }
      await torv.screenshot("instance-run-failure.png");

      // Under the core's advice, the page says where this profile's logs are, and takes the player there.
      const logs = page.getByTestId("launch-error-logs");
      assert.equal(await logs.textContent(), 'This profile\'s logs are on the Logs page, under "Fabric Pack".');
      await logs.getByRole("button", { name: "Logs page", exact: true }).click();
      await page.locator('main[data-page="logs"]').waitFor();
      assert.equal(await header.count(), 0);
    } finally {
      await torv.close();
    }
  });
});

describe("an instance's failure after a page change", () => {
  it("is told on return when the game died while the page was away, and goes with the next Play", PAGE_TEST, async () => {
    let running = [];
    const torv = await openOneProfile(() => running, { list_instances: { result: [] } });
    const { page } = torv;
    const header = page.getByTestId("instance-header");
    const block = page.getByTestId("launch-error");
    const nav = (name) => page.locator("nav").getByRole("button", { name, exact: true }).click();
    try {
      await page.locator('[data-rail-profile="p1"]').click();
      await header.getByRole("button", { name: "Play" }).click();
      await torv.waitForCall("play_profile", 1);
      running = ["p1"];
      await torv.settle("play_profile", { result: null });
      await header.getByRole("button", { name: "Stop" }).waitFor();

      // Away on the Logs page, the game dies and its run ends.
      await nav("Logs");
      await header.waitFor({ state: "detached" });
      await torv.emitWhenHeard("launch-error", EXITED);
      running = [];
      await torv.emit("profile-stopped", { profile_id: "p1" });

      await page.locator('[data-rail-profile="p1"]').click();
      await header.getByRole("button", { name: "Play" }).waitFor();
      await block.waitFor();
      assert.deepEqual(await blockTexts(block), ["Minecraft closed with an error", "The game stopped unexpectedly.", "Look at the crash report."]);

      // Told once, it stays through another page change.
      await nav("Library");
      await header.waitFor({ state: "detached" });
      await page.locator('[data-rail-profile="p1"]').click();
      await block.waitFor();

      // The run's end was heard away from the page: a failure of some other run is not this profile's.
      await torv.clearCalls();
      await header.getByRole("button", { name: "Play" }).click();
      await torv.waitForCall("play_profile", 1);
      await block.waitFor({ state: "detached" });
      await torv.settle("play_profile", { result: null });
      await header.getByRole("button", { name: "Play" }).waitFor();
      await torv.emit("launch-error", EXITED);
      await page.waitForTimeout(150);
      assert.equal(await block.count(), 0);
    } finally {
      await torv.close();
    }
  });
});

describe("a Library card", () => {
  it("shows the catch-all failure's own text and the failed push of its run", PAGE_TEST, async () => {
    let running = [];
    const torv = await openTorv({
      answers: quietCore({
        get_quillory_account: { result: { id: "u1", email: "b@example.com", display_name: "Builder", logged_in: true } },
        get_mod_library: { result: [{ generation_id: "gen-a", mod_name: "Mod A", platform: "fabric", mod_side: null, game_version: "1.21.1", latest_version: 3 }] },
        list_iterations: { result: [] },
        resume_iteration_polls: { result: null },
        list_instances: { result: [{ id: "i1", name: "Mod A", generation_id: "gen-a" }] },
        play_mod: { pending: true },
        get_running_instances: undefined,
      }),
      onInvoke: (cmd) => (cmd === "get_running_instances" ? { result: running } : undefined),
    });
    const { page } = torv;
    const card = page.getByTestId("mod-card");
    const block = card.getByTestId("launch-error");
    try {
      await card.getByTestId("main-button").click();
      await torv.waitForCall("play_mod");
      await torv.emitWhenHeard("launch-error", UNKNOWN);
      await torv.settle("play_mod", { error: "Launch error: MC version 1.21.1 not found" });
      await block.waitFor();
      assert.deepEqual(await blockTexts(block), ["Something went wrong", "Torv couldn't start the game.", "MC version 1.21.1 not found", "Check the launch log for details."]);

      running = ["i1"];
      await card.getByTestId("main-button").click();
      await block.waitFor({ state: "detached" });
      await torv.settle("play_mod", { result: "i1" });
      await card.locator('[data-testid="main-button"][data-kind="stop"]').waitFor();
      // The run's end: its world push fails, then the run is over.
      await heardBy(torv, "world-sync-progress", 2);
      await torv.emit("world-sync-progress", PUSH_FAILED);
      running = [];
      await torv.emit("instance-stopped", { instance_id: "i1" });
      await card.locator('[data-testid="main-button"][data-kind="play"]').waitFor();
      assert.deepEqual(await blockTexts(block), [
        "Your world wasn't saved to the cloud",
        "Torv couldn't push this run's world to the cloud.",
        "Platform error 500 Internal Server Error: down",
        "The copy on this computer is unchanged and is pushed again after the next run.",
      ]);
    } finally {
      await torv.close();
    }
  });
});
