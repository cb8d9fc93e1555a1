// Wrappers of the commands that the frame, its window-wide stores or more than one feature call.
// Every feature keeps its own wrappers in its folder; app/commands gathers them all.
import { invoke } from "./ipc";
import type {
  Json,
  AppConfig,
  UpdateCheckResult,
  PendingDeepLink,
  QuilloryAccountInfo,
  SyncDevice,
  MinecraftAccount,
  Profile,
  InstanceRecord,
} from "./types";

export const getAppConfig = () => invoke<AppConfig>("get_app_config");

export const installJava = (majorVersion: number) => invoke<Json>("install_java", { majorVersion });

export const getMinecraftAccounts = () => invoke<MinecraftAccount[]>("get_minecraft_accounts");

export const loginMinecraft = () => invoke<Json>("login_minecraft");

export const setActiveMinecraftAccount = (uuid: string) =>
  invoke<null>("set_active_minecraft_account", { uuid });

export const removeMinecraftAccount = (uuid: string) => invoke<null>("remove_minecraft_account", { uuid });

export const addOfflineMinecraftAccount = (username: string) =>
  invoke<MinecraftAccount>("add_offline_minecraft_account", { username });

export const listProfiles = () => invoke<Profile[]>("list_profiles");

export const getQuilloryAccount = () => invoke<QuilloryAccountInfo | null>("get_quillory_account");

export const loginQuillory = () => invoke<QuilloryAccountInfo>("login_quillory");

export const logoutQuillory = () => invoke<null>("logout_quillory");

export const isDevMode = () => invoke<boolean>("is_dev_mode");

export const devLoginQuillory = (username: string | null) =>
  invoke<QuilloryAccountInfo>("dev_login_quillory", { username });

export const getAutoDevLogin = () => invoke<string | null>("get_auto_dev_login");

export const getSyncDevice = () => invoke<SyncDevice>("get_sync_device");

export const listInstances = () => invoke<InstanceRecord[]>("list_instances");

/** Stops a run by instance id or profile id. */
export const stopInstance = (instanceId: string) => invoke<null>("stop_instance", { instanceId });

export const getRunningInstances = () => invoke<string[]>("get_running_instances");

export const getPendingDeepLink = () => invoke<PendingDeepLink | null>("get_pending_deep_link");

export const checkForUpdate = () => invoke<UpdateCheckResult>("check_for_update");

export const installUpdate = () => invoke<null>("install_update");
