// The shared stores and the settings writer, against a recording bridge.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RecordingBridge } from "./recording-bridge";
import { useAccounts, isSignedIn } from "../../src/stores/accounts";
import { useSync } from "../../src/stores/sync";
import { useModLibrary } from "../../src/features/library/store";
import { useProfiles } from "../../src/features/instances/store";
import {
  createSettingWriter,
  dataDirectoryText,
  readAnalytics,
  readChannel,
  readDownloads,
  readMemory,
} from "../../src/features/settings/settingsRules";

let bridge: RecordingBridge;
const initialAccounts = useAccounts.getState();
const initialSync = useSync.getState();
const initialLibrary = useModLibrary.getState();
const initialProfiles = useProfiles.getState();

beforeEach(() => {
  bridge = new RecordingBridge().install();
  useAccounts.setState(initialAccounts, true);
  useSync.setState(initialSync, true);
  useModLibrary.setState(initialLibrary, true);
  useProfiles.setState(initialProfiles, true);
});
afterEach(() => {
  globalThis.__TORV__ = undefined;
  vi.restoreAllMocks();
});

const steve = { uuid: "u1", username: "Steve", is_active: true, is_offline: true };

describe("accounts store", () => {
  it("loads the three answers together", async () => {
    bridge.answers.set("get_quillory_account", { result: { id: "q", email: "", display_name: "Q", logged_in: true } });
    bridge.answers.set("get_minecraft_accounts", { result: [steve] });
    bridge.answers.set("is_dev_mode", { result: true });
    await useAccounts.getState().loadAccounts();
    const s = useAccounts.getState();
    expect(s.minecraftAccounts).toEqual([steve]);
    expect(s.devMode).toBe(true);
    expect(isSignedIn(s.quillory)).toBe(true);
  });

  it("keeps its state and writes the console when a load fails", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
    useAccounts.setState({ minecraftAccounts: [steve] });
    bridge.answers.set("get_minecraft_accounts", { error: "Database error: locked" });
    await useAccounts.getState().loadAccounts();
    expect(useAccounts.getState().minecraftAccounts).toEqual([steve]);
    expect(log).toHaveBeenCalledWith("Failed to load accounts:", "Database error: locked");
  });

  it("adds an offline account, reloads the list and passes a refusal on", async () => {
    bridge.answers.set("add_offline_minecraft_account", { result: steve });
    bridge.answers.set("get_minecraft_accounts", { result: [steve] });
    await useAccounts.getState().addOfflineAccount("Steve");
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["add_offline_minecraft_account", "get_minecraft_accounts"]);
    expect(useAccounts.getState()).toMatchObject({ minecraftAccounts: [steve], mcLoading: false, error: null });

    bridge.answers.set("add_offline_minecraft_account", { error: "Username must be 3-16 characters" });
    await expect(useAccounts.getState().addOfflineAccount("ab")).rejects.toBe("Username must be 3-16 characters");
    expect(useAccounts.getState()).toMatchObject({ mcLoading: false, error: "Username must be 3-16 characters" });
  });

  it("records failures of sign-in, sign-out, switching and removal in error", async () => {
    bridge.answers.set("login_quillory", { error: "Login timed out (5 minutes)" });
    await useAccounts.getState().login();
    expect(useAccounts.getState()).toMatchObject({ loading: false, error: "Login timed out (5 minutes)" });
    useAccounts.getState().clearError();
    expect(useAccounts.getState().error).toBeNull();

    bridge.answers.set("login_minecraft", { error: "Login was declined" });
    await useAccounts.getState().addMinecraftAccount();
    expect(useAccounts.getState()).toMatchObject({ mcLoading: false, error: "Login was declined" });

    useAccounts.setState({ quillory: { id: "q", email: "", display_name: "", logged_in: true } });
    bridge.answers.set("logout_quillory", { error: "nope" });
    await useAccounts.getState().logout();
    expect(useAccounts.getState().quillory).not.toBeNull();
    bridge.answers.set("logout_quillory", { result: null });
    await useAccounts.getState().logout();
    expect(useAccounts.getState().quillory).toBeNull();

    bridge.answers.set("remove_minecraft_account", { error: "Account not found" });
    await useAccounts.getState().deleteMinecraftAccount("u9");
    expect(useAccounts.getState().error).toBe("Account not found");
  });

  it("is signed in only when the account says logged_in", () => {
    expect(isSignedIn(null)).toBe(false);
    expect(isSignedIn({ id: "q", email: "", display_name: "", logged_in: false })).toBe(false);
  });
});

describe("sync store", () => {
  it("tracks transfers until complete or error", () => {
    const s = useSync.getState();
    s.applyProgress({ world_id: "w1", phase: "uploading" });
    s.applyProgress({ world_id: "w2", phase: "downloading" });
    s.applyProgress({ world_id: "w1", phase: "complete" });
    s.applyProgress({ world_id: "w2", phase: "error" });
    s.applyProgress({ world_id: "w3", phase: "zipping" });
    expect(Object.keys(useSync.getState().inFlight)).toEqual(["w3"]);
  });

  it("queues conflicts, a newer one for the same world replacing the old at the end", () => {
    const s = useSync.getState();
    const c = (id: string, label: string) => ({ world_id: id, display_name: id, holder: { device_label: label } });
    s.pushConflict(c("a", "one"));
    s.pushConflict(c("b", "two"));
    s.pushConflict(c("a", "three"));
    const list = useSync.getState().conflicts;
    expect(list.map((x) => [x.world_id, x.holder.device_label])).toEqual([
      ["b", "two"],
      ["a", "three"],
    ]);
    expect(typeof list[0].received_at).toBe("number");
    s.clearConflict("b");
    expect(useSync.getState().conflicts.map((x) => x.world_id)).toEqual(["a"]);
  });
});

describe("mod library store", () => {
  it("keeps the mods when a fetch fails and stamps a successful one", async () => {
    const mod = { generation_id: "g", mod_name: "M", platform: "fabric", mod_side: null, game_version: "1.21.1", latest_version: 2 };
    bridge.answers.set("get_mod_library", { result: [mod] });
    await useModLibrary.getState().fetchMods();
    expect(useModLibrary.getState()).toMatchObject({ mods: [mod], loading: false, error: null });
    expect(useModLibrary.getState().lastFetched).not.toBeNull();

    bridge.answers.set("get_mod_library", { error: "Command get_mod_library not found" });
    await useModLibrary.getState().fetchMods();
    expect(useModLibrary.getState()).toMatchObject({ mods: [mod], loading: false, error: "Command get_mod_library not found" });
  });
});

describe("settings rules", () => {
  it.each([
    [null, 4096],
    ["", 4096],
    ["8192", 8192],
  ])("memory %j shows %j", (v, n) => expect(readMemory(v)).toBe(n));

  it.each([
    [null, 16],
    ["64", 32],
    ["1", 1],
    ["abc", 16],
    ["0", 16],
    ["8", 8],
  ])("downloads %j shows %j", (v, n) => expect(readDownloads(v)).toBe(n));

  it("turns usage data off only for 0 and picks staging only by name", () => {
    expect([readAnalytics("0"), readAnalytics("false"), readAnalytics(null), readAnalytics("1")]).toEqual([false, true, true, true]);
    expect([readChannel("staging"), readChannel("Staging"), readChannel(null)]).toEqual(["staging", "stable", "stable"]);
  });

  it("names the data directory of the platform", () => {
    expect(dataDirectoryText("Linux x86_64")).toBe("~/.local/share/Torv");
    expect(dataDirectoryText("MacIntel")).toBe("~/Library/Application Support/Torv");
    expect(dataDirectoryText("Win32")).toBe("%APPDATA%\\Torv");
  });

  it("writes every value of a key in order, one write at a time", async () => {
    const started: string[] = [];
    const finish: (() => void)[] = [];
    let outstanding = 0;
    let most = 0;
    const write = (key: string, value: string) => {
      started.push(`${key}=${value}`);
      outstanding++;
      most = Math.max(most, outstanding);
      return new Promise<void>((ok, fail) => {
        finish.push(() => {
          outstanding--;
          if (value === "5120") fail("Database error: locked");
          else ok();
        });
      });
    };
    const writer = createSettingWriter(write);
    const done = [writer("m", "4608"), writer("m", "5120"), writer("m", "5632"), writer("d", "8")];
    await Promise.resolve();
    await Promise.resolve();
    // The other key does not wait for this one.
    expect(started).toEqual(["m=4608", "d=8"]);
    while (finish.length) {
      finish.shift()!();
      for (let i = 0; i < 5; i++) await Promise.resolve();
    }
    await Promise.all(done);
    expect(started).toEqual(["m=4608", "d=8", "m=5120", "m=5632"]);
    expect(most).toBe(2); // one per key
  });
});

describe("profiles store", () => {
  const p1 = { id: "p1", name: "One" };

  it("reads the profiles and the running ones together, null as empty", async () => {
    bridge.answers.set("list_profiles", { result: [p1] });
    bridge.answers.set("get_running_instances", { result: ["p1"] });
    expect(await useProfiles.getState().refresh()).toEqual([p1]);
    expect(useProfiles.getState()).toMatchObject({ profiles: [p1], runningIds: ["p1"] });
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["list_profiles", "get_running_instances"]);

    bridge.answers.delete("list_profiles");
    bridge.answers.delete("get_running_instances");
    expect(await useProfiles.getState().refresh()).toEqual([]);
    expect(useProfiles.getState()).toMatchObject({ profiles: [], runningIds: [] });
  });

  it("keeps the last lists when a read fails, and reset starts over in the loading state", async () => {
    bridge.answers.set("list_profiles", { result: [p1] });
    await useProfiles.getState().refresh();
    useProfiles.getState().setLoading(false);
    bridge.answers.set("get_running_instances", { error: "Database error: locked" });
    await expect(useProfiles.getState().refresh()).rejects.toBe("Database error: locked");
    expect(useProfiles.getState()).toMatchObject({ profiles: [p1], loading: false });
    useProfiles.getState().reset();
    expect(useProfiles.getState()).toMatchObject({ profiles: [], runningIds: [], loading: true });
  });
});
