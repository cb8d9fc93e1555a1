// The status-dot pulses and the spinners are infinite CSS animations: each keeps the compositor drawing
// for as long as it is on screen (the wordmark's flare is a timer of its own that reads the same marks).
// Nobody sees them while the window is hidden or in the background, so the root element then carries
// `data-idle` and the stylesheet pauses them (they resume where they were). Driven by the focus and visibility events only: no timer polls for it.
//
// A window left open in front of nobody is the other idle case: after QUIET_AFTER_MS without a key, a
// click, a wheel turn or a pointer move the root carries `data-quiet`, and the purely decorative loops
// (wordmark, status dots, the assistant's tab) stand still until the next input. Spinners keep turning
// then, since they say that work is under way. One timeout is armed at a time; inputs only note their time.
//
// Why it matters: without a GPU the page is painted on the CPU, and each running loop keeps a 60 fps
// stream of frames going that costs a quarter to a third of a core on its own (all of them together more
// than half). Ten seconds without any input (a pointer move counts) is long enough that nobody is
// watching, and halves what a window that was opened and left alone spends before it goes quiet.

/** The parts of `document` and `window` this needs, so a test can hand in its own. */
export interface IdleDocument extends EventTarget {
  readonly hidden: boolean;
  readonly documentElement: { toggleAttribute(name: string, force: boolean): boolean };
  hasFocus(): boolean;
}

export const IDLE_ATTRIBUTE = "data-idle";
export const QUIET_ATTRIBUTE = "data-quiet";
export const QUIET_AFTER_MS = 10_000;
const INPUT_EVENTS = ["pointerdown", "pointermove", "keydown", "wheel", "touchstart"] as const;

/** Keeps `data-idle` on the root up to date until the returned function is called. */
export function watchIdleMotion(
  doc: IdleDocument = document,
  win: EventTarget = window,
  quietAfterMs: number = QUIET_AFTER_MS,
): () => void {
  let focused = doc.hasFocus();
  let lastInput = Date.now();
  let quiet = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const armQuiet = (delay: number) => {
    timer = setTimeout(() => {
      const left = lastInput + quietAfterMs - Date.now();
      if (left > 0) {
        armQuiet(left);
        return;
      }
      timer = undefined;
      quiet = true;
      doc.documentElement.toggleAttribute(QUIET_ATTRIBUTE, true);
    }, delay);
  };
  const onInput = () => {
    lastInput = Date.now();
    if (quiet) {
      quiet = false;
      doc.documentElement.toggleAttribute(QUIET_ATTRIBUTE, false);
    }
    if (timer === undefined) armQuiet(quietAfterMs);
  };
  const apply = () => {
    doc.documentElement.toggleAttribute(IDLE_ATTRIBUTE, doc.hidden || !focused);
  };
  const onFocus = () => {
    focused = true;
    apply();
  };
  const onBlur = () => {
    focused = false;
    apply();
  };
  doc.addEventListener("visibilitychange", apply);
  win.addEventListener("focus", onFocus);
  win.addEventListener("blur", onBlur);
  for (const name of INPUT_EVENTS) win.addEventListener(name, onInput, { passive: true, capture: true });
  apply();
  doc.documentElement.toggleAttribute(QUIET_ATTRIBUTE, false);
  armQuiet(quietAfterMs);
  return () => {
    clearTimeout(timer);
    for (const name of INPUT_EVENTS) win.removeEventListener(name, onInput, { capture: true });
    doc.removeEventListener("visibilitychange", apply);
    win.removeEventListener("focus", onFocus);
    win.removeEventListener("blur", onBlur);
  };
}
