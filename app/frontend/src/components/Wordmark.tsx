// The product's wordmark: the square mark and "torv" in upper-case monospace.
import { useEffect, useRef } from "react";
import { IDLE_ATTRIBUTE, QUIET_ATTRIBUTE } from "../lib/idleMotion";
import { startGlitchCycle } from "../lib/logoGlitch";

export type WordmarkSize = "sm" | "md" | "lg";

const SIZES: Record<WordmarkSize, { mark: number; text: number; gap: number }> = {
  sm: { mark: 16, text: 13, gap: 8 },
  md: { mark: 18, text: 15, gap: 10 },
  lg: { mark: 32, text: 26, gap: 16 },
};

export function Wordmark({ size = "md", className = "" }: { size?: WordmarkSize; className?: string }) {
  const s = SIZES[size];
  const text = useRef<HTMLSpanElement>(null);
  // The flare is an attribute set straight on the text: two changes a cycle re-render nothing. Like the
  // decorative loops it stays off while the window is idle or quiet.
  useEffect(() => {
    const el = text.current;
    if (!el) return;
    const root = document.documentElement;
    const cycle = startGlitchCycle((on) =>
      el.toggleAttribute("data-glitch", on && !root.hasAttribute(IDLE_ATTRIBUTE) && !root.hasAttribute(QUIET_ATTRIBUTE)),
    );
    const pause = () => cycle.pause();
    const resume = () => cycle.resume();
    el.addEventListener("pointerenter", pause);
    el.addEventListener("pointerleave", resume);
    return () => {
      el.removeEventListener("pointerenter", pause);
      el.removeEventListener("pointerleave", resume);
      cycle.stop();
    };
  }, []);
  return (
    <div
      className={`inline-flex items-center text-white ${className}`}
      style={{ gap: s.gap }}
      data-wordmark={size}
    >
      <svg
        width={s.mark}
        height={s.mark}
        viewBox="0 0 40 40"
        fill="currentColor"
        aria-hidden="true"
        className="shrink-0"
      >
        <path fillRule="evenodd" clipRule="evenodd" d="M0 0H28V28H8V40H0ZM8 8H20V20H8Z" />
        <path d="M32 32H40V40H32Z" />
      </svg>
      <span
        ref={text}
        className="qy-mono bl-logo-text select-none font-medium uppercase leading-none"
        style={{ fontSize: s.text, letterSpacing: "0.32em" }}
      >
        torv
      </span>
    </div>
  );
}
