import { useEffect, useRef } from "react";
import { listenWhile } from "./ipc";

/**
 * Listens to a core event while the component is mounted. The latest handler is used, so the caller
 * need not memoise it; the registration is made once per event name.
 */
export function useEvent<T = unknown>(event: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => listenWhile<T>(event, (payload) => latest.current(payload)), [event]);
}
