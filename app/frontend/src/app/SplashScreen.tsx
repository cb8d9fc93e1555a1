// The splash over the window for its first moments: the wordmark, a growing thread line, the credit.
import { useEffect, useRef, useState } from "react";
import { Wordmark } from "../components/Wordmark";

export type SplashStage = "torv" | "divider" | "credit" | "fadeout";

/** Milliseconds after mount at which each step happens. */
export const SPLASH_TIMINGS = { divider: 700, credit: 1100, fadeout: 2600, complete: 3100 };

export function SplashScreen({
  onComplete,
  timings = SPLASH_TIMINGS,
}: {
  onComplete: () => void;
  timings?: typeof SPLASH_TIMINGS;
}) {
  const [stage, setStage] = useState<SplashStage>("torv");
  const done = useRef(onComplete);
  done.current = onComplete;

  useEffect(() => {
    const timers = [
      setTimeout(() => setStage("divider"), timings.divider),
      setTimeout(() => setStage("credit"), timings.credit),
      setTimeout(() => setStage("fadeout"), timings.fadeout),
      setTimeout(() => done.current(), timings.complete),
    ];
    return () => timers.forEach(clearTimeout);
  }, [timings]);

  const fading = stage === "fadeout";
  const lineOn = stage !== "torv";
  const creditOn = stage === "credit" || stage === "fadeout";

  return (
    <div
      data-testid="splash"
      data-stage={stage}
      onClick={() => done.current()}
      className="fixed inset-0 z-[110] flex items-center justify-center overflow-hidden bg-[#0a0a0a] transition-opacity duration-500"
      style={{ opacity: fading ? 0 : 1, pointerEvents: fading ? "none" : "auto" }}
    >
      <div className="qy-grid absolute inset-0 opacity-40" aria-hidden="true" />
      <div
        className="absolute inset-0"
        aria-hidden="true"
        style={{
          background:
            "radial-gradient(circle at 50% 42%, rgba(99,102,241,0.22), transparent 50%), radial-gradient(circle at 50% 72%, rgba(139,92,246,0.10), transparent 55%)",
        }}
      />
      <div
        className="absolute inset-0 opacity-70"
        aria-hidden="true"
        style={{ background: "radial-gradient(ellipse 60% 50% at 50% 50%, transparent 40%, rgba(10,10,10,0.85) 100%)" }}
      />
      <div className="relative flex flex-col items-center">
        <div style={{ animation: "splash-torv-enter 800ms cubic-bezier(0.16, 1, 0.3, 1) both" }}>
          <Wordmark size="lg" />
        </div>
        <div
          className="bg-thread-fade mt-16 h-px"
          data-testid="splash-line"
          style={{
            width: lineOn ? 160 : 0,
            opacity: lineOn ? 1 : 0,
            transition: "width 700ms ease-out, opacity 700ms ease-out",
          }}
        />
        <div
          className="qy-mono mt-5 text-[10px] font-medium uppercase tracking-[0.45em] text-[#737373]"
          style={{
            opacity: creditOn ? 1 : 0,
            transform: creditOn ? "translateY(0)" : "translateY(4px)",
            transition: "opacity 700ms ease-out, transform 700ms ease-out",
          }}
        >
          Quillory
        </div>
      </div>
    </div>
  );
}
