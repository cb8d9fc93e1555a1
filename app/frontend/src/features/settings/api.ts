// The Settings page's commands.
import { invoke } from "../../lib/ipc";
import type { Json } from "../../lib/types";
import type { DiskUsage, JavaInstallation } from "./types";

export const getSetting = (key: string) => invoke<string | null>("get_setting", { key });

export const setSetting = (key: string, value: string) =>
  invoke<null>("set_setting", { key, value: String(value) });

export const listJavaInstallations = () => invoke<JavaInstallation[]>("list_java_installations");

export const getDiskUsage = () => invoke<DiskUsage>("get_disk_usage");

export const clearCache = () => invoke<null>("clear_cache");

export const setSyncDeviceLabel = (label: string) => invoke<Json>("set_sync_device_label", { label });

export const setCloudSyncEnabled = (enabled: boolean) => invoke<Json>("set_cloud_sync_enabled", { enabled });

export const listTrustedWebOrigins = () => invoke<string[]>("list_trusted_web_origins");

export const revokeTrustedWebOrigin = (host: string) => invoke<Json>("revoke_trusted_web_origin", { host });
