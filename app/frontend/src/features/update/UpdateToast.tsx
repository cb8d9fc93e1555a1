// The offer of a self-update at the top right of the window.
import { Download, RefreshCw, X } from "lucide-react";
import type { UpdateCheckResult } from "../../lib/types";
import { Spinner } from "../../components/ui";

export function UpdateToast({
  offer,
  installing,
  progress,
  error,
  onDismiss,
  onInstall,
}: {
  offer: UpdateCheckResult;
  installing: boolean;
  progress: number | null;
  error: string | null;
  onDismiss: () => void;
  onInstall: () => void;
}) {
  const width = progress === null ? 0 : Math.min(Math.max(progress, 4), 100);
  return (
    <div
      role="status"
      data-testid="update-toast"
      className="surface-3 fixed top-4 right-4 z-50 rounded-xl p-[14px]"
      style={{ width: "min(360px, calc(100vw - 32px))" }}
    >
      <div className="flex gap-3">
        <div className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg border border-torv-400/30 bg-gradient-to-br from-torv-500/25 to-violet-qy/15 text-torv-200 shadow-glow-torv-soft">
          <RefreshCw size={16} />
        </div>
        <div className="min-w-0 flex-1">
          <div className="flex items-start justify-between gap-2">
            <div className="text-[13px] font-medium text-white">
              {"Torv " + (offer.new_version ?? "latest") + " is ready"}
            </div>
            <button
              type="button"
              aria-label="Dismiss update"
              title="Dismiss update"
              disabled={installing}
              onClick={onDismiss}
              className="press -mt-1 -mr-1 rounded-md p-1 text-[#737373] hover:bg-white/[0.06] hover:text-white"
            >
              <X size={14} />
            </button>
          </div>
          <div className="mt-0.5 text-[12px] text-[#a3a3a3]">{"You are on " + offer.current_version + "."}</div>
          {error && <div className="mt-2 text-[12px] text-[#fca5a5]">{error}</div>}
          {installing && progress !== null && (
            <div className="mt-3 h-1.5 overflow-hidden rounded-full bg-white/[0.06]">
              <div
                data-testid="update-progress"
                className="h-full rounded-full bg-gradient-to-r from-torv-400 to-torv-600"
                style={{ width: `${width}%` }}
              />
            </div>
          )}
          <button
            type="button"
            disabled={installing}
            onClick={onInstall}
            className="press btn-primary mt-3 inline-flex h-8 items-center gap-2 rounded-lg px-3 text-[12px] font-medium"
          >
            {installing ? <Spinner size={14} /> : <Download size={14} />}
            {installing ? "Installing..." : "Restart to update"}
          </button>
        </div>
      </div>
    </div>
  );
}
