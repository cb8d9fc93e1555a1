// Text and list rules of the instance content tab, kept apart from the components so they can be tested alone.
import type { FailedDependency, LocalModFile, ProfileModrinthMod } from "./types";

/** The busy key while files are being added from disk; never a project id or a local mod id. */
export const IMPORT_MARKER = "__local-import__";

/** How long a typed query waits before it is searched. */
export const SEARCH_DELAY_MS = 250;
export const SEARCH_LIMIT = 24;

export type ModEntry = (ProfileModrinthMod & { source: "modrinth" }) | LocalModFile;

/** A profile can take mods with any loader but vanilla. */
export function isModCapable(loader: string | null | undefined): boolean {
  return Boolean(loader) && loader !== "vanilla";
}

export function entryKey(e: ModEntry): string {
  return e.source === "local" ? e.id : e.project_id;
}

/** Both kinds in one list sorted by name; the sort is stable, so Modrinth entries win ties. */
export function joinEntries(modrinth: ProfileModrinthMod[], local: LocalModFile[]): ModEntry[] {
  const all: ModEntry[] = [
    ...modrinth.map((m) => ({ ...m, source: "modrinth" as const })),
    ...local,
  ];
  return all.sort((a, b) => a.name.localeCompare(b.name));
}

export function filterEntries(entries: ModEntry[], filter: string): ModEntry[] {
  const needle = filter.trim().toLocaleLowerCase();
  if (!needle) return entries;
  return entries.filter((e) => {
    const version = e.source === "local" ? e.file_name : e.version_number;
    return `${e.name} ${e.file_name} ${version}`.toLocaleLowerCase().includes(needle);
  });
}

export function sizeText(bytes: number): string {
  if (bytes >= 1_048_576) return `${(bytes / 1_048_576).toFixed(1)} MB`;
  if (bytes >= 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${bytes} B`;
}

const compact = new Intl.NumberFormat(undefined, { notation: "compact", maximumFractionDigits: 1 });
export function compactCount(n: number): string {
  return compact.format(n);
}

export function installNotice(installedName: string, dependencies: string[]): string | null {
  const n = dependencies.length;
  if (n === 0) return null;
  const word = n === 1 ? "dependency" : "dependencies";
  return `Installed ${installedName} + ${n} required ${word} (${dependencies.join(", ")})`;
}

/** The mod error of an install that left required dependencies out, or null when none was. */
export function missingDependenciesText(installedName: string, failed: FailedDependency[]): string | null {
  if (failed.length === 0) return null;
  const names = failed.map((f) => f.name).join(", ");
  const which = failed.length === 1 ? `its required dependency ${names}` : `its required dependencies ${names}`;
  return `Installed ${installedName}, but ${which} could not be installed`;
}

export function importNotice(names: string[]): string {
  const n = names.length;
  const head = n === 1 ? `Added ${n} mod from disk` : `Added ${n} mods from disk`;
  return n <= 3 && n > 0 ? `${head}: ${names.join(", ")}` : head;
}

/** What an update-all answer shows: a green notice, a red error, or neither. */
export function updateAllOutcome(updated: number, failed: string[]): { notice: string | null; error: string | null } {
  if (updated > 0) {
    const head = updated === 1 ? `Updated ${updated} mod` : `Updated ${updated} mods`;
    return { notice: failed.length > 0 ? `${head} · ${failed.length} failed` : head, error: null };
  }
  if (failed.length > 0) return { notice: null, error: `Updates failed for: ${failed.join(", ")}` };
  return { notice: null, error: null };
}

/** "client_side" style values with each word capitalised, or "unknown". */
export function sideText(value: string | null | undefined): string {
  if (!value) return "unknown";
  return value
    .split(/([\s_-]+)/)
    .map((w) => (w ? w[0].toUpperCase() + w.slice(1) : w))
    .join("");
}

/** The filled share of a download, 0 to 100, or null when the total is unknown. */
export function downloadPercent(done: number, total: number | null | undefined): number | null {
  if (!total || total <= 0) return null;
  return Math.min(100, Math.round((done / total) * 100));
}
