// The wordmark's shimmer, the status-dot pulses and the spinners are infinite CSS animations: each keeps
// the compositor drawing every frame for as long as it is on screen. Nobody sees them while the window is
// hidden or in the background, so the root element then carries `data-idle` and the stylesheet pauses them
// (they resume where they were). Driven by the focus and visibility events only: no timer polls for it.

/** The parts of `document` and `window` this needs, so a test can hand in its own. */
export interface IdleDocument extends EventTarget {
  readonly hidden: boolean;
  readonly documentElement: { toggleAttribute(name: string, force: boolean): boolean };
  hasFocus(): boolean;
}

export const IDLE_ATTRIBUTE = "data-idle";

/** Keeps `data-idle` on the root up to date until the returned function is called. */
export function watchIdleMotion(doc: IdleDocument = document, win: EventTarget = window): () => void {
  let focused = doc.hasFocus();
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
  apply();
  return () => {
    doc.removeEventListener("visibilitychange", apply);
    win.removeEventListener("focus", onFocus);
    win.removeEventListener("blur", onBlur);
  };
}
