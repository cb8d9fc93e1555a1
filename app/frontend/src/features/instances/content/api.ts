// The content tab's commands: the profile's mods and the mod catalogue.
import { invoke } from "../../../lib/ipc";
import type { Json } from "../../../lib/types";
import type {
  ProfileModrinthMod,
  LocalModFile,
  SearchHit,
  ModUpdate,
  ModInstallResult,
  ModUpdateAllResult,
} from "./types";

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
