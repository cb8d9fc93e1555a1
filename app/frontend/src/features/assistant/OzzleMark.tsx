// The assistant's mark: a figure eight drawn as a thread, with a traced second pass and, on request, a
// shuttle that travels along it.
import { useId } from "react";

export const OZZLE_PATH = "M 14 12 C 22 4, 30 4, 30 12 C 30 20, 22 20, 14 12 C 6 4, -2 4, -2 12 C -2 20, 6 20, 14 12 Z";

export function OzzleMark({
  size = 28,
  active = true,
  shuttle = false,
}: {
  size?: number;
  active?: boolean;
  shuttle?: boolean;
}) {
  // Each drawn mark has its own gradient ids, so several marks on one page do not share one.
  const uid = useId().replace(/[^A-Za-z0-9_-]/g, "");
  const stroke = `ozzle-stroke-${uid}`;
  const glow = `ozzle-shuttle-${uid}`;
  return (
    <svg
      width={size}
      height={(size * 24) / 28}
      viewBox="-4 0 36 24"
      fill="none"
      aria-hidden="true"
      className="ozzle-mark"
      data-active={active ? "true" : "false"}
    >
      <defs>
        <linearGradient id={stroke} x1="0" y1="0" x2="28" y2="0" gradientUnits="userSpaceOnUse">
          <stop offset="0" stopColor="#a78bfa" />
          <stop offset="0.55" stopColor="#818cf8" />
          <stop offset="1" stopColor="#8b5cf6" />
        </linearGradient>
        <radialGradient id={glow}>
          <stop offset="0" stopColor="#f5f3ff" />
          <stop offset="0.5" stopColor="#c4b5fd" />
          <stop offset="1" stopColor="#8b5cf6" stopOpacity="0" />
        </radialGradient>
      </defs>
      <path
        d={OZZLE_PATH}
        stroke={`url(#${stroke})`}
        strokeWidth={1.6}
        strokeLinecap="round"
        fill="none"
        opacity={active ? 0.9 : 0.7}
      />
      {active && (
        <path
          d={OZZLE_PATH}
          stroke={`url(#${stroke})`}
          strokeWidth={1.6}
          strokeLinecap="round"
          fill="none"
          opacity={0.85}
          className="ozzle-thread-trace"
        />
      )}
      {shuttle && <circle r={2.4} fill={`url(#${glow})`} className="ozzle-shuttle" />}
    </svg>
  );
}
