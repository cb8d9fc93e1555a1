// The fake bridge itself: later page tests rely on its answers, call log and events behaving like the
// shell's bridge, so they are checked here through the page.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { PAGE_TEST, openTorv } from "./harness.mjs";

describe("fake bridge", () => {
  let torv;
  const asked = [];
  before(async () => {
    torv = await openTorv({
      answers: {
        get_app_config: { result: { buildloft_url: "x", dev_mode: false, version: "9.9.9" } },
        list_profiles: { result: [{ id: "p1" }], delayMs: 20 },
        get_setting: { pending: true },
      },
      onInvoke: (cmd, args) => {
        asked.push([cmd, args]);
        if (cmd === "probe_from_node") return { result: true };
        return undefined;
      },
    });
  }, PAGE_TEST);
  after(async () => {
    await torv?.close();
  }, PAGE_TEST);

  const call = (cmd, args) =>
    torv.page.evaluate(
      ([c, a]) => window.__TORV__.invoke(c, a).then((r) => ({ ok: r }), (e) => ({ err: e })),
      [cmd, args],
    );

  it("logs the page's own calls as the shell receives them", PAGE_TEST, async () => {
    const calls = await torv.waitForCall("get_app_config");
    assert.deepEqual(calls[0].args, {});
  });

  it("answers from the table, from Node, or as an unknown command", PAGE_TEST, async () => {
    assert.deepEqual(await call("list_profiles", {}), { ok: [{ id: "p1" }] });
    assert.deepEqual(await call("probe_from_node", {}), { ok: true });
    assert.deepEqual(await call("nope", { a: 1 }), { err: "Command nope not found" });
    // The frame asks for its own commands meanwhile; only the test's two are looked at here.
    const mine = asked.filter(([cmd]) => cmd === "probe_from_node" || cmd === "nope");
    assert.deepEqual(mine, [["probe_from_node", {}], ["nope", { a: 1 }]]);
    await torv.setAnswer("nope", { error: "Error: scripted" });
    assert.deepEqual(await call("nope", {}), { err: "Error: scripted" });
  });

  it("holds a pending call until the test settles it", PAGE_TEST, async () => {
    const waiting = call("get_setting", { key: "k" });
    await torv.waitForCall("get_setting");
    assert.equal(await torv.settle("get_setting", { result: "v" }), true);
    assert.deepEqual(await waiting, { ok: "v" });
    assert.equal(await torv.settle("get_setting", { result: "again" }), false);
  });

  // An event no part of the frame listens to, so the counts are the test's own.
  it("delivers emitted events to listeners and logs listen and unlisten", PAGE_TEST, async () => {
    await torv.clearCalls();
    await torv.page.evaluate(async () => {
      window.__seen = [];
      window.__id = await window.__TORV__.listen("test-probe", (m) => window.__seen.push(m));
    });
    assert.equal(await torv.emit("test-probe", { n: 1 }), 1);
    assert.equal(await torv.emit("launch-log", { line: "x" }), 0);
    const seen = await torv.page.evaluate(() => window.__seen);
    assert.equal(seen.length, 1);
    assert.equal(seen[0].event, "test-probe");
    assert.deepEqual(seen[0].payload, { n: 1 });
    assert.equal(typeof seen[0].id, "number");
    await torv.page.evaluate(() => window.__TORV__.unlisten("test-probe", window.__id));
    assert.equal(await torv.emit("test-probe", { n: 2 }), 0);
    const id = await torv.page.evaluate(() => window.__id);
    assert.deepEqual(
      (await torv.calls()).filter((c) => c.args?.event === "test-probe").map((c) => [c.cmd, c.args]),
      [
        ["plugin:event|listen", { event: "test-probe", target: { kind: "Any" }, handler: id }],
        ["plugin:event|unlisten", { event: "test-probe", eventId: id }],
      ],
    );
    assert.deepEqual((await torv.listeners()).filter((l) => l.event === "test-probe"), []);
  });
});
