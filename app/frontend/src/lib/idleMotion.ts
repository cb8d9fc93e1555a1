// The status-dot pulses and the spinners are infinite CSS animations: each keeps the compositor drawing
// for as long as it is on screen (the wordmark's flare is a timer of its own that reads the same marks).
// Nobody sees them while the window is hidden or in the background, so the root element then carries
// `data-idle` and the stylesheet pauses them (they resume where they were). Driven by the focus and visibility events only: no timer polls for it.
//
// A window left open in front of nobody is the other idle case: after QUIET_AFTER_MS without a key, a
// click, a wheel turn or a pointer move the root carries `data-quiet`, and the purely decorative loops
// (wordmark, status dots, the assistant's tab) stand still until the next input. Spinners keep turning
// then, since they say that work is under way. The same loops also hold while the pointer moves, and go
// on once it has rested for POINTER_REST_MS. One timeout is armed at a time; inputs only note their time.
//
// Why it matters: without a GPU the page is painted on the CPU, and each step of a running loop is a
// frame of its own (a couple of milliseconds of CPU however small the change), so all of them together
// cost a fair share of a core. Ten seconds without any input (a pointer move counts) is long enough that
// nobody is watching, and halves what a window that was opened and left alone spends before it goes
// quiet. A moving pointer is input enough to keep the window awake, but its hovers already paint frames
// of their own, and a person's eye is on the pointer then rather than on a pulsing dot across the window:
// the loops' steps would only add their frames to those, by a third again over the Library's cards.

/** The parts of `document` and `window` this needs, so a test can hand in its own. */
export interface IdleDocument extends EventTarget {
  readonly hidden: boolean;
  readonly documentElement: { toggleAttribute(name: string, force: boolean): boolean };
  hasFocus(): boolean;
}

export const IDLE_ATTRIBUTE = "data-idle";
export const QUIET_ATTRIBUTE = "data-quiet";
export const QUIET_AFTER_MS = 10_000;
export const POINTER_REST_MS = 500;
const INPUT_EVENTS = ["pointerdown", "pointermove", "keydown", "wheel", "touchstart"] as const;

/** Keeps `data-idle` and `data-quiet` on the root up to date until the returned function is called. */
export function watchIdleMotion(
  doc: IdleDocument = document,
  win: EventTarget = window,
  quietAfterMs: number = QUIET_AFTER_MS,
  pointerRestMs: number = POINTER_REST_MS,
): () => void {
  let focused = doc.hasFocus();
  let lastInput = Date.now();
  let lastMove = -Infinity;
  let quiet = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let timerAt = 0;
  // Sets data-quiet for this moment and returns when it may change next (undefined: only an input
  // changes it).
  const settle = (now: number): number | undefined => {
    const moving = now < lastMove + pointerRestMs;
    const dormant = now >= lastInput + quietAfterMs;
    if (quiet !== (moving || dormant)) {
      quiet = moving || dormant;
      doc.documentElement.toggleAttribute(QUIET_ATTRIBUTE, quiet);
    }
    if (moving) return lastMove + pointerRestMs;
    return dormant ? undefined : lastInput + quietAfterMs;
  };
  // A timer due later than `at` is brought forward; one due earlier stays, and looks again when it fires.
  const arm = (at: number | undefined) => {
    if (at === undefined || (timer !== undefined && timerAt <= at)) return;
    clearTimeout(timer);
    timerAt = at;
    timer = setTimeout(() => {
      timer = undefined;
      arm(settle(Date.now()));
    }, at - Date.now());
  };
  const onInput = (event: Event) => {
    lastInput = Date.now();
    if (event.type === "pointermove") lastMove = lastInput;
    arm(settle(lastInput));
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
  arm(settle(lastInput));
  return () => {
    clearTimeout(timer);
    for (const name of INPUT_EVENTS) win.removeEventListener(name, onInput, { capture: true });
    doc.removeEventListener("visibilitychange", apply);
    win.removeEventListener("focus", onFocus);
    win.removeEventListener("blur", onBlur);
  };
}
