// The contract between the page and the shell. The shell injects `window.__TORV__` with a user script
// before any page script runs; BRIDGE.md beside package.json describes the same contract for the
// shell's side. Everything the page sends to the core goes through these three functions.

/** What a listener receives: the event's name, its numeric id and the emitted JSON value. */
export interface EventMessage<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (message: EventMessage<T>) => void;

export interface TorvBridge {
  /**
   * Calls a command (an own command like "list_profiles" or a shell operation like
   * "plugin:dialog|open") with one argument record. Resolves with the command's JSON result and
   * rejects with the error's text (a string, never an Error object).
   */
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /**
   * Registers the handler in the bridge's local table and asks the shell to deliver `event` to it
   * ("plugin:event|listen"). Resolves with the listener id that `unlisten` takes.
   */
  listen(event: string, handler: EventHandler): Promise<number>;
  /** Removes the handler from the local table and tells the shell ("plugin:event|unlisten"). */
  unlisten(event: string, id: number): Promise<void>;
}

declare global {
  interface Window {
    __TORV__?: TorvBridge;
  }
  var __TORV__: TorvBridge | undefined;
}

/** The text a call fails with when the page runs outside the shell (a plain browser, no fake). */
export const BRIDGE_MISSING = "Torv bridge is not available";

/** The injected bridge, or undefined outside the shell. Looked up per call so a test can swap it. */
export function getBridge(): TorvBridge | undefined {
  return globalThis.__TORV__;
}
