import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { invoke, listen, listenWhile, openDialog, openInBrowser } from "../../src/lib/ipc";
import { BRIDGE_MISSING } from "../../src/lib/bridge";
import { RecordingBridge } from "./recording-bridge";

let bridge: RecordingBridge;
beforeEach(() => {
  bridge = new RecordingBridge().install();
});
afterEach(() => {
  globalThis.__TORV__ = undefined;
});

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("invoke", () => {
  it("sends an empty record by default", async () => {
    await invoke("get_app_config");
    expect(bridge.calls).toStrictEqual([{ cmd: "get_app_config", args: {} }]);
  });

  it("fails with a text outside the shell", async () => {
    globalThis.__TORV__ = undefined;
    await expect(invoke("list_profiles")).rejects.toBe(BRIDGE_MISSING);
    await expect(listen("profiles-changed", () => undefined)).rejects.toBe(BRIDGE_MISSING);
  });

  it("turns a bridge that throws into a rejected text", async () => {
    bridge.invoke = () => {
      throw new Error("boom");
    };
    await expect(invoke("x")).rejects.toBe("Error: boom");
  });
});

describe("shell operations", () => {
  it("openDialog sends one read-only options member", async () => {
    bridge.answers.set("plugin:dialog|open", { result: ["/a.jar", "/b.jar"] });
    const options = {
      title: "Add mods to Survival",
      directory: false,
      multiple: true,
      filters: [{ name: "Minecraft mod JARs", extensions: ["jar"] }],
    };
    await expect(openDialog(options)).resolves.toEqual(["/a.jar", "/b.jar"]);
    const sent = bridge.calls[0];
    expect(sent.cmd).toBe("plugin:dialog|open");
    expect(Object.keys(sent.args)).toEqual(["options"]);
    expect(sent.args.options).toStrictEqual(options);
    expect(Object.isFrozen(sent.args.options)).toBe(true);
  });

  it("openDialog answers null when cancelled", async () => {
    bridge.answers.set("plugin:dialog|open", { result: null });
    await expect(openDialog({ directory: true, multiple: false, title: "Choose a directory for Ozzle" })).resolves.toBeNull();
  });

  it("openInBrowser sends the path and no `with`", async () => {
    await openInBrowser("https://example.org/mod/1");
    expect(bridge.calls).toStrictEqual([{ cmd: "plugin:shell|open", args: { path: "https://example.org/mod/1" } }]);
  });

  it("passes the shell's refusal through", async () => {
    bridge.answers.set("plugin:shell|open", { error: "Command plugin:shell|open not allowed by ACL" });
    await expect(openInBrowser("file:///etc/passwd")).rejects.toBe("Command plugin:shell|open not allowed by ACL");
  });
});

describe("listen", () => {
  it("delivers payloads and removes the listener once", async () => {
    const seen: unknown[] = [];
    const unlisten = await listen<{ step: string }>("launch-progress", (m) => seen.push(m.payload));
    bridge.emit("launch-progress", { step: "download" });
    bridge.emit("launch-log", { line: "other event" });
    expect(seen).toEqual([{ step: "download" }]);
    await unlisten();
    await unlisten();
    expect(bridge.unlistened).toEqual([{ event: "launch-progress", id: 1 }]);
    bridge.emit("launch-progress", { step: "late" });
    expect(seen).toHaveLength(1);
  });
});

describe("listenWhile", () => {
  it("removes a registration that completes after the owner went away", async () => {
    let open!: () => void;
    bridge.listenGate = new Promise((r) => (open = r));
    const seen: unknown[] = [];
    const dispose = listenWhile("instance-stopped", (p) => seen.push(p));
    dispose();
    // An event delivered before the registration answers must not reach a gone owner either.
    bridge.emit("instance-stopped", "early");
    open();
    await flush();
    expect(bridge.unlistened).toEqual([{ event: "instance-stopped", id: 1 }]);
    expect(bridge.handlers.size).toBe(0);
    expect(seen).toEqual([]);
  });

  it("delivers while mounted and stops at dispose", async () => {
    const seen: unknown[] = [];
    const dispose = listenWhile<number>("update-progress", (p) => seen.push(p));
    await flush();
    bridge.emit("update-progress", 42);
    dispose();
    dispose();
    await flush();
    bridge.emit("update-progress", 43);
    expect(seen).toEqual([42]);
    expect(bridge.unlistened).toHaveLength(1);
  });

  it("leaves the owner without the event when registration fails", async () => {
    bridge.listen = () => Promise.reject("Command plugin:event|listen not allowed by ACL");
    const dispose = listenWhile("profiles-changed", () => undefined);
    await flush();
    expect(() => dispose()).not.toThrow();
    expect(bridge.unlistened).toEqual([]);
  });
});
