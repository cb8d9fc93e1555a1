// One wrapper per command the page calls, each sending exactly its argument record. Wire members are
// lower camel case; the few commands that take `args` get a record with snake-case members. A member
// documented "null" is always sent as JSON null; a member "absent when not given" is left out; a
// documented default is substituted when the caller gives nothing.
import { invoke } from "./ipc";
import type {
  AppConfig,
  DiskUsage,
  DoctorReport,
  ExperienceEntry,
  InstanceRecord,
  JavaInstallation,
  Json,
  LibraryMod,
  LocalModFile,
  ModInstallResult,
  ModUpdate,
  ModUpdateAllResult,
  LogFileEntry,
  MinecraftAccount,
  Profile,
  ServerEntry,
  WorldEntry,
  PendingDeepLink,
  ProfileModrinthMod,
  ProfileOverrides,
  QuilloryAccountInfo,
  RequestIterationArgs,
  SearchHit,
  SyncDevice,
  TrustedOriginStatus,
  UpdateCheckResult,
  WebExperiencePreview,
} from "./types";

// Settings, Java, Minecraft accounts --------------------------------------------------------------

export const getAppConfig = () => invoke<AppConfig>("get_app_config");
export const getSetting = (key: string) => invoke<string | null>("get_setting", { key });
export const setSetting = (key: string, value: string) =>
  invoke<null>("set_setting", { key, value: String(value) });
export const listJavaInstallations = () => invoke<JavaInstallation[]>("list_java_installations");
export const installJava = (majorVersion: number) => invoke<Json>("install_java", { majorVersion });
export const getMinecraftAccounts = () => invoke<MinecraftAccount[]>("get_minecraft_accounts");
export const loginMinecraft = () => invoke<Json>("login_minecraft");
export const setActiveMinecraftAccount = (uuid: string) =>
  invoke<null>("set_active_minecraft_account", { uuid });
export const removeMinecraftAccount = (uuid: string) => invoke<null>("remove_minecraft_account", { uuid });
export const addOfflineMinecraftAccount = (username: string) =>
  invoke<MinecraftAccount>("add_offline_minecraft_account", { username });

// Profiles ----------------------------------------------------------------------------------------

export const listProfiles = () => invoke<Profile[]>("list_profiles");
export const createProfile = (
  name: string,
  mcVersion: string,
  loader: string | null,
  loaderVersion?: string | null,
) =>
  invoke<Profile>(
    "create_profile",
    // The instance page leaves the loader version out (the core picks one); null is sent as null.
    loaderVersion === undefined ? { name, mcVersion, loader } : { name, mcVersion, loader, loaderVersion },
  );
export const deleteProfile = (profileId: string) => invoke<null>("delete_profile", { profileId });
export const renameProfile = (profileId: string, name: string) =>
  invoke<Json>("rename_profile", { profileId, name });
/** The copy's name is always chosen by the core: `newName` is sent as null whatever is passed. */
export const duplicateProfile = (profileId: string, _newName?: string | null) =>
  invoke<Profile>("duplicate_profile", { profileId, newName: null });
export const updateProfileSettings = (profileId: string, overrides: ProfileOverrides) =>
  invoke<Json>("update_profile_settings", { profileId, overrides });
export const listProfileWorlds = (profileId: string) => invoke<WorldEntry[]>("list_profile_worlds", { profileId });
export const listProfileServers = (profileId: string) => invoke<ServerEntry[]>("list_profile_servers", { profileId });
export const addProfileServer = (profileId: string, name: string, address: string) =>
  invoke<ServerEntry[]>("add_profile_server", { profileId, name, address });
export const removeProfileServer = (profileId: string, address: string) =>
  invoke<ServerEntry[]>("remove_profile_server", { profileId, address });
export const listMinecraftVersions = (includeSnapshots: boolean = false) =>
  invoke<string[]>("list_minecraft_versions", { includeSnapshots });
export const playProfile = (profileId: string, worldName?: string | null, serverAddress?: string | null) =>
  invoke<Json>("play_profile", {
    profileId,
    worldName: worldName ?? null,
    serverAddress: serverAddress ?? null,
  });

// Logs and diagnostics ----------------------------------------------------------------------------

export const getInstanceLogs = (instanceId: string) => invoke<LogFileEntry[]>("get_instance_logs", { instanceId });
export const getProfileLogs = (profileId: string) => invoke<LogFileEntry[]>("get_profile_logs", { profileId });
export const readLogFile = (path: string, maxLines: number | null) =>
  invoke<string>("read_log_file", { path, maxLines });
export const getSystemDoctorReport = () => invoke<DoctorReport>("get_system_doctor_report");
export const getDiskUsage = () => invoke<DiskUsage>("get_disk_usage");
export const clearCache = () => invoke<null>("clear_cache");

// Platform account --------------------------------------------------------------------------------

export const getQuilloryAccount = () => invoke<QuilloryAccountInfo | null>("get_quillory_account");
export const loginQuillory = () => invoke<QuilloryAccountInfo>("login_quillory");
export const logoutQuillory = () => invoke<null>("logout_quillory");
export const getQuilloryAccessToken = () => invoke<string | null>("get_quillory_access_token");
export const isDevMode = () => invoke<boolean>("is_dev_mode");
export const devLoginQuillory = (username: string | null) =>
  invoke<QuilloryAccountInfo>("dev_login_quillory", { username });
export const getAutoDevLogin = () => invoke<string | null>("get_auto_dev_login");

// Mod library and iterations ----------------------------------------------------------------------

export const getModLibrary = () => invoke<LibraryMod[]>("get_mod_library");
export const requestIteration = (args: RequestIterationArgs) => invoke<Json>("request_iteration", { args });
/** Lists the iterations of every instance: `instanceId` is always sent as null. */
export const listIterations = () => invoke<Json[]>("list_iterations", { instanceId: null });
export const applyIteration = (iterationId: string) =>
  invoke<Json>("apply_iteration", { args: { iteration_id: iterationId } });
export const resumeIterationPolls = () => invoke<Json>("resume_iteration_polls");

// World sync --------------------------------------------------------------------------------------

export const takeOverWorldLease = (worldId: string) =>
  invoke<{ acquired: boolean }>("take_over_world_lease", { args: { world_id: worldId } });
export const getSyncDevice = () => invoke<SyncDevice>("get_sync_device");
export const setSyncDeviceLabel = (label: string) => invoke<Json>("set_sync_device_label", { label });
export const setCloudSyncEnabled = (enabled: boolean) => invoke<Json>("set_cloud_sync_enabled", { enabled });

// Mod test runs -----------------------------------------------------------------------------------

export const listInstances = () => invoke<InstanceRecord[]>("list_instances");
export const playMod = (generationId: string) => invoke<Json>("play_mod", { generationId });
/** Stops a run by instance id or profile id. */
export const stopInstance = (instanceId: string) => invoke<null>("stop_instance", { instanceId });
export const getRunningInstances = () => invoke<string[]>("get_running_instances");
export const sendServerCommand = (instanceId: string, command: string) =>
  invoke<null>("send_server_command", { instanceId, command });

// Modrinth and profile mods -----------------------------------------------------------------------

export const searchModrinthMods = (query: string, mcVersion: string, loader: string, limit: number = 24) =>
  invoke<SearchHit[]>("search_modrinth_mods", { query, mcVersion, loader, limit });
export const installModrinthMod = (profileId: string, projectId: string) =>
  invoke<ModInstallResult>("install_modrinth_mod", { profileId, projectId });
export const listProfileMods = (profileId: string) => invoke<ProfileModrinthMod[]>("list_profile_mods", { profileId });
export const listLocalProfileMods = (profileId: string) =>
  invoke<LocalModFile[]>("list_local_profile_mods", { profileId });
export const importLocalProfileMods = (profileId: string, sourcePaths: string[]) =>
  invoke<LocalModFile[]>("import_local_profile_mods", { profileId, sourcePaths });
export const removeProfileMod = (profileId: string, projectId: string) =>
  invoke<Json>("remove_profile_mod", { profileId, projectId });
export const toggleProfileMod = (profileId: string, projectId: string) =>
  invoke<Json>("toggle_profile_mod", { profileId, projectId });
export const removeLocalProfileMod = (profileId: string, fileName: string) =>
  invoke<Json>("remove_local_profile_mod", { profileId, fileName });
export const toggleLocalProfileMod = (profileId: string, fileName: string) =>
  invoke<Json>("toggle_local_profile_mod", { profileId, fileName });
export const checkProfileModUpdates = (profileId: string) =>
  invoke<ModUpdate[]>("check_profile_mod_updates", { profileId });
export const updateProfileMod = (profileId: string, projectId: string) =>
  invoke<Json>("update_profile_mod", { profileId, projectId });
export const updateAllProfileMods = (profileId: string) => invoke<ModUpdateAllResult>("update_all_profile_mods", { profileId });

// Experiences -------------------------------------------------------------------------------------

export const listExperiences = () => invoke<ExperienceEntry[]>("list_experiences");
export const installExperience = (experienceId: string, revisionId: string | null) =>
  invoke<Json>("install_experience", { experienceId, revisionId });
export const installWebExperience = (manifestUrl: string, approveOrigin: boolean = false) =>
  invoke<{ experience_id: string }>("install_web_experience", { manifestUrl, approveOrigin });
export const checkWebExperienceOrigin = (manifestUrl: string) =>
  invoke<TrustedOriginStatus>("check_web_experience_origin", { manifestUrl });
export const previewWebExperience = (manifestUrl: string) => invoke<WebExperiencePreview>("preview_web_experience", { manifestUrl });
export const trustWebExperienceOrigin = (host: string) => invoke<Json>("trust_web_experience_origin", { host });
export const listTrustedWebOrigins = () => invoke<string[]>("list_trusted_web_origins");
export const revokeTrustedWebOrigin = (host: string) => invoke<Json>("revoke_trusted_web_origin", { host });
export const redeemExperienceCode = (code: string) => invoke<{ experience_id: string }>("redeem_experience_code", { code });
export const reportExperienceReceipt = (experienceId: string, event: "installed" | "launched") =>
  invoke<null>("report_experience_receipt", { experienceId, event });
export const playExperience = (experienceId: string, sessionAddress: string | null) =>
  invoke<Json>("play_experience", { experienceId, sessionAddress });
export const getPendingDeepLink = () => invoke<PendingDeepLink | null>("get_pending_deep_link");

// Parties -----------------------------------------------------------------------------------------

export const listParties = () => invoke<Json[]>("list_parties");
export const createParty = (name: string) => invoke<Json>("create_party", { name });
export const getParty = (partyId: string) => invoke<Json>("get_party", { partyId });
/** Invites by user id or by a search text; each is left out of the record when not given. */
export const inviteToParty = (partyId: string, invitee: { inviteeUserId?: string; query?: string } = {}) => {
  const args: Record<string, unknown> = { partyId };
  if (invitee.inviteeUserId !== undefined) args.inviteeUserId = invitee.inviteeUserId;
  if (invitee.query !== undefined) args.query = invitee.query;
  return invoke<Json>("invite_to_party", args);
};
export const leaveParty = (partyId: string) => invoke<null>("leave_party", { partyId });
export const disbandParty = (partyId: string) => invoke<null>("disband_party", { partyId });
export const kickPartyMember = (partyId: string, userId: string) =>
  invoke<null>("kick_party_member", { partyId, userId });
export const listPartyInvites = () => invoke<Json[]>("list_party_invites");
export const acceptPartyInvite = (inviteId: string) => invoke<Json>("accept_party_invite", { inviteId });
export const declinePartyInvite = (inviteId: string) => invoke<null>("decline_party_invite", { inviteId });
export const searchUsers = (query: string) => invoke<Json[]>("search_users", { query });
export const listDeployables = () => invoke<Json>("list_deployables");
export const deployToParty = (partyId: string, deployableKind: string, deployableId: string) =>
  invoke<Json>("deploy_to_party", { partyId, deployableKind, deployableId });
export const pullPartyDeployment = (partyId: string, deploymentId: string | null) =>
  invoke<Json>("pull_party_deployment", { partyId, deploymentId });
export const launchSyncedPartyInstance = (partyId: string) =>
  invoke<Json>("launch_synced_party_instance", { partyId });
export const startPartyRealtime = (partyId: string) => invoke<null>("start_party_realtime", { partyId });
export const stopPartyRealtime = () => invoke<null>("stop_party_realtime");
export const sendPartyChat = (body: string) => invoke<null>("send_party_chat", { body });
export const clearPartyChat = () => invoke<null>("clear_party_chat");
/** Without a delay the record has no `launchInMs` and the core picks its own. */
export const launchPartyLockstep = (launchInMs?: number) =>
  invoke<Json>("launch_party_lockstep", launchInMs === undefined ? {} : { launchInMs });
export const subscribePartyLogs = (targetUserId: string) =>
  invoke<null>("subscribe_party_logs", { targetUserId });
export const unsubscribePartyLogs = (targetUserId: string) =>
  invoke<null>("unsubscribe_party_logs", { targetUserId });
export const fetchPartyMemberLogs = (partyId: string, memberUserId: string, limit: number | null) =>
  invoke<Json[]>("fetch_party_member_logs", { partyId, memberUserId, limit });

// Self-update -------------------------------------------------------------------------------------

export const checkForUpdate = () => invoke<UpdateCheckResult>("check_for_update");
export const installUpdate = () => invoke<null>("install_update");

/** Every wrapper in one object, for callers that prefer `api.listProfiles()`. */
export const api = {
  getAppConfig, getSetting, setSetting, listJavaInstallations, installJava, getMinecraftAccounts,
  loginMinecraft, setActiveMinecraftAccount, removeMinecraftAccount, addOfflineMinecraftAccount,
  listProfiles, createProfile, deleteProfile, renameProfile, duplicateProfile, updateProfileSettings,
  listProfileWorlds, listProfileServers, addProfileServer, removeProfileServer, listMinecraftVersions,
  playProfile, getInstanceLogs, getProfileLogs, readLogFile, getSystemDoctorReport, getDiskUsage,
  clearCache, getQuilloryAccount, loginQuillory, logoutQuillory, getQuilloryAccessToken, isDevMode,
  devLoginQuillory, getAutoDevLogin, getModLibrary, requestIteration, listIterations, applyIteration,
  resumeIterationPolls, takeOverWorldLease, getSyncDevice, setSyncDeviceLabel, setCloudSyncEnabled,
  listInstances, playMod, stopInstance, getRunningInstances, sendServerCommand, searchModrinthMods,
  installModrinthMod, listProfileMods, listLocalProfileMods, importLocalProfileMods, removeProfileMod,
  toggleProfileMod, removeLocalProfileMod, toggleLocalProfileMod, checkProfileModUpdates,
  updateProfileMod, updateAllProfileMods, listExperiences, installExperience, installWebExperience,
  checkWebExperienceOrigin, previewWebExperience, trustWebExperienceOrigin, listTrustedWebOrigins,
  revokeTrustedWebOrigin, redeemExperienceCode, reportExperienceReceipt, playExperience,
  getPendingDeepLink, listParties, createParty, getParty, inviteToParty, leaveParty, disbandParty,
  kickPartyMember, listPartyInvites, acceptPartyInvite, declinePartyInvite, searchUsers,
  listDeployables, deployToParty, pullPartyDeployment, launchSyncedPartyInstance, startPartyRealtime,
  stopPartyRealtime, sendPartyChat, clearPartyChat, launchPartyLockstep, subscribePartyLogs,
  unsubscribePartyLogs, fetchPartyMemberLogs, checkForUpdate, installUpdate,
} as const;

/** The assistant's file tools: the tool name the chat service sends, and the command it runs. */
export const OZZLE_TOOL_COMMANDS = {
  read_file: "ozzle_tool_read_file",
  list_directory: "ozzle_tool_list_directory",
  find_files: "ozzle_tool_find_files",
  grep_files: "ozzle_tool_grep_files",
  write_file: "ozzle_tool_write_file",
  edit_file: "ozzle_tool_edit_file",
} as const;
