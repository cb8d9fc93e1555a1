// The Instances page's commands: profiles, their worlds and servers, and playing one.
import { invoke } from "../../lib/ipc";
import type { Json, Profile } from "../../lib/types";
import type { ProfileOverrides, WorldEntry, ServerEntry } from "./types";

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
