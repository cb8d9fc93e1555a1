// The official experience's card above the library; dismissed for good through one local-storage key.
import { useState } from "react";
import { ArrowUpRight, Ghost, X } from "lucide-react";
import { OFFICIAL_EXPERIENCE_HOST } from "../../lib/config";
import { openInBrowser } from "../../lib/ipc";

export const PROMO_DISMISSED_KEY = "torv.promo.dismissed:brambleflit";

function readDismissed(): boolean {
  try {
    return window.localStorage.getItem(PROMO_DISMISSED_KEY) === "1";
  } catch {
    return false;
  }
}

export function PromoCard() {
  const [dismissed, setDismissed] = useState(readDismissed);
  if (dismissed) return null;

  const dismiss = () => {
    setDismissed(true);
    try {
      window.localStorage.setItem(PROMO_DISMISSED_KEY, "1");
    } catch {
      // The card comes back with the next window.
    }
  };

  return (
    <section
      aria-label="Brambleflit promotion"
      className="surface-2 qy-grid relative overflow-hidden rounded-xl px-6 py-5"
    >
      <div className="soft-glow pointer-events-none absolute -top-68 -right-64 [--glow-color:color-mix(in_oklab,var(--color-violet-500)_25%,transparent)]" />
      <div className="soft-glow pointer-events-none absolute -bottom-68 -left-64 [--glow-color:color-mix(in_oklab,var(--color-torv-500)_20%,transparent)]" />
      <button
        type="button"
        aria-label="Dismiss Brambleflit promo"
        onClick={dismiss}
        className="press absolute right-3 top-3 rounded-md p-1 text-neutral-500 hover:text-white"
      >
        <X size={14} aria-hidden="true" />
      </button>
      <div className="relative flex items-center gap-5">
        <div className="flex h-11 w-11 shrink-0 items-center justify-center rounded-xl border border-violet-400/30 bg-violet-500/15 text-violet-300">
          <Ghost size={20} aria-hidden="true" />
        </div>
        <div className="min-w-0 flex-1">
          <div className="qy-mono text-[10px] uppercase tracking-[0.2em] text-violet-300">Official experience</div>
          <h2 className="qy-display mt-1 text-[24px] text-white">Brambleflit</h2>
          <p className="mt-1 text-[13px] text-neutral-400">
            The official Quillory experience is live. One click on the site sets it up right here in Torv, ready to
            play.
          </p>
        </div>
        <div className="mr-6 flex shrink-0 flex-col items-center gap-1.5">
          <button
            type="button"
            onClick={() => void openInBrowser("https://" + OFFICIAL_EXPERIENCE_HOST).catch(() => undefined)}
            className="press inline-flex items-center gap-1.5 rounded-lg bg-gradient-to-b from-violet-500 to-torv-600 px-4 py-2 text-[13px] font-medium text-white shadow-glow-torv"
          >
            <ArrowUpRight size={14} aria-hidden="true" />
            Play now
          </button>
          <span className="qy-mono text-[10px] text-neutral-500">{OFFICIAL_EXPERIENCE_HOST}</span>
        </div>
      </div>
    </section>
  );
}
