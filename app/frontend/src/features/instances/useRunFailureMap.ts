// The failed starts and crashes of the instances page's profiles, each kept until that profile's next
// Play. They are kept for the window's life, outside the page: a game that dies while the player is on
// another page is told when they come back, and one already told stays after a page change. The failure
// events name no profile: every profile that is launching from this page or running when one arrives
// takes it, as the Library's cards do. Running means as the page last read it, less the profiles that
// stopped since (the page may be gone, and nothing reads the list again then).
import { create } from "zustand";
import { EVENTS } from "../../lib/events";
import { listenWhile } from "../../lib/ipc";
import { listenRunFailures } from "../../lib/runFailure";
import type { FriendlyError } from "../../lib/types";

interface RunFailureState {
  /** The failure shown for each profile. */
  failures: Record<string, FriendlyError>;
  /** The profile whose play call from the page is outstanding. */
  launchingId: string | null;
  runningIds: string[];
}

export const useRunFailureStore = create<RunFailureState>()(() => ({
  failures: {},
  launchingId: null,
  runningIds: [],
}));

const set = useRunFailureStore.setState;
const get = useRunFailureStore.getState;

function take(error: FriendlyError) {
  const { launchingId, runningIds, failures } = get();
  const ids = new Set(runningIds);
  if (launchingId !== null) ids.add(launchingId);
  if (ids.size === 0) return;
  const next = { ...failures };
  for (const id of ids) next[id] = error;
  set({ failures: next });
}

function stopped(payload: { profile_id?: unknown } | null) {
  const id = payload?.profile_id;
  if (typeof id !== "string") return;
  const { launchingId, runningIds } = get();
  set({
    launchingId: launchingId === id ? null : launchingId,
    runningIds: runningIds.filter((r) => r !== id),
  });
}

// Listening while some profile launches or runs, whether the page is there or not.
let stopListening: (() => void) | null = null;
useRunFailureStore.subscribe(({ launchingId, runningIds }) => {
  const active = launchingId !== null || runningIds.length > 0;
  if (active && !stopListening) {
    const stops = [listenRunFailures(take), listenWhile(EVENTS.profileStopped, stopped)];
    stopListening = () => stops.forEach((stop) => stop());
  } else if (!active && stopListening) {
    stopListening();
    stopListening = null;
  }
});

export const runFailures = {
  /** Whether a failure came in for the profile since its last `clear` (read at once, before React draws). */
  has: (profileId: string) => profileId in get().failures,
  clear(profileId: string) {
    const { failures } = get();
    if (!(profileId in failures)) return;
    const next = { ...failures };
    delete next[profileId];
    set({ failures: next });
  },
  /** A play call from the page started (the profile) or ended (null). */
  launching(profileId: string | null) {
    set({ launchingId: profileId });
  },
  /** The running profiles as a refresh of the page read them. */
  running(ids: string[]) {
    const { runningIds } = get();
    if (ids.length === runningIds.length && ids.every((id, i) => id === runningIds[i])) return;
    set({ runningIds: ids });
  },
};
