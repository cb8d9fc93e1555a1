// How the settings page reads stored values, and how it writes them.
import { setSetting } from "./api";

export const SETTING_KEYS = {
  memory: "allocated_ram_mb",
  downloads: "max_concurrent_downloads",
  analytics: "analytics_enabled",
  channel: "update_channel",
} as const;

export const DEFAULTS = { memory: 4096, downloads: 16, analytics: true, channel: "stable" as Channel };

export type Channel = "stable" | "staging";

/** Any non-empty value is taken as a number. */
export function readMemory(value: string | null | undefined): number {
  if (value === null || value === undefined || value === "") return DEFAULTS.memory;
  return Number(value);
}

/** A finite number of at least 1; above 32 shows as 32. */
export function readDownloads(value: string | null | undefined): number {
  if (value === null || value === undefined || value === "") return DEFAULTS.downloads;
  const n = Number(value);
  if (!Number.isFinite(n) || n < 1) return DEFAULTS.downloads;
  return Math.min(n, 32);
}

/** Only "0" turns usage data off. */
export function readAnalytics(value: string | null | undefined): boolean {
  return value !== "0";
}

export function readChannel(value: string | null | undefined): Channel {
  return value === "staging" ? "staging" : "stable";
}

/**
 * Writes settings one after another per key. Every value is still written, in the order given, but a
 * write waits for the previous one of its key, so the stored value is the last one the player chose
 * rather than whichever call the core happened to finish last.
 */
export function createSettingWriter(write: (key: string, value: string) => Promise<unknown> = setSetting) {
  const tails = new Map<string, Promise<void>>();
  return (key: string, value: string): Promise<void> => {
    const next = (tails.get(key) ?? Promise.resolve()).then(
      () => write(key, value).then(() => undefined, () => undefined),
    );
    tails.set(key, next);
    void next.then(() => {
      if (tails.get(key) === next) tails.delete(key);
    });
    return next;
  };
}

export const JAVA_RUNTIME_CHOICES = [
  { major: 25, label: "Java 25", range: "MC 26.1+ and Java 25 mods" },
  { major: 21, label: "Java 21", range: "MC 1.20.5+" },
  { major: 17, label: "Java 17", range: "MC 1.17 – 1.20.4" },
] as const;

/** The default data folder on this system (shown as text; it does not follow an override). */
export function dataDirectoryText(platform: string): string {
  if (platform.includes("Mac")) return "~/Library/Application Support/Torv";
  if (platform.includes("Win")) return "%APPDATA%\\Torv";
  return "~/.local/share/Torv";
}
