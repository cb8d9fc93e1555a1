// The Library page: the cards' main buttons and iteration blocks, a run with its launch log, the crash
// dialog, installing a fix into a running mod, and the promo card.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { PAGE_TEST, openTorv } from "./harness.mjs";
import { quietCore } from "./fixtures.mjs";

const SIGNED_IN = { result: { id: "u1", email: "b@example.com", display_name: "Builder", logged_in: true } };

function mod(generation_id, platform, mod_side, extra = {}) {
  return { generation_id, mod_name: "Mod " + generation_id, platform, mod_side, game_version: "1.21.1", latest_version: 3, ...extra };
}

function iteration(id, generation_id, status, extra = {}) {
  return { id, generation_id, status, expected_version: 4, error_message: null, ...extra };
}

function libraryCore(mods, iterations = [], overrides = {}) {
  return quietCore({
    get_quillory_account: SIGNED_IN,
    get_mod_library: { result: mods },
    list_iterations: { result: iterations },
    resume_iteration_polls: { result: null },
    ...overrides,
  });
}

const card = (page, gen) => page.locator(`[data-testid="mod-card"][data-generation="${gen}"]`);

describe("mod cards", () => {
  it("pick the main button, side label, server note and iteration block per mod", PAGE_TEST, async () => {
    const mods = [
      mod("null-side", "fabric", null),
      mod("paper-server", "paper", "SERVER"),
      mod("fabric-both", "fabric", "BOTH"),
      mod("spigot-client", "spigot", "CLIENT"),
      mod("ready-fix", "neoforge", "CLIENT"),
      mod("failed-fix", "fabric", "CLIENT"),
      mod("cooking", "forge-ish", "CLIENT"),
    ];
    const iterations = [
      iteration("it-r", "ready-fix", "ready", { expected_version: 7 }),
      // Newest first: the applied one is skipped, so the older failure is the current iteration.
      iteration("it-a", "failed-fix", "applied"),
      iteration("it-f", "failed-fix", "failed", { error_message: "Build broke" }),
      iteration("it-p", "cooking", "processing", { expected_version: 5 }),
    ];
    const torv = await openTorv({ answers: libraryCore(mods, iterations) });
    const { page } = torv;
    try {
      await card(page, "cooking").getByTestId("iteration-block").waitFor();
      const table = [
        // generation, button label, enabled, side label, server note
        ["null-side", "Play", true, null, false],
        ["paper-server", "Test Plugin", true, "Server-side", true],
        ["fabric-both", "Test Server Mod", true, "Client + Server", true],
        ["spigot-client", "Test Plugin", true, "Client-side", false],
        ["ready-fix", "Install Fix First", false, "Client-side", false],
        ["failed-fix", "Play", true, "Client-side", false],
        ["cooking", "Generating Fix...", false, "Client-side", false],
      ];
      for (const [gen, label, enabled, side, note] of table) {
        const c = card(page, gen);
        const button = c.getByTestId("main-button");
        assert.equal((await button.textContent()).trim(), label, gen);
        assert.equal(await button.isEnabled(), enabled, gen);
        assert.equal(await c.getByTestId("side-label").count(), side ? 1 : 0, gen);
        if (side) assert.equal(await c.getByTestId("side-label").textContent(), side, gen);
        assert.equal(await c.getByTestId("server-note").count(), note ? 1 : 0, gen);
      }
      const ready = card(page, "ready-fix").getByTestId("iteration-block");
      assert.match(await ready.textContent(), /v7 is ready to install/);
      assert.equal(await ready.getByRole("button", { name: "Install" }).count(), 1);
      const failed = card(page, "failed-fix").getByTestId("iteration-block");
      assert.equal(await failed.getAttribute("data-status"), "failed");
      assert.match(await failed.textContent(), /Couldn't generate a fix.*Build broke/);
      assert.match(await card(page, "cooking").getByTestId("iteration-block").textContent(), /cooking a fix for v5/);
      assert.equal(await card(page, "paper-server").getByTestId("platform-badge").textContent(), "Paper");
      assert.equal(await card(page, "cooking").getByTestId("platform-badge").textContent(), "forge-ish");
      await torv.screenshot("library-cards.png");

      // A status event for a listed iteration moves it on; one for an unlisted iteration changes nothing.
      await torv.emitWhenHeard("iteration-status", {
        generation_id: "cooking",
        iteration_id: "it-p",
        status: "ready",
        error_message: null,
        expected_version: 5,
      });
      await card(page, "cooking").locator('[data-testid="iteration-block"][data-status="ready"]').waitFor();
      await torv.emit("iteration-status", {
        generation_id: "null-side",
        iteration_id: "unknown",
        status: "ready",
        error_message: null,
        expected_version: 9,
      });
      assert.equal(await card(page, "null-side").getByTestId("iteration-block").count(), 0);
    } finally {
      await torv.close();
    }
  });

  it("plays a mod, keeps the newest 500 log lines and shows a friendly launch error", PAGE_TEST, async () => {
    const torv = await openTorv({
      answers: libraryCore([mod("gen-a", "fabric", null)], [], { play_mod: { pending: true } }),
    });
    const { page } = torv;
    try {
      const c = card(page, "gen-a");
      await c.getByTestId("main-button").click();
      const calls = await torv.waitForCall("play_mod");
      assert.deepEqual(calls[0].args, { generationId: "gen-a" });
      assert.equal((await c.getByTestId("main-button").textContent()).trim(), "Launching...");
      await torv.emitWhenHeard("launch-progress", { detail: "Downloading libraries" });
      await c.getByText("Downloading libraries").waitFor();
      await page.evaluate(() => {
        for (let i = 1; i <= 501; i++) window.__TORV_FAKE__.emit("launch-log", { line: "line " + i });
      });
      await c.getByTestId("launch-log-count").filter({ hasText: "500" }).waitFor();
      await c.getByTestId("launch-log-title").click();
      const lines = await c.getByTestId("launch-log-lines").locator("div").allTextContents();
      assert.equal(lines.length, 500);
      assert.match(lines[0], /^\d\d:\d\d:\d\d {2}line 2$/);
      assert.match(lines[499], /line 501$/);
      await torv.emit("launch-error", {
        title: "Java crashed",
        explanation: "The game stopped at start.",
        remediation: "Update your drivers.",
        remediation_url: "https://help.example/drivers",
      });
      await torv.settle("play_mod", { error: "Launch error: exit code: 1" });
      const block = c.getByTestId("launch-error");
      await block.waitFor();
      assert.match(await block.textContent(), /Java crashed.*The game stopped at start\..*Update your drivers\./);
      assert.equal(await c.getByTestId("card-error").count(), 0);
      await block.getByRole("button", { name: "Open link" }).click();
      const opened = await torv.waitForCall("plugin:shell|open");
      assert.deepEqual(opened[0].args, { path: "https://help.example/drivers" });
      assert.equal((await c.getByTestId("main-button").textContent()).trim(), "Play");
    } finally {
      await torv.close();
    }
  });
});

describe("crash dialog", () => {
  const crash = (extra = {}) => ({
    instance_id: "inst-1",
    generation_id: "gen-a",
    prior_version: 3,
    mod_side: "CLIENT",
    log_tail: "x".repeat(1536),
    ...extra,
  });

  it("holds one crash at a time and sends a blank note as null", PAGE_TEST, async () => {
    const torv = await openTorv({
      answers: libraryCore([mod("gen-a", "fabric", "CLIENT")], [], {
        request_iteration: { error: "Platform error: 503 Service Unavailable" },
      }),
    });
    const { page } = torv;
    try {
      await card(page, "gen-a").waitFor();
      await torv.emitWhenHeard("crash-detected", crash({ crash_summary: { exception: "java.lang.NullPointerException", description: "Ticking entity", mc_version: "1.21.1", timestamp: null } }));
      const dialog = page.getByTestId("crash-dialog");
      await dialog.waitFor();
      assert.match(await dialog.locator("h2").textContent(), /^Mod gen-a crashed$/);
      assert.match(await dialog.getByTestId("crash-exception").textContent(), /NullPointerException.*Ticking entity/);
      assert.equal(await dialog.getByTestId("crash-log-toggle").textContent(), "Captured log (2 KB)");
      // A second crash while the dialog is open is dropped.
      await torv.emit("crash-detected", crash({ generation_id: "other", log_tail: "" }));
      await dialog.getByPlaceholder(/right-clicked a chest/).fill("   ");
      await dialog.getByRole("button", { name: "Send to Buildloft" }).click();
      await dialog.getByRole("alert").filter({ hasText: "503 Service Unavailable" }).waitFor();
      const sent = await torv.callsOf("request_iteration");
      assert.equal(sent.length, 1);
      assert.equal(sent[0].args.args.generation_id, "gen-a");
      assert.equal(sent[0].args.args.user_note, null);
      assert.equal(sent[0].args.args.log_tail.length, 1536);
      assert.equal(sent[0].args.args.crash_summary.exception, "java.lang.NullPointerException");

      // "Not now" closes it; the next crash opens it again, without an exception box and summary.
      await dialog.getByRole("button", { name: "Not now" }).click();
      await dialog.waitFor({ state: "detached" });
      await torv.setAnswer("request_iteration", { result: { id: "it-new" } });
      await torv.emit("crash-detected", crash({ log_tail: "" }));
      await dialog.waitFor();
      assert.equal(await dialog.getByTestId("crash-exception").count(), 0);
      assert.equal(await dialog.getByTestId("crash-log-toggle").textContent(), "Captured log (0 KB)");
      await dialog.getByTestId("crash-log-toggle").click();
      assert.equal(await dialog.getByTestId("crash-log").textContent(), "(empty)");
      await dialog.getByPlaceholder(/right-clicked a chest/).fill("  clicked the wand  ");
      const listed = (await torv.callsOf("list_iterations")).length;
      await dialog.getByRole("button", { name: "Send to Buildloft" }).click();
      await dialog.waitFor({ state: "detached" });
      const second = (await torv.callsOf("request_iteration"))[1].args.args;
      assert.equal(second.user_note, "clicked the wand");
      assert.equal(second.crash_summary, null);
      await torv.waitForCall("list_iterations", listed + 1);
    } finally {
      await torv.close();
    }
  });
});

describe("installing a ready fix into a running mod", () => {
  it("applies the iteration only after the run has ended", PAGE_TEST, async () => {
    const torv = await openTorv({
      answers: libraryCore([mod("gen-a", "paper", "SERVER")], [iteration("it-1", "gen-a", "ready")], {
        get_running_instances: { result: ["inst-1"] },
        list_instances: { result: [{ id: "inst-1", name: "Mod gen-a", generation_id: "gen-a" }] },
        stop_instance: { result: null },
        apply_iteration: { result: null },
      }),
    });
    const { page } = torv;
    try {
      const c = card(page, "gen-a");
      const install = c.getByRole("button", { name: "Stop & install" });
      await install.waitFor();
      assert.equal((await c.getByTestId("main-button").textContent()).trim(), "Stop");
      await install.click();
      await torv.waitForCall("stop_instance");
      // The run is still registered: checks after the stop find it, so nothing is installed yet.
      const polls = (await torv.callsOf("get_running_instances")).length;
      await torv.emit("instance-stopped", null);
      await torv.waitForCall("get_running_instances", polls + 1);
      assert.equal((await torv.callsOf("apply_iteration")).length, 0);

      await torv.setAnswer("get_running_instances", { result: [] });
      await torv.emit("instance-stopped", null);
      const applied = await torv.waitForCall("apply_iteration");
      assert.deepEqual(applied[0].args, { args: { iteration_id: "it-1" } });
      const all = await torv.calls();
      const stopAt = all.findIndex((x) => x.cmd === "stop_instance");
      const applyAt = all.findIndex((x) => x.cmd === "apply_iteration");
      assert.ok(stopAt < applyAt);
      assert.equal(await c.getByTestId("card-error").count(), 0);
    } finally {
      await torv.close();
    }
  });
});

describe("promo card", () => {
  it("stays dismissed after a reload, and shows while signed out", PAGE_TEST, async () => {
    const torv = await openTorv({ answers: quietCore({ get_quillory_account: { result: null } }) });
    const { page } = torv;
    try {
      const promo = page.getByRole("region", { name: "Brambleflit promotion" });
      await promo.waitFor();
      assert.equal(await page.getByTestId("library-empty").getByText("No mods yet").count(), 1);
      assert.equal(await page.getByTestId("library-page").getByRole("button", { name: "Refresh" }).count(), 0);
      assert.equal((await torv.callsOf("get_mod_library")).length, 0);
      await promo.getByRole("button", { name: "Play now" }).click();
      const opened = await torv.waitForCall("plugin:shell|open");
      assert.match(opened[0].args.path, /^https:\/\//);
      await promo.getByRole("button", { name: "Dismiss Brambleflit promo" }).click();
      await promo.waitFor({ state: "detached" });
      await page.reload({ waitUntil: "load" });
      await page.getByTestId("library-page").waitFor();
      assert.equal(await page.getByRole("region", { name: "Brambleflit promotion" }).count(), 0);
    } finally {
      await torv.close();
    }
  });
});
