// The failed starts of the instances page's profiles, each kept until that profile's next Play. The
// failure events name no profile: every profile that is launching from this page or running when one
// arrives takes it, as the Library's cards do.
import { useCallback, useRef, useState } from "react";
import { useRunFailures } from "../../lib/runFailure";
import type { FriendlyError } from "../../lib/types";

export interface RunFailureMap {
  /** The failure shown for each profile. */
  failures: Record<string, FriendlyError>;
  /** Whether a failure came in for the profile since its last `clear` (read at once, before React draws). */
  has: (profileId: string) => boolean;
  clear: (profileId: string) => void;
}

export function useRunFailureMap(launchingId: string | null, runningIds: string[]): RunFailureMap {
  const [failures, setFailures] = useState<Record<string, FriendlyError>>({});
  const current = useRef(failures);
  const who = useRef({ launchingId, runningIds });
  who.current = { launchingId, runningIds };

  const put = (next: Record<string, FriendlyError>) => {
    current.current = next;
    setFailures(next);
  };
  useRunFailures(launchingId !== null || runningIds.length > 0, (error) => {
    const ids = new Set(who.current.runningIds);
    if (who.current.launchingId !== null) ids.add(who.current.launchingId);
    const next = { ...current.current };
    for (const id of ids) next[id] = error;
    put(next);
  });

  const has = useCallback((profileId: string) => profileId in current.current, []);
  const clear = useCallback((profileId: string) => {
    if (!(profileId in current.current)) return;
    const next = { ...current.current };
    delete next[profileId];
    current.current = next;
    setFailures(next);
  }, []);
  return { failures, has, clear };
}
