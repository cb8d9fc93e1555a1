// Texts and parsing rules of the instances page.
import type { Profile } from "../../lib/types";
import type { ProfileOverrides } from "./types";

export const LOADER_CHOICES = [
  { value: "vanilla", label: "Vanilla" },
  { value: "fabric", label: "Fabric" },
  { value: "forge", label: "Forge" },
  { value: "neoforge", label: "NeoForge" },
] as const;

/** Used until the core's version list arrives and whenever it cannot be had. */
export const BUILTIN_VERSIONS = [
  "26.1.2", "26.1.1", "26.1", "1.21.11", "1.21.10", "1.21.9", "1.21.8", "1.21.7",
  "1.21.6", "1.21.5", "1.21.4", "1.20.1", "1.19.4", "1.18.2", "1.16.5", "1.12.2",
];

export const SAVED_SETTINGS = "Saved. Applies on next launch.";

export function loaderLabel(loader: string): string {
  return LOADER_CHOICES.find((c) => c.value === loader)?.label ?? "Vanilla";
}

export function lastPlayedText(at: number | null | undefined): string {
  if (!at) return "Never played";
  return new Date(at * 1000).toLocaleString(undefined, {
    month: "short",
    day: "numeric",
    hour: "numeric",
    minute: "2-digit",
  });
}

/** Nothing under a minute; "{m}m played" under an hour; else "{h}h {m}m played". */
export function playTimeText(secs: number | null | undefined): string | null {
  const s = secs ?? 0;
  if (s < 60) return null;
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s - hours * 3600) / 60);
  return hours === 0 ? `${minutes}m played` : `${hours}h ${minutes}m played`;
}

/** The whole number that the text's leading digits form (an optional sign first); null otherwise. */
export function leadingInt(text: string): number | null {
  const t = text.trim();
  if (!t) return null;
  const m = /^[+-]?\d+/.exec(t);
  return m ? parseInt(m[0], 10) : null;
}

const textOrNull = (text: string) => {
  const t = text.trim();
  return t ? t : null;
};

export interface SettingsForm {
  memory: string;
  javaPath: string;
  javaArgs: string;
  envVars: string;
  width: string;
  height: string;
  fullscreen: boolean;
}

export function formFromProfile(p: Profile): SettingsForm {
  const num = (n: number | null | undefined) => (n === null || n === undefined ? "" : String(n));
  return {
    memory: num(p.memory_mb),
    javaPath: p.java_path ?? "",
    javaArgs: p.java_args ?? "",
    envVars: p.env_vars ?? "",
    width: num(p.window_width),
    height: num(p.window_height),
    fullscreen: p.fullscreen ?? false,
  };
}

export function overridesFromForm(f: SettingsForm): ProfileOverrides {
  return {
    memory_mb: leadingInt(f.memory),
    window_width: leadingInt(f.width),
    window_height: leadingInt(f.height),
    java_args: textOrNull(f.javaArgs),
    env_vars: textOrNull(f.envVars),
    java_path: textOrNull(f.javaPath),
    fullscreen: f.fullscreen ? true : null,
  };
}

/** Each word with its first letter upper-cased. */
export function titleCase(text: string): string {
  return text.replace(/(^|\s)(\S)/g, (_m, space: string, ch: string) => space + ch.toUpperCase());
}
