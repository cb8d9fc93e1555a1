// One action of a kind at a time. The mark is kept in a ref as well as in state: a second press in the
// same tick (before React has rendered the first) must already find it set. The instances page uses one
// guard for every launch, so Play, a world's Play and a server's Join exclude each other.
import { useCallback, useRef, useState } from "react";

export interface GuardedAction<T> {
  /** What the running action is about (for the buttons' texts), or null while none runs. */
  active: T | null;
  isBusy: () => boolean;
  /** Runs `action` unless one is running already; `tag` is `active` until it settles. */
  run: (tag: T, action: () => Promise<void>) => Promise<void>;
  /** Frees the guard before the action settles (the game stopped while its launch call still waits). */
  release: () => void;
}

export function useGuardedAction<T = true>(): GuardedAction<T> {
  const mark = useRef<T | null>(null);
  const [active, setActive] = useState<T | null>(null);
  const isBusy = useCallback(() => mark.current !== null, []);
  const release = useCallback(() => {
    mark.current = null;
    setActive(null);
  }, []);
  const run = useCallback(
    async (tag: T, action: () => Promise<void>) => {
      if (mark.current !== null) return;
      mark.current = tag;
      setActive(tag);
      try {
        await action();
      } finally {
        release();
      }
    },
    [release],
  );
  return { active, isBusy, run, release };
}
