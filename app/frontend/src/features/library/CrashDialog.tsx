// Asks whether to send a crashed mod's captured log to Buildloft for an automatic fix.
import { useRef, useState } from "react";
import { flushSync } from "react-dom";
import { AlertTriangle, ChevronDown, ChevronRight, Send, X } from "lucide-react";
import { requestIteration } from "./api";
import { errorText } from "../../lib/format";
import { Spinner, Dialog } from "../../components/ui";
import { logSizeLabel, type CrashPayload } from "./libraryRules";

export const NOTE_MAX_CHARS = 2000;

/** How far a focus ring reaches past its control: the note field's glow is 3 px, the engine's ring no more. */
const RING_PX = 4;

/**
 * Scrolls `box` by as little as it takes to show the control that took the focus wholly, with its ring
 * and, for a field, the label above it; the engine's own scroll shows the control's box alone, or only
 * the caret's line of a text field. What is taller than the box keeps its top in view.
 */
function revealFocused(box: HTMLElement, control: HTMLElement) {
  const own = control.getBoundingClientRect();
  const label = control.closest("label");
  const named = label && box.contains(label) ? label.getBoundingClientRect() : own;
  const top = Math.min(named.top, own.top - RING_PX);
  const bottom = Math.max(named.bottom, own.bottom + RING_PX);
  const viewTop = box.getBoundingClientRect().top + box.clientTop;
  const viewBottom = viewTop + box.clientHeight;
  if (top < viewTop) box.scrollTop -= viewTop - top;
  else if (bottom > viewBottom) box.scrollTop += Math.min(bottom - viewBottom, top - viewTop);
}

export function CrashDialog({
  payload,
  modName,
  onClose,
  onSent,
}: {
  payload: CrashPayload;
  modName: string;
  onClose: () => void;
  onSent: () => void;
}) {
  const [note, setNote] = useState("");
  const [logOpen, setLogOpen] = useState(false);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const summary = payload.crash_summary ?? null;
  const sendButton = useRef<HTMLButtonElement>(null);

  const send = async () => {
    if (sending) return;
    // Pressed from the keyboard, the button shows its ring; it shows it again when it has the focus back.
    const ring = sendButton.current?.matches(":focus-visible") ?? false;
    setSending(true);
    setError(null);
    const trimmed = note.trim();
    try {
      await requestIteration({
        instance_id: payload.instance_id,
        generation_id: payload.generation_id,
        prior_version: payload.prior_version,
        mod_side: payload.mod_side,
        log_tail: payload.log_tail,
        user_note: trimmed ? trimmed : null,
        crash_summary: summary,
      });
      setSending(false);
      onSent();
    } catch (e) {
      // Disabled while the request ran, the button lost the focus: it takes it back once it is enabled
      // again, so the keyboard goes on from where it was.
      flushSync(() => {
        setError(errorText(e));
        setSending(false);
      });
      sendButton.current?.focus({ focusVisible: ring } as FocusOptions);
    }
  };

  return (
    <Dialog
      label={modName + " crashed"}
      inset="p-6"
      onEscape={sending ? undefined : onClose}
      className="surface-3 flex w-full max-w-xl flex-col rounded-2xl px-5 py-6"
      testId="crash-dialog"
    >
      <div className="flex shrink-0 items-start gap-3 px-1">
        <AlertTriangle size={20} className="mt-0.5 shrink-0 text-amber-400" aria-hidden="true" />
        <div className="min-w-0 flex-1">
          <h2 className="text-[16px] font-semibold text-white [overflow-wrap:anywhere]">{modName + " crashed"}</h2>
          <p className="mt-1 text-[13px] text-neutral-400">Send the captured logs to Quillory for an automatic fix?</p>
        </div>
        <button
          type="button"
          title="Dismiss"
          aria-label="Dismiss"
          disabled={sending}
          onClick={onClose}
          className="press rounded-md p-1 text-neutral-400 hover:text-white"
        >
          <X size={16} aria-hidden="true" />
        </button>
      </div>

      {/* On a short window the title and the buttons stay in sight and what lies between scrolls. The
          gutter keeps the focus rings of the controls inside it from being cut off; the box's padding
          gives it room and the header, error and buttons take the same inset, so nothing reaches past
          the box's edge to make it scroll sideways. */}
      <div
        className="mt-4 min-h-0 flex-1 overflow-y-auto overscroll-contain px-1 pb-1"
        data-testid="crash-body"
        onFocus={(e) => {
          if (e.target instanceof HTMLElement) revealFocused(e.currentTarget, e.target);
        }}
      >
        {summary?.exception && (
          <div className="mb-4 rounded-lg border border-white/[0.08] bg-black/40 px-3 py-2" data-testid="crash-exception">
            <div className="field-label">Exception</div>
            <div className="qy-mono mt-1 text-[12px] text-red-200 [overflow-wrap:anywhere]">{summary.exception}</div>
            {summary.description && (
              <div className="mt-1 text-[12px] text-neutral-400 [overflow-wrap:anywhere]">{summary.description}</div>
            )}
          </div>
        )}

        <label className="block">
          <span className="field-label">What were you doing? (optional)</span>
          <textarea
            rows={3}
            maxLength={NOTE_MAX_CHARS}
            value={note}
            disabled={sending}
            onChange={(e) => setNote(e.target.value)}
            placeholder="e.g. crashed when I right-clicked a chest with the new wand"
            className="field mt-1.5 w-full resize-none px-3 py-2 text-[13px]"
          />
        </label>
        <p className="mt-1 text-[11px] text-neutral-500">
          The launcher already includes the crash log. Add anything that isn't visible there — what you clicked, what
          you expected to happen.
        </p>

        <div className="mt-4">
          <button
            type="button"
            className="inline-flex items-center gap-1.5 text-[12px] text-neutral-300"
            onClick={() => setLogOpen((o) => !o)}
            data-testid="crash-log-toggle"
          >
            {logOpen ? <ChevronDown size={13} aria-hidden="true" /> : <ChevronRight size={13} aria-hidden="true" />}
            {logSizeLabel(payload.log_tail)}
          </button>
          {logOpen && (
            <pre
              // A stop for the keyboard, which can then scroll it.
              tabIndex={0}
              aria-label="Captured log"
              className="qy-mono mt-2 max-h-48 overflow-y-auto whitespace-pre-wrap rounded-lg bg-black/40 p-3 text-[11px] text-neutral-400 [overflow-wrap:anywhere]"
              data-testid="crash-log"
            >
              {payload.log_tail ? payload.log_tail : "(empty)"}
            </pre>
          )}
        </div>
      </div>

      {error && (
        <div
          role="alert"
          className="mx-1 mt-4 shrink-0 rounded-lg border border-red-400/30 bg-red-500/[0.08] px-3 py-2 text-[12px] text-[#fca5a5]"
        >
          {error}
        </div>
      )}

      <div className="mt-5 flex shrink-0 justify-end gap-2 px-1">
        <button
          type="button"
          disabled={sending}
          onClick={onClose}
          className="btn-quiet press rounded-lg px-4 py-2 text-[13px]"
        >
          Not now
        </button>
        <button
          ref={sendButton}
          type="button"
          disabled={sending}
          onClick={() => void send()}
          className="btn-primary press inline-flex items-center gap-2 rounded-lg px-4 py-2 text-[13px] font-medium"
        >
          {sending ? <Spinner size={14} /> : <Send size={14} aria-hidden="true" />}
          {sending ? "Sending..." : "Send to Buildloft"}
        </button>
      </div>
    </Dialog>
  );
}
