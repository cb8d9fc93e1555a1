// A dialog over the whole window: a dimmed, blurred layer with the dialog box in its middle.
import { useEffect, type ReactNode } from "react";

export interface DialogProps {
  /** The dialog's accessible name, or the id of the heading that names it. */
  label?: string;
  labelledBy?: string;
  /** Marked modal for assistive technology (the default); the parties' dialogs are not. */
  modal?: boolean;
  /** Above the frame's own layers (the splash excepted) rather than at the dialogs' usual height. */
  raised?: boolean;
  /** The layer's padding around the box: "p-4", "p-6" or none. */
  inset?: "" | "p-4" | "p-6";
  /** A press on the layer outside the box; absent, such a press does nothing. */
  onBackdrop?: () => void;
  /** Escape anywhere in the window while the dialog is open. */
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
  modal = true,
  raised = false,
  inset = "",
  onBackdrop,
  onEscape,
  className,
  testId,
  layerTestId,
  children,
}: DialogProps) {
  useEffect(() => {
    if (!onEscape) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onEscape();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onEscape]);

  const layer = `fixed inset-0 ${raised ? "z-[100]" : "z-50"} flex items-center justify-center bg-black/70 ${inset ? inset + " " : ""}backdrop-blur-sm`;
  return (
    <div className={layer} data-testid={layerTestId} onClick={onBackdrop}>
      <div
        role="dialog"
        aria-modal={modal ? "true" : undefined}
        aria-label={label}
        aria-labelledby={labelledBy}
        className={className}
        data-testid={testId}
        onClick={onBackdrop && ((e) => e.stopPropagation())}
      >
        {children}
      </div>
    </div>
  );
}
