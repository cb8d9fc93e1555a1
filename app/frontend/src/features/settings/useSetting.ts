// One stored setting as the page's state: read when its card mounts, written at each change.
import { useCommand } from "../../lib/useCommand";
import { getSetting } from "./api";
import { createSettingWriter } from "./settingsRules";

// One writer for the window's life: a write still queued when the page is left goes on in order.
const writeSetting = createSettingWriter();

/** The setting's value (`fallback` until read, or when the read fails) and its change function. */
export function useSetting<T>(
  key: string,
  read: (stored: string | null) => T,
  fallback: T,
  toText: (value: T) => string,
): [T, (value: T) => void] {
  const stored = useCommand(() => getSetting(key).then(read));
  const change = (value: T) => {
    stored.setData(value);
    void writeSetting(key, toText(value));
  };
  return [stored.data ?? fallback, change];
}
