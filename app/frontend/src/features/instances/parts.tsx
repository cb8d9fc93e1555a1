// Small pieces the instance views share: the square icon buttons, the overview tiles, a card's header.
import type { ReactNode } from "react";
import { titleCase } from "./profileText";

export function IconButton({
  label,
  onClick,
  disabled,
  active,
  danger,
  children,
}: {
  label: string;
  onClick: () => void;
  disabled?: boolean;
  active?: boolean;
  danger?: boolean;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      disabled={disabled}
      onClick={onClick}
      aria-pressed={active}
      className={
        "press flex h-10 w-10 items-center justify-center rounded-lg border " +
        (active
          ? "border-torv-400/40 bg-torv-500/15 text-torv-300 shadow-glow-torv-soft"
          : "border-white/[0.08] bg-white/[0.03] text-[#a3a3a3] hover:text-white") +
        (danger ? " hover:border-red-400/30 hover:bg-red-500/10 hover:text-[#fca5a5]" : "")
      }
    >
      {children}
    </button>
  );
}

export function Tile({ label, value, green }: { label: string; value: string; green?: boolean }) {
  return (
    <div className="surface-2 rounded-xl px-4 py-3">
      <div className="field-label">{label}</div>
      <div className={"mt-1.5 truncate text-[15px] font-medium " + (green ? "text-[#6ee7b7]" : "text-[#f5f5f5]")}>
        {titleCase(value)}
      </div>
    </div>
  );
}

export function CardHeader({ icon, title, children }: { icon: ReactNode; title: string; children: ReactNode }) {
  return (
    <div className="flex items-center gap-2 border-b border-white/[0.06] px-4 py-3">
      <span className="text-torv-300">{icon}</span>
      <span className="flex-1 text-[14px] font-medium text-white">{title}</span>
      <span className="qy-mono text-[11px] text-[#737373]">{children}</span>
    </div>
  );
}
