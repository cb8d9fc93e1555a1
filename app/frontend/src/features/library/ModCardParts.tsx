// Two parts of a mod's card: the state of the fix it waits for, and its launch log.
import type { RefObject } from "react";
import { AlertTriangle, ChevronDown, ChevronRight, Copy, Download, Sparkles, Terminal } from "lucide-react";
import { Spinner } from "../../components/ui";
import type { Iteration } from "./libraryRules";

export function IterationStatusBlock({
  iteration,
  running,
  installing,
  onInstall,
}: {
  iteration: Iteration;
  running: boolean;
  installing: boolean;
  onInstall: () => void;
}) {
  if (iteration.status === "ready") {
    return (
      <div
        className="rounded-lg border border-emerald-400/25 bg-emerald-400/[0.07] px-3 py-2.5"
        data-testid="iteration-block"
        data-status="ready"
      >
        <div className="flex items-center gap-2 text-[13px] font-medium text-emerald-200">
          <Sparkles size={14} aria-hidden="true" />
          {"v" + iteration.expected_version + " is ready to install"}
        </div>
        <p className="mt-1 text-[12px] text-emerald-100/70">Quillory has cooked up a fix. Install it and retest.</p>
        <button
          type="button"
          className="btn-go press mt-2 inline-flex items-center gap-1.5 rounded-md px-3 py-1.5 text-[12px] font-medium"
          disabled={installing}
          onClick={onInstall}
        >
          {installing ? <Spinner size={12} /> : <Download size={12} aria-hidden="true" />}
          {running ? "Stop & install" : "Install"}
        </button>
      </div>
    );
  }
  if (iteration.status === "failed") {
    return (
      <div
        className="rounded-lg border border-red-400/25 bg-red-500/[0.07] px-3 py-2.5 text-[12px] text-[#fca5a5]"
        data-testid="iteration-block"
        data-status="failed"
      >
        <div className="flex items-center gap-2 font-medium text-red-200">
          <AlertTriangle size={14} aria-hidden="true" />
          {"Couldn't generate a fix"}
        </div>
        {/* A compiler's message names long classes and paths: they wrap anywhere rather than widen the card. */}
        {iteration.error_message && <p className="mt-1 [overflow-wrap:anywhere]">{iteration.error_message}</p>}
      </div>
    );
  }
  return (
    <div
      className="flex items-center gap-2 rounded-lg border border-torv-400/25 bg-torv-500/[0.08] px-3 py-2.5 text-[12px] text-torv-200"
      data-testid="iteration-block"
      data-status={iteration.status}
    >
      <Spinner size={14} />
      {"Quillory is cooking a fix for v" + iteration.expected_version + "…"}
    </div>
  );
}

export function LaunchLog({
  lines,
  launching,
  detail,
  open,
  onToggle,
  boxRef,
}: {
  lines: string[];
  launching: boolean;
  detail: string;
  open: boolean;
  onToggle: () => void;
  boxRef: RefObject<HTMLDivElement | null>;
}) {
  return (
    <div className="rounded-lg border border-white/[0.06] bg-black/30" data-testid="launch-log">
      <button
        type="button"
        className="flex w-full items-center gap-2 px-3 py-2 text-left text-[12px]"
        title={open ? "Hide verbose log" : "Show verbose log"}
        onClick={onToggle}
      >
        <Terminal size={13} aria-hidden="true" className="text-neutral-500" />
        <span
          className={"min-w-0 flex-1 truncate " + (launching ? "animate-pulse text-torv-300" : "text-neutral-300")}
          data-testid="launch-log-title"
        >
          {launching ? detail || "Starting..." : "Launch log"}
        </span>
        {lines.length > 0 && (
          <span className="qy-mono text-[10px] text-neutral-500" data-testid="launch-log-count">
            {lines.length}
          </span>
        )}
        {open ? <ChevronDown size={13} aria-hidden="true" /> : <ChevronRight size={13} aria-hidden="true" />}
      </button>
      {open && (
        <div className="border-t border-white/[0.06] px-3 py-2">
          <div
            ref={boxRef}
            className="qy-mono max-h-48 overflow-y-auto text-[10.5px] leading-relaxed text-neutral-400 [overflow-wrap:anywhere]"
            data-testid="launch-log-lines"
          >
            {lines.length === 0 ? (
              <p className="italic text-neutral-500">Waiting for launcher output...</p>
            ) : (
              lines.map((line, i) => <div key={i}>{line}</div>)
            )}
          </div>
          {lines.length > 0 && (
            <button
              type="button"
              title="Copy log to clipboard"
              className="btn-quiet press mt-2 inline-flex items-center gap-1.5 rounded-md px-2 py-1 text-[11px]"
              onClick={() => void navigator.clipboard?.writeText(lines.join("\n")).catch(() => undefined)}
            >
              <Copy size={11} aria-hidden="true" />
              Copy
            </button>
          )}
        </div>
      )}
    </div>
  );
}
