// Small pieces every page uses: the page heading, the error banner, the spinner, a labelled field, the
// dialog layer and a live log's lines.
import type { ReactNode } from "react";
import { LoaderCircle } from "lucide-react";

export function PageHeading({ eyebrow, title, children }: { eyebrow: string; title: string; children?: ReactNode }) {
  return (
    <div className="flex items-end justify-between gap-4">
      <div className="min-w-0">
        <div className="qy-eyebrow">{eyebrow}</div>
        <h1 className="qy-display mt-3 text-[36px] tracking-[-0.02em] text-white">{title}</h1>
        {children}
      </div>
    </div>
  );
}

export function ErrorBanner({ text, children }: { text: string; children?: ReactNode }) {
  return (
    <div
      role="alert"
      className="rounded-lg border border-red-400/30 bg-red-500/[0.08] px-4 py-3 text-[13px] text-[#fca5a5]"
    >
      <span className="whitespace-pre-wrap break-words">{text}</span>
      {children}
    </div>
  );
}

export function Spinner({ size = 16, className = "" }: { size?: number; className?: string }) {
  return <LoaderCircle size={size} className={`animate-spin ${className}`} aria-hidden="true" />;
}

export { Dialog, type DialogProps } from "./Dialog";
export { FieldRow } from "./FieldRow";
export { useBatchedLines, type BatchedLinesOptions } from "./useBatchedLines";
