// A failed start (or the failed world push after a run) explained: title, what happened, what to do and
// a link to more help. For the catch-all explanation the failure's own text follows, since nothing else
// on the page says what went wrong.
import { ExternalLink } from "lucide-react";
import { openInBrowser } from "../lib/ipc";
import { showsRawText } from "../lib/runFailure";
import type { FriendlyError } from "../lib/types";

export function FriendlyErrorBlock({ error, className = "" }: { error: FriendlyError; className?: string }) {
  const url = error.remediation_url;
  return (
    <div
      role="alert"
      className={`rounded-lg border border-red-400/30 bg-red-500/[0.08] px-3 py-2 text-[12px] text-[#fca5a5] ${className}`}
      data-testid="launch-error"
      data-code={error.code}
    >
      <div className="font-semibold text-red-200">{error.title}</div>
      <p className="mt-1">{error.explanation}</p>
      {showsRawText(error) && (
        <p className="qy-mono mt-1 text-[11px] whitespace-pre-wrap text-red-200/80 [overflow-wrap:anywhere]" data-testid="launch-error-raw">
          {error.raw}
        </p>
      )}
      {error.remediation && <p className="mt-1 text-red-200/90">{error.remediation}</p>}
      {url && (
        <button
          type="button"
          className="btn-quiet press mt-2 inline-flex items-center gap-1.5 rounded-md px-2 py-1 text-[11px]"
          onClick={() => void openInBrowser(url).catch(() => undefined)}
        >
          <ExternalLink size={11} aria-hidden="true" />
          Open link
        </button>
      )}
    </div>
  );
}
