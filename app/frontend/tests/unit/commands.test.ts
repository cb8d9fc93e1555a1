import { afterEach, beforeEach, describe, expect, it } from "vitest";
import * as c from "../../src/app/commands";
import { RecordingBridge } from "./recording-bridge";

let bridge: RecordingBridge;
beforeEach(() => {
  bridge = new RecordingBridge().install();
});
afterEach(() => {
  globalThis.__TORV__ = undefined;
});

type Case = [wrapper: keyof typeof c.api, call: () => Promise<unknown>, cmd: string, record: Record<string, unknown>];

const iteration = {
  instance_id: "i1",
  generation_id: "g1",
  prior_version: 3,
  mod_side: null,
  log_tail: "tail",
  user_note: null,
  crash_summary: { description: "d", exception: null, mc_version: "1.21.1", timestamp: null },
};

// Every wrapper with the exact record it must send: absent members are absent, null members null.
const CASES: Case[] = [
  ["getAppConfig", () => c.getAppConfig(), "get_app_config", {}],
  ["getSetting", () => c.getSetting("k"), "get_setting", { key: "k" }],
  ["setSetting", () => c.setSetting("k", "v"), "set_setting", { key: "k", value: "v" }],
  ["listJavaInstallations", () => c.listJavaInstallations(), "list_java_installations", {}],
  ["installJava", () => c.installJava(21), "install_java", { majorVersion: 21 }],
  ["getMinecraftAccounts", () => c.getMinecraftAccounts(), "get_minecraft_accounts", {}],
  ["loginMinecraft", () => c.loginMinecraft(), "login_minecraft", {}],
  ["setActiveMinecraftAccount", () => c.setActiveMinecraftAccount("u"), "set_active_minecraft_account", { uuid: "u" }],
  ["removeMinecraftAccount", () => c.removeMinecraftAccount("u"), "remove_minecraft_account", { uuid: "u" }],
  ["addOfflineMinecraftAccount", () => c.addOfflineMinecraftAccount("Steve"), "add_offline_minecraft_account", { username: "Steve" }],
  ["listProfiles", () => c.listProfiles(), "list_profiles", {}],
  ["createProfile", () => c.createProfile("n", "1.21.1", "fabric", null), "create_profile",
    { name: "n", mcVersion: "1.21.1", loader: "fabric", loaderVersion: null }],
  ["deleteProfile", () => c.deleteProfile("p"), "delete_profile", { profileId: "p" }],
  ["renameProfile", () => c.renameProfile("p", "n"), "rename_profile", { profileId: "p", name: "n" }],
  ["duplicateProfile", () => c.duplicateProfile("p", "ignored name"), "duplicate_profile", { profileId: "p", newName: null }],
  ["updateProfileSettings", () => c.updateProfileSettings("p", { memory_mb: 4096, java_path: null }), "update_profile_settings",
    { profileId: "p", overrides: { memory_mb: 4096, java_path: null } }],
  ["listProfileWorlds", () => c.listProfileWorlds("p"), "list_profile_worlds", { profileId: "p" }],
  ["listProfileServers", () => c.listProfileServers("p"), "list_profile_servers", { profileId: "p" }],
  ["addProfileServer", () => c.addProfileServer("p", "n", "a:1"), "add_profile_server", { profileId: "p", name: "n", address: "a:1" }],
  ["removeProfileServer", () => c.removeProfileServer("p", "a:1"), "remove_profile_server", { profileId: "p", address: "a:1" }],
  ["listMinecraftVersions", () => c.listMinecraftVersions(), "list_minecraft_versions", { includeSnapshots: false }],
  ["playProfile", () => c.playProfile("p"), "play_profile", { profileId: "p", worldName: null, serverAddress: null }],
  ["getInstanceLogs", () => c.getInstanceLogs("i"), "get_instance_logs", { instanceId: "i" }],
  ["getProfileLogs", () => c.getProfileLogs("p"), "get_profile_logs", { profileId: "p" }],
  ["readLogFile", () => c.readLogFile("/l", 500), "read_log_file", { path: "/l", maxLines: 500 }],
  ["getSystemDoctorReport", () => c.getSystemDoctorReport(), "get_system_doctor_report", {}],
  ["getDiskUsage", () => c.getDiskUsage(), "get_disk_usage", {}],
  ["clearCache", () => c.clearCache(), "clear_cache", {}],
  ["getQuilloryAccount", () => c.getQuilloryAccount(), "get_quillory_account", {}],
  ["loginQuillory", () => c.loginQuillory(), "login_quillory", {}],
  ["logoutQuillory", () => c.logoutQuillory(), "logout_quillory", {}],
  ["getQuilloryAccessToken", () => c.getQuilloryAccessToken(), "get_quillory_access_token", {}],
  ["isDevMode", () => c.isDevMode(), "is_dev_mode", {}],
  ["devLoginQuillory", () => c.devLoginQuillory("alice"), "dev_login_quillory", { username: "alice" }],
  ["getAutoDevLogin", () => c.getAutoDevLogin(), "get_auto_dev_login", {}],
  ["getModLibrary", () => c.getModLibrary(), "get_mod_library", {}],
  ["requestIteration", () => c.requestIteration(iteration), "request_iteration", { args: iteration }],
  ["listIterations", () => c.listIterations(), "list_iterations", { instanceId: null }],
  ["applyIteration", () => c.applyIteration("it"), "apply_iteration", { args: { iteration_id: "it" } }],
  ["resumeIterationPolls", () => c.resumeIterationPolls(), "resume_iteration_polls", {}],
  ["takeOverWorldLease", () => c.takeOverWorldLease("w"), "take_over_world_lease", { args: { world_id: "w" } }],
  ["getSyncDevice", () => c.getSyncDevice(), "get_sync_device", {}],
  ["setSyncDeviceLabel", () => c.setSyncDeviceLabel("Desk"), "set_sync_device_label", { label: "Desk" }],
  ["setCloudSyncEnabled", () => c.setCloudSyncEnabled(true), "set_cloud_sync_enabled", { enabled: true }],
  ["listInstances", () => c.listInstances(), "list_instances", {}],
  ["playMod", () => c.playMod("g"), "play_mod", { generationId: "g" }],
  ["stopInstance", () => c.stopInstance("i"), "stop_instance", { instanceId: "i" }],
  ["getRunningInstances", () => c.getRunningInstances(), "get_running_instances", {}],
  ["sendServerCommand", () => c.sendServerCommand("i", "say hi"), "send_server_command", { instanceId: "i", command: "say hi" }],
  ["searchModrinthMods", () => c.searchModrinthMods("q", "1.21.1", "fabric"), "search_modrinth_mods",
    { query: "q", mcVersion: "1.21.1", loader: "fabric", limit: 24 }],
  ["installModrinthMod", () => c.installModrinthMod("p", "pr"), "install_modrinth_mod", { profileId: "p", projectId: "pr" }],
  ["listProfileMods", () => c.listProfileMods("p"), "list_profile_mods", { profileId: "p" }],
  ["listLocalProfileMods", () => c.listLocalProfileMods("p"), "list_local_profile_mods", { profileId: "p" }],
  ["importLocalProfileMods", () => c.importLocalProfileMods("p", ["/a.jar", "/b.jar"]), "import_local_profile_mods",
    { profileId: "p", sourcePaths: ["/a.jar", "/b.jar"] }],
  ["removeProfileMod", () => c.removeProfileMod("p", "pr"), "remove_profile_mod", { profileId: "p", projectId: "pr" }],
  ["toggleProfileMod", () => c.toggleProfileMod("p", "pr"), "toggle_profile_mod", { profileId: "p", projectId: "pr" }],
  ["removeLocalProfileMod", () => c.removeLocalProfileMod("p", "a.jar"), "remove_local_profile_mod", { profileId: "p", fileName: "a.jar" }],
  ["toggleLocalProfileMod", () => c.toggleLocalProfileMod("p", "a.jar"), "toggle_local_profile_mod", { profileId: "p", fileName: "a.jar" }],
  ["checkProfileModUpdates", () => c.checkProfileModUpdates("p"), "check_profile_mod_updates", { profileId: "p" }],
  ["updateProfileMod", () => c.updateProfileMod("p", "pr"), "update_profile_mod", { profileId: "p", projectId: "pr" }],
  ["updateAllProfileMods", () => c.updateAllProfileMods("p"), "update_all_profile_mods", { profileId: "p" }],
  ["listExperiences", () => c.listExperiences(), "list_experiences", {}],
  ["installExperience", () => c.installExperience("e", null), "install_experience", { experienceId: "e", revisionId: null }],
  ["installWebExperience", () => c.installWebExperience("https://m/x.json"), "install_web_experience",
    { manifestUrl: "https://m/x.json", approveOrigin: false }],
  ["checkWebExperienceOrigin", () => c.checkWebExperienceOrigin("https://m/x.json"), "check_web_experience_origin", { manifestUrl: "https://m/x.json" }],
  ["previewWebExperience", () => c.previewWebExperience("https://m/x.json"), "preview_web_experience", { manifestUrl: "https://m/x.json" }],
  ["trustWebExperienceOrigin", () => c.trustWebExperienceOrigin("m"), "trust_web_experience_origin", { host: "m" }],
  ["listTrustedWebOrigins", () => c.listTrustedWebOrigins(), "list_trusted_web_origins", {}],
  ["revokeTrustedWebOrigin", () => c.revokeTrustedWebOrigin("m"), "revoke_trusted_web_origin", { host: "m" }],
  ["redeemExperienceCode", () => c.redeemExperienceCode("ABC"), "redeem_experience_code", { code: "ABC" }],
  ["reportExperienceReceipt", () => c.reportExperienceReceipt("e", "launched"), "report_experience_receipt", { experienceId: "e", event: "launched" }],
  ["playExperience", () => c.playExperience("e", "s:1"), "play_experience", { experienceId: "e", sessionAddress: "s:1" }],
  ["getPendingDeepLink", () => c.getPendingDeepLink(), "get_pending_deep_link", {}],
  ["listParties", () => c.listParties(), "list_parties", {}],
  ["createParty", () => c.createParty("n"), "create_party", { name: "n" }],
  ["getParty", () => c.getParty("pa"), "get_party", { partyId: "pa" }],
  ["inviteToParty", () => c.inviteToParty("pa", { query: "bob" }), "invite_to_party", { partyId: "pa", query: "bob" }],
  ["leaveParty", () => c.leaveParty("pa"), "leave_party", { partyId: "pa" }],
  ["disbandParty", () => c.disbandParty("pa"), "disband_party", { partyId: "pa" }],
  ["kickPartyMember", () => c.kickPartyMember("pa", "u"), "kick_party_member", { partyId: "pa", userId: "u" }],
  ["listPartyInvites", () => c.listPartyInvites(), "list_party_invites", {}],
  ["acceptPartyInvite", () => c.acceptPartyInvite("iv"), "accept_party_invite", { inviteId: "iv" }],
  ["declinePartyInvite", () => c.declinePartyInvite("iv"), "decline_party_invite", { inviteId: "iv" }],
  ["searchUsers", () => c.searchUsers("bo"), "search_users", { query: "bo" }],
  ["listDeployables", () => c.listDeployables(), "list_deployables", {}],
  ["deployToParty", () => c.deployToParty("pa", "profile", "d"), "deploy_to_party", { partyId: "pa", deployableKind: "profile", deployableId: "d" }],
  ["pullPartyDeployment", () => c.pullPartyDeployment("pa", "dep"), "pull_party_deployment", { partyId: "pa", deploymentId: "dep" }],
  ["launchSyncedPartyInstance", () => c.launchSyncedPartyInstance("pa"), "launch_synced_party_instance", { partyId: "pa" }],
  ["startPartyRealtime", () => c.startPartyRealtime("pa"), "start_party_realtime", { partyId: "pa" }],
  ["stopPartyRealtime", () => c.stopPartyRealtime(), "stop_party_realtime", {}],
  ["sendPartyChat", () => c.sendPartyChat("hi"), "send_party_chat", { body: "hi" }],
  ["clearPartyChat", () => c.clearPartyChat(), "clear_party_chat", {}],
  ["launchPartyLockstep", () => c.launchPartyLockstep(), "launch_party_lockstep", {}],
  ["subscribePartyLogs", () => c.subscribePartyLogs("u"), "subscribe_party_logs", { targetUserId: "u" }],
  ["unsubscribePartyLogs", () => c.unsubscribePartyLogs("u"), "unsubscribe_party_logs", { targetUserId: "u" }],
  ["fetchPartyMemberLogs", () => c.fetchPartyMemberLogs("pa", "u", 200), "fetch_party_member_logs", { partyId: "pa", memberUserId: "u", limit: 200 }],
  ["checkForUpdate", () => c.checkForUpdate(), "check_for_update", {}],
  ["installUpdate", () => c.installUpdate(), "install_update", {}],
];

describe("command wrappers", () => {
  it.each(CASES)("%s sends %s with its exact record", async (_name, call, cmd, record) => {
    await call();
    expect(bridge.calls).toHaveLength(1);
    expect(bridge.calls[0].cmd).toBe(cmd);
    // toStrictEqual also tells an absent member from one set to undefined.
    expect(bridge.calls[0].args).toStrictEqual(record);
    // What the shell receives after JSON encoding must be the same record.
    expect(JSON.parse(JSON.stringify(bridge.calls[0].args))).toStrictEqual(record);
  });

  it("covers every wrapper of the module object", () => {
    const covered = new Set(CASES.map(([name]) => name));
    expect(Object.keys(c.api).filter((k) => !covered.has(k as keyof typeof c.api))).toEqual([]);
    expect(Object.keys(c.api)).toHaveLength(98);
  });

  // Optional members: defaults substituted, "null" members always null, "absent" members left out.
  const OPTIONAL: [string, () => Promise<unknown>, Record<string, unknown>][] = [
    ["duplicate_profile ignores the given name", () => c.duplicateProfile("p", "Copy"), { profileId: "p", newName: null }],
    ["duplicate_profile without a name", () => c.duplicateProfile("p"), { profileId: "p", newName: null }],
    ["play_profile with a world only", () => c.playProfile("p", "World 1"), { profileId: "p", worldName: "World 1", serverAddress: null }],
    ["play_profile with a server only", () => c.playProfile("p", undefined, "mc.example:25565"),
      { profileId: "p", worldName: null, serverAddress: "mc.example:25565" }],
    ["play_profile with both", () => c.playProfile("p", "W", "s:1"), { profileId: "p", worldName: "W", serverAddress: "s:1" }],
    ["launch_party_lockstep with a delay", () => c.launchPartyLockstep(5000), { launchInMs: 5000 }],
    ["launch_party_lockstep with a zero delay", () => c.launchPartyLockstep(0), { launchInMs: 0 }],
    ["invite_to_party by user id", () => c.inviteToParty("pa", { inviteeUserId: "u1" }), { partyId: "pa", inviteeUserId: "u1" }],
    ["invite_to_party with neither", () => c.inviteToParty("pa"), { partyId: "pa" }],
    ["invite_to_party with both", () => c.inviteToParty("pa", { inviteeUserId: "u1", query: "q" }), { partyId: "pa", inviteeUserId: "u1", query: "q" }],
    ["list_minecraft_versions with snapshots", () => c.listMinecraftVersions(true), { includeSnapshots: true }],
    ["search_modrinth_mods with a limit", () => c.searchModrinthMods("q", "1.20.1", "forge", 5), { query: "q", mcVersion: "1.20.1", loader: "forge", limit: 5 }],
    ["install_web_experience approving the origin", () => c.installWebExperience("https://m/x.json", true), { manifestUrl: "https://m/x.json", approveOrigin: true }],
    ["create_profile for vanilla", () => c.createProfile("n", "1.21.1", null, null), { name: "n", mcVersion: "1.21.1", loader: null, loaderVersion: null }],
    ["create_profile leaving the loader version to the core", () => c.createProfile(" n", "26.1.2", "fabric"), { name: " n", mcVersion: "26.1.2", loader: "fabric" }],
    ["update_profile_settings leaves unset overrides out", () => c.updateProfileSettings("p", { fullscreen: true }), { profileId: "p", overrides: { fullscreen: true } }],
  ];
  it.each(OPTIONAL)("%s", async (_label, call, record) => {
    await call();
    expect(bridge.calls[0].args).toStrictEqual(record);
  });

  it("sends set_setting's value as a string", async () => {
    await c.setSetting("memory", 4096 as unknown as string);
    expect(bridge.calls[0].args).toStrictEqual({ key: "memory", value: "4096" });
  });

  it("passes results and error texts through unchanged", async () => {
    bridge.answers.set("get_running_instances", { result: ["a", "b"] });
    bridge.answers.set("list_profiles", { error: "Database error: locked" });
    await expect(c.getRunningInstances()).resolves.toEqual(["a", "b"]);
    await expect(c.listProfiles()).rejects.toBe("Database error: locked");
  });
});
