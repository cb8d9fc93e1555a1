// What makes a dialog modal for the keyboard: while it is the topmost open dialog, Tab and Shift+Tab
// go round its own controls, focus that lands anywhere else is brought back, Escape does what its
// close button does, and on closing the focus returns to where it was before it opened.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";

/** The open dialogs' layers, the most recently opened last; only that one answers the keyboard. */
const openLayers: HTMLElement[] = [];

const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  '[tabindex]:not([tabindex="-1"])',
].join(",");

/** The controls Tab reaches inside `box`, in document order (hidden ones left out). */
export function focusableIn(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((e) => e.getClientRects().length > 0);
}

/** Where Tab goes from `active` inside a dialog whose controls are `items`; null: the browser's own step. */
export function nextFocus(items: HTMLElement[], active: Element | null, box: HTMLElement, back: boolean): HTMLElement | null {
  if (items.length === 0) return box;
  const first = items[0];
  const last = items[items.length - 1];
  if (!active || !box.contains(active)) return back ? last : first;
  if (active === box) return back ? last : first;
  if (back && active === first) return last;
  if (!back && active === last) return first;
  return null;
}

/** Tab or Shift+Tab. WebKitGTK names Shift+Tab's key "Unidentified" and only its code says "Tab". */
export function isTab(e: Pick<KeyboardEvent, "key" | "code">): boolean {
  return e.key === "Tab" || (e.key === "Unidentified" && e.code === "Tab");
}

export function useModalLayer(
  layerRef: RefObject<HTMLElement | null>,
  boxRef: RefObject<HTMLElement | null>,
  onEscape: (() => void) | undefined,
) {
  // Read while rendering, before the dialog's own field takes the focus.
  const [opener] = useState<Element | null>(() => (typeof document === "undefined" ? null : document.activeElement));
  const escape = useRef(onEscape);
  escape.current = onEscape;

  useLayoutEffect(() => {
    const layer = layerRef.current;
    const box = boxRef.current;
    if (!layer || !box) return;
    openLayers.push(layer);
    // A field of the dialog that asked for the focus keeps it; otherwise the dialog itself takes it,
    // so that the first Tab reaches its first control and Enter presses nothing by surprise.
    if (!box.contains(document.activeElement)) box.focus({ preventScroll: true });
    return () => {
      const at = openLayers.indexOf(layer);
      if (at >= 0) openLayers.splice(at, 1);
      const active = document.activeElement;
      const focusWasHere = !active || active === document.body || layer.contains(active);
      if (focusWasHere && opener instanceof HTMLElement && opener.isConnected && opener !== document.body)
        opener.focus({ preventScroll: true });
    };
  }, [layerRef, boxRef, opener]);

  useEffect(() => {
    const topmost = () => layerRef.current !== null && openLayers[openLayers.length - 1] === layerRef.current;
    const onKey = (e: KeyboardEvent) => {
      const box = boxRef.current;
      if (!box || !topmost()) return;
      if (e.key === "Escape") {
        // Taken here, so that nothing behind the dialog also answers it.
        e.preventDefault();
        e.stopPropagation();
        escape.current?.();
      } else if (isTab(e)) {
        const target = nextFocus(focusableIn(box), document.activeElement, box, e.shiftKey);
        if (target) {
          e.preventDefault();
          // With its ring, as the engine's own Tab would show it: in a dialog opened with the pointer the
          // engine draws none for a focus call unless asked.
          target.focus({ focusVisible: true } as FocusOptions);
        }
      }
    };
    // Focus that something behind the dialog takes (a timer's focus call, a Tab into the page) goes
    // back to the control of the dialog that had it last.
    let lastInside: HTMLElement | null = null;
    const onFocusIn = (e: FocusEvent) => {
      const layer = layerRef.current;
      const box = boxRef.current;
      if (!layer || !box || !topmost() || !(e.target instanceof HTMLElement)) return;
      if (layer.contains(e.target)) {
        lastInside = e.target;
        return;
      }
      (lastInside?.isConnected ? lastInside : box).focus({ preventScroll: true });
    };
    window.addEventListener("keydown", onKey, true);
    document.addEventListener("focusin", onFocusIn, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      document.removeEventListener("focusin", onFocusIn, true);
    };
  }, [layerRef, boxRef]);
}
