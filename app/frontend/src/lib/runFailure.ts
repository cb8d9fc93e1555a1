// How the end of a run that went wrong reaches the page that started it. Neither event names the run:
// whoever is launching or running when one arrives takes it, as every page that starts runs does.
//   - `launch-error`: the start failed or the game died, explained by the core;
//   - `world-sync-progress` with the phase "error": the world push after the run failed, with its text.
import { useEffect, useRef } from "react";
import { EVENTS } from "./events";
import { listenWhile } from "./ipc";
import type { FriendlyError, WorldSyncProgress } from "./types";

export const WORLD_PUSH_FAILED_CODE = "world_push_failed";
export const WORLD_PUSH_FAILED_TITLE = "Your world wasn't saved to the cloud";
export const WORLD_PUSH_FAILED_EXPLANATION = "Torv couldn't push this run's world to the cloud.";
export const WORLD_PUSH_FAILED_REMEDIATION =
  "The copy on this computer is unchanged and is pushed again after the next run.";

/** The failed push of a world, told the way a failed start is. */
export function worldPushFailure(progress: WorldSyncProgress): FriendlyError {
  return {
    code: WORLD_PUSH_FAILED_CODE,
    title: WORLD_PUSH_FAILED_TITLE,
    explanation: WORLD_PUSH_FAILED_EXPLANATION,
    remediation: WORLD_PUSH_FAILED_REMEDIATION,
    remediation_url: null,
    raw: typeof progress.message === "string" ? progress.message : null,
  };
}

/** Whether the block shows the failure's own text: only where the explanation alone does not say it. */
export function showsRawText(error: FriendlyError): boolean {
  return (error.code === "unknown" || error.code === WORLD_PUSH_FAILED_CODE) && !!error.raw;
}

/** Hands every run failure to `onFailure` until the returned function is called. */
export function listenRunFailures(onFailure: (error: FriendlyError) => void): () => void {
  const stops = [
    listenWhile<FriendlyError>(EVENTS.launchError, (p) => onFailure(p)),
    listenWhile<WorldSyncProgress>(EVENTS.worldSyncProgress, (p) => {
      if (p?.phase === "error") onFailure(worldPushFailure(p));
    }),
  ];
  return () => stops.forEach((stop) => stop());
}

/** Hands every run failure to `onFailure` while `active` (launching or running) holds. */
export function useRunFailures(active: boolean, onFailure: (error: FriendlyError) => void): void {
  const latest = useRef(onFailure);
  latest.current = onFailure;
  useEffect(() => {
    if (!active) return;
    return listenRunFailures((error) => latest.current(error));
  }, [active]);
}
