// A modal dialog over the whole window: a dimmed, blurred layer with the dialog box in its middle.
// The layer goes straight into the document's body (a portal): a page's panel may keep a transform
// from its entry animation or clip what overflows it, and either would trap a fixed layer inside
// that panel, leaving the rest of the window bright and clickable. The box never grows past the
// window: what does not fit scrolls inside it.
import { useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useModalLayer } from "./useModalLayer";

export interface DialogProps {
  /** The dialog's accessible name, or the id of the heading that names it. */
  label?: string;
  labelledBy?: string;
  /** Above the frame's own layers (the splash excepted) rather than at the dialogs' usual height. */
  raised?: boolean;
  /** The layer's padding around the box. */
  inset?: "p-4" | "p-6";
  /** A press on the layer outside the box; absent, such a press does nothing. */
  onBackdrop?: () => void;
  /** Escape while this is the topmost dialog: what its close or cancel button does, absent while that is disabled. */
  onEscape?: () => void;
  /** The box's size and look. */
  className: string;
  testId?: string;
  layerTestId?: string;
  children: ReactNode;
}

export function Dialog({
  label,
  labelledBy,
  raised = false,
  inset = "p-4",
  onBackdrop,
  onEscape,
  className,
  testId,
  layerTestId,
  children,
}: DialogProps) {
  const layerRef = useRef<HTMLDivElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  useModalLayer(layerRef, boxRef, onEscape);

  const layer = `fixed inset-0 ${raised ? "z-[100]" : "z-50"} flex items-center justify-center bg-black/70 ${inset} backdrop-blur-sm`;
  const content = (
    <div ref={layerRef} className={layer} data-testid={layerTestId} data-modal-layer="" onClick={onBackdrop}>
      <div
        ref={boxRef}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        aria-labelledby={labelledBy}
        tabIndex={-1}
        className={`${className} max-h-full overflow-y-auto overscroll-contain outline-none`}
        data-testid={testId}
        onClick={onBackdrop && ((e) => e.stopPropagation())}
      >
        {children}
      </div>
    </div>
  );
  // Drawn to markup without a document (the unit tests), the layer stays where it is.
  return typeof document === "undefined" ? content : createPortal(content, document.body);
}
