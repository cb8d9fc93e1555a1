// The library's rules that do not draw anything: which button a card shows, which iteration it follows,
// how iteration events and the running list change the page's maps, and how the launch log grows.
import type { CrashSummaryDto, LibraryMod } from "./types";
import type { InstanceRecord } from "../../lib/types";

export type IterationStatus = "pending" | "processing" | "ready" | "applied" | "failed";

/** One request for a fixed version, as `list_iterations` gives it (newest first). */
export interface Iteration {
  id: string;
  generation_id: string;
  status: IterationStatus | string;
  expected_version: number;
  error_message: string | null;
}

/** The `iteration-status` event. */
export interface IterationStatusEvent {
  generation_id: string;
  iteration_id: string;
  status: string;
  error_message: string | null;
  expected_version: number;
}

/** The `crash-detected` event. */
export interface CrashPayload {
  instance_id: string;
  generation_id: string;
  prior_version: number;
  mod_side: string | null;
  log_tail: string;
  crash_summary?: CrashSummaryDto | null;
}

export const LOG_MAX_LINES = 500;

export const isServerPlugin = (mod: LibraryMod) => mod.platform === "spigot" || mod.platform === "paper";
export const isServerSide = (mod: LibraryMod) => mod.mod_side === "SERVER" || mod.mod_side === "BOTH";

/** The newest iteration that is not applied yet. */
export function currentIteration(list: Iteration[] | undefined): Iteration | null {
  return (list ?? []).find((it) => it.status !== "applied") ?? null;
}

export function fixInFlight(current: Iteration | null): boolean {
  return current !== null && ["pending", "processing", "ready"].includes(current.status);
}

export type MainButtonKind = "stop" | "launching" | "install-first" | "generating" | "play";

export interface MainButton {
  kind: MainButtonKind;
  label: string;
  enabled: boolean;
}

/** The card's foot button: the first row that matches. */
export function mainButton(
  mod: LibraryMod,
  state: { running: boolean; launching: boolean; current: Iteration | null },
): MainButton {
  if (state.running) return { kind: "stop", label: "Stop", enabled: true };
  if (state.launching) return { kind: "launching", label: "Launching...", enabled: false };
  if (fixInFlight(state.current)) {
    return state.current?.status === "ready"
      ? { kind: "install-first", label: "Install Fix First", enabled: false }
      : { kind: "generating", label: "Generating Fix...", enabled: false };
  }
  if (isServerPlugin(mod)) return { kind: "play", label: "Test Plugin", enabled: true };
  if (isServerSide(mod)) return { kind: "play", label: "Test Server Mod", enabled: true };
  return { kind: "play", label: "Play", enabled: true };
}

const PLATFORM_BADGES: Record<string, { text: string; tint: string }> = {
  fabric: { text: "Fabric", tint: "amber" },
  neoforge: { text: "NeoForge", tint: "orange" },
  spigot: { text: "Spigot", tint: "sky" },
  paper: { text: "Paper", tint: "sky" },
};

export function platformBadge(platform: string): { text: string; tint: string } {
  return PLATFORM_BADGES[platform] ?? { text: platform, tint: "neutral" };
}

/** The side label of the info line; null when the mod names no side. */
export function sideLabel(side: string | null): { text: string; server: boolean } | null {
  if (!side) return null;
  if (side === "SERVER") return { text: "Server-side", server: true };
  if (side === "BOTH") return { text: "Client + Server", server: true };
  return { text: "Client-side", server: false };
}

/** Generation id to the id of its running instance; the later instance of a generation wins. */
export function runningMap(runningIds: string[], instances: InstanceRecord[]): Record<string, string> {
  const running = new Set(runningIds);
  const map: Record<string, string> = {};
  for (const inst of instances) {
    const id = inst.id;
    const gen = inst.generation_id;
    if (typeof id === "string" && typeof gen === "string" && running.has(id)) map[gen] = id;
  }
  return map;
}

/** Iterations grouped by generation, each group keeping the list's order. */
export function groupIterations(list: Iteration[]): Record<string, Iteration[]> {
  const map: Record<string, Iteration[]> = {};
  for (const it of list) (map[it.generation_id] ??= []).push(it);
  return map;
}

/** Applies an `iteration-status` event; an iteration not listed yet is left for the next refresh. */
export function applyIterationStatus(
  map: Record<string, Iteration[]>,
  event: IterationStatusEvent,
): Record<string, Iteration[]> {
  const list = map[event.generation_id];
  if (!list || !list.some((it) => it.id === event.iteration_id)) return map;
  return {
    ...map,
    [event.generation_id]: list.map((it) =>
      it.id === event.iteration_id
        ? {
            ...it,
            status: event.status,
            expected_version: event.expected_version,
            error_message: event.error_message ?? it.error_message,
          }
        : it,
    ),
  };
}

/** "HH:MM:SS  line" in local time. */
export function stampLine(line: string, at: Date = new Date()): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}  ${line}`;
}

/** Appends lines, keeping the newest `max`. */
export function appendLog(lines: string[], more: string[], max = LOG_MAX_LINES): string[] {
  const all = lines.concat(more);
  return all.length > max ? all.slice(all.length - max) : all;
}

/** The captured log's size label: characters / 1024, rounded. */
export function logSizeLabel(logTail: string): string {
  return `Captured log (${Math.round((logTail ?? "").length / 1024)} KB)`;
}

/** The address of a mod's page on Buildloft. */
export function buildloftModUrl(base: string, generationId: string): string {
  return base + "/en-US/buildloft/minecraft/chat/" + encodeURIComponent(generationId);
}

/** The Buildloft base used until `get_app_config` answers: a local development server. */
export const DEV_BUILDLOFT_URL = "http://127.0.0.1:8787";
