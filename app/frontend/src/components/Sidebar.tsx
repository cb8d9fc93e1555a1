import { useEffect, useState } from "react";
import { Compass, FileText, Gamepad2, Library, Settings, User, Users, type LucideIcon } from "lucide-react";
import { Wordmark } from "./Wordmark";
import { getAppConfig } from "../lib/commands";

export type PageId = "library" | "experiences" | "profiles" | "parties" | "accounts" | "logs" | "settings";

export const PAGES: { id: PageId; label: string; icon: LucideIcon }[] = [
  { id: "library", label: "Library", icon: Library },
  { id: "experiences", label: "Experiences", icon: Compass },
  { id: "profiles", label: "Instances", icon: Gamepad2 },
  { id: "parties", label: "Parties", icon: Users },
  { id: "accounts", label: "Accounts", icon: User },
  { id: "logs", label: "Logs", icon: FileText },
  { id: "settings", label: "Settings", icon: Settings },
];

/** The shell moves the window when a press starts on an element carrying this attribute. */
export const DRAG_REGION = { "data-torv-drag-region": "" } as const;

export function Sidebar({
  activePage,
  onNavigate,
}: {
  activePage: PageId;
  onNavigate: (page: PageId) => void;
}) {
  const [version, setVersion] = useState<string | null>(null);

  useEffect(() => {
    let gone = false;
    getAppConfig().then(
      (config) => {
        if (!gone) setVersion(config.version);
      },
      () => undefined,
    );
    return () => {
      gone = true;
    };
  }, []);

  return (
    <div className="flex h-full shrink-0 border-r border-white/[0.06]">
      <div className="flex h-full w-16 flex-col items-center bg-[#0d0d0d]" data-testid="rail">
        <div className="h-14 w-full shrink-0" {...DRAG_REGION} />
      </div>
      <div className="flex h-full w-56 flex-col bg-[#111111]">
        <div className="flex h-14 shrink-0 items-center border-b border-white/[0.06] px-5" {...DRAG_REGION}>
          <Wordmark size="md" />
        </div>
        <nav className="flex flex-col gap-0.5 px-3 py-4">
          {PAGES.map(({ id, label, icon: Icon }) => {
            const active = id === activePage;
            return (
              <button
                key={id}
                type="button"
                onClick={() => onNavigate(id)}
                aria-current={active ? "page" : undefined}
                className={
                  "press flex h-9 items-center gap-3 rounded-lg px-3 text-left text-[13px] font-medium " +
                  (active
                    ? "thread-accent-v bg-gradient-to-r from-torv-500/[0.18] via-torv-500/[0.06] to-transparent text-white"
                    : "text-[#a3a3a3] hover:bg-white/[0.04] hover:text-[#e5e5e5]")
                }
              >
                <Icon size={18} className={active ? "text-torv-300" : ""} />
                {label}
              </button>
            );
          })}
        </nav>
        <div className="flex-1" />
        <div className="border-t border-white/[0.06] px-5 py-4">
          <div className="qy-mono text-[11px] text-[#737373]" data-testid="footer-version">
            {"Torv" + (version !== null ? " v" + version : "")}
          </div>
          <div className="qy-mono mt-1 text-[10px] uppercase tracking-[0.18em] text-[#525252]">by Quillory</div>
        </div>
      </div>
    </div>
  );
}
