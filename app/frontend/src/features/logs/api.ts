// The Logs page's commands.
import { invoke } from "../../lib/ipc";
import type { LogFileEntry } from "./types";

export const getInstanceLogs = (instanceId: string) => invoke<LogFileEntry[]>("get_instance_logs", { instanceId });

export const getProfileLogs = (profileId: string) => invoke<LogFileEntry[]>("get_profile_logs", { profileId });

export const readLogFile = (path: string, maxLines: number | null) =>
  invoke<string>("read_log_file", { path, maxLines });
