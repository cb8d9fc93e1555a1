// The binding layer over the bridge: `invoke`, `listen` (with the safe-unlisten helper for components),
// `openDialog` and `openInBrowser`. It keeps no state: no cache, no queue, no retry.
import { BRIDGE_MISSING, getBridge, type EventHandler } from "./bridge";

export type { EventHandler, EventMessage } from "./bridge";

/** An argument record as sent: members left out are absent, members given as null are sent as null. */
export type ArgRecord = Record<string, unknown>;

export type UnlistenFn = () => Promise<void>;

/** Calls a command with one argument record (an empty one by default). Failures are the error's text. */
export function invoke<T = unknown>(cmd: string, args: ArgRecord = {}): Promise<T> {
  const bridge = getBridge();
  if (!bridge) return Promise.reject(BRIDGE_MISSING);
  try {
    return bridge.invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(typeof e === "string" ? e : String(e));
  }
}

/**
 * Listens to a core event for any target. Completes with the function that removes the listener again;
 * calling that function more than once removes it only once.
 */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const bridge = getBridge();
  if (!bridge) throw BRIDGE_MISSING;
  const id = await bridge.listen(event, handler as EventHandler);
  let removed = false;
  return async () => {
    if (removed) return;
    removed = true;
    await bridge.unlisten(event, id);
  };
}

/**
 * A listener owned by something with a lifetime (a mounted component). Returns the disposer to call when
 * the owner goes away: a registration that completes after that is removed at once, and a handler that
 * runs after it does nothing. A failed registration leaves the owner without that event.
 */
export function listenWhile<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  let gone = false;
  let unlisten: UnlistenFn | undefined;
  listen<T>(event, (message) => {
    if (!gone) handler(message.payload);
  }).then(
    (fn) => {
      if (gone) void fn().catch(() => undefined);
      else unlisten = fn;
    },
    () => undefined,
  );
  return () => {
    if (gone) return;
    gone = true;
    if (unlisten) void unlisten().catch(() => undefined);
  };
}

/** A filter of the file dialog: a name and the extensions it lets through (without dots). */
export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
}

/** Opens the system's file dialog. Null when cancelled, a path, or a list of paths with `multiple`. */
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("plugin:dialog|open", { options: Object.freeze({ ...options }) });
}

/** Opens an address with the system's default handler, outside the window (`with` stays absent). */
export function openInBrowser(url: string): Promise<void> {
  return invoke<void>("plugin:shell|open", { path: url });
}
