// A live log's lines as state. A busy game or server can print thousands of lines a second: they are
// taken as they arrive and drawn once per frame.
import { useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { listenWhile } from "../../lib/ipc";

export interface BatchedLinesOptions {
  /** Turns an arriving line into the line kept (a time stamp, say); called as the line arrives. */
  toLine?: (line: string) => string;
  /** Adds a batch to the lines shown and cuts them to the most kept. */
  append: (lines: string[], more: string[]) => string[];
  /** The most lines a batch holds: older ones waiting for the frame are dropped. */
  max: number;
}

/**
 * Listens to `event` (a payload with `line`) while `source` is set, and again from scratch whenever it
 * changes. Lines still waiting for a frame when listening stops are added then.
 */
export function useBatchedLines(
  event: string,
  source: string | boolean | null,
  options: BatchedLinesOptions,
): [string[], Dispatch<SetStateAction<string[]>>] {
  const [lines, setLines] = useState<string[]>([]);
  const latest = useRef(options);
  latest.current = options;

  useEffect(() => {
    if (!source) return;
    let pending: string[] = [];
    let frame = 0;
    const add = (batch: string[]) => setLines((old) => latest.current.append(old, batch));
    const flush = () => {
      frame = 0;
      const batch = pending;
      pending = [];
      add(batch);
    };
    const stop = listenWhile<{ line?: string }>(event, (payload) => {
      const line = String(payload?.line ?? "");
      const { toLine, max } = latest.current;
      pending.push(toLine ? toLine(line) : line);
      if (pending.length > max) pending = pending.slice(pending.length - max);
      if (!frame) frame = requestAnimationFrame(flush);
    });
    return () => {
      stop();
      if (frame) cancelAnimationFrame(frame);
      if (pending.length) add(pending);
    };
  }, [event, source]);

  return [lines, setLines];
}
