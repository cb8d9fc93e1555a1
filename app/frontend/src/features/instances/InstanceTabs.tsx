// The open profile's tab bar: overview, content (with its count) and play.
import { Gamepad2, LayoutDashboard, Package } from "lucide-react";

export type Tab = "overview" | "content" | "play";

const TABS = [
  ["overview", "Overview", LayoutDashboard],
  ["content", "Content", Package],
  ["play", "Play", Gamepad2],
] as const;

export function InstanceTabs({ tab, onTab, contentCount }: { tab: Tab; onTab: (tab: Tab) => void; contentCount: number }) {
  return (
    <div role="tablist" aria-label="Instance sections" className="flex gap-1 border-b border-white/[0.06]">
      {TABS.map(([id, label, Icon]) => {
        const selected = tab === id;
        return (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={selected}
            onClick={() => onTab(id)}
            className={
              "press relative flex h-10 items-center gap-2 px-4 text-[13px] font-medium " +
              (selected ? "text-white" : "text-[#737373] hover:text-[#d4d4d4]")
            }
          >
            <Icon size={15} />
            {label}
            {id === "content" && contentCount > 0 && (
              <span className="qy-mono text-[11px] text-[#a3a3a3]" data-testid="content-count">
                {contentCount}
              </span>
            )}
            {selected && (
              <span className="absolute right-3 bottom-[-1px] left-3 h-[2px] rounded-full bg-torv-300 shadow-[0_0_12px_rgb(165_180_252/0.8)]" />
            )}
          </button>
        );
      })}
    </div>
  );
}
