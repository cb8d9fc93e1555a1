// A command's result as a page's state: loaded when the component mounts and again whenever `key`
// changes, kept until the next answer, and dropped when it arrives after the component has gone or
// after a newer load was started.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "./format";

export interface CommandResult<T> {
  /** The last answer; undefined until the first one. */
  data: T | undefined;
  loading: boolean;
  /** The last load's failure text, cleared when the next load starts. */
  error: string | null;
  /** Loads again; resolves with the answer, rejects with the failure (the last data stays). */
  refresh: () => Promise<T>;
  /** Replaces the data with what the page has just changed or learnt itself. */
  setData: (data: T) => void;
}

/**
 * `call` runs on mount and when `key` changes (its own identity does not matter). A failure of those
 * loads is kept in `error` and handed to `onError` when given (the page logs some, ignores others).
 */
export function useCommand<T>(call: () => Promise<T>, key?: unknown, onError?: (e: unknown) => void): CommandResult<T> {
  const [state, setState] = useState<{ data: T | undefined; loading: boolean; error: string | null }>({
    data: undefined,
    loading: true,
    error: null,
  });
  const latest = useRef({ call, onError });
  latest.current = { call, onError };
  const alive = useRef(true);
  const newest = useRef(0);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const refresh = useCallback(async () => {
    const id = ++newest.current;
    const current = () => alive.current && id === newest.current;
    setState((s) => ({ ...s, loading: true, error: null }));
    try {
      const data = await latest.current.call();
      if (current()) setState({ data, loading: false, error: null });
      return data;
    } catch (e) {
      if (current()) setState((s) => ({ ...s, loading: false, error: errorText(e) }));
      throw e;
    }
  }, []);

  useEffect(() => {
    refresh().catch((e) => latest.current.onError?.(e));
  }, [refresh, key]);

  const setData = useCallback((data: T) => setState((s) => ({ ...s, data })), []);
  return { ...state, refresh, setData };
}
