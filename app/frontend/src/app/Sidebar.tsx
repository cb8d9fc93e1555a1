import { useEffect, useRef, useState } from "react";
import { Compass, FileText, Gamepad2, Library, Plus, Settings, User, Users, type LucideIcon } from "lucide-react";
import { Wordmark } from "../components/Wordmark";
import { getAppConfig, getRunningInstances, listProfiles } from "../lib/api";
import { EVENTS } from "../lib/events";
import { initials, splitTag } from "../lib/format";
import { listenWhile } from "../lib/ipc";
import { keepIfSame } from "../lib/same";
import type { Profile } from "../lib/types";
import { isSignedIn, useAccounts } from "../stores/accounts";
import { DoctorCard } from "../features/doctor/DoctorCard";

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

/** The rail shows buttons for this many profiles at most. */
export const RAIL_MAX_PROFILES = 10;
export const RAIL_POLL_MS = 5000;

/** The shell moves the window when a press starts on an element carrying this attribute. */
export const DRAG_REGION = { "data-torv-drag-region": "" } as const;

export function Sidebar({
  activePage,
  onNavigate,
  selectedProfileId = null,
  onSelectProfile = () => undefined,
  profileRefreshKey = 0,
  pollMs = RAIL_POLL_MS,
}: {
  activePage: PageId;
  onNavigate: (page: PageId) => void;
  selectedProfileId?: string | null;
  onSelectProfile?: (id: string | null) => void;
  profileRefreshKey?: number;
  pollMs?: number;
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

  const navigate = (id: PageId) => {
    // The instances page opens on its list from the navigation.
    if (id === "profiles") onSelectProfile(null);
    onNavigate(id);
  };

  return (
    <div className="flex h-full shrink-0 border-r border-white/[0.06]">
      <ProfileRail
        activePage={activePage}
        onNavigate={onNavigate}
        selectedProfileId={selectedProfileId}
        onSelectProfile={onSelectProfile}
        profileRefreshKey={profileRefreshKey}
        pollMs={pollMs}
      />
      <div className="flex h-full w-56 flex-col bg-[#111111]">
        <div className="flex h-14 shrink-0 items-center border-b border-white/[0.06] px-5" {...DRAG_REGION}>
          <Wordmark size="md" />
        </div>
        {/* Below the header everything scrolls as one: at the window's smallest height, and with a test
            server's console docked under it, no item and none of the Doctor's blockers is squeezed
            out of reach. */}
        <div className="flex min-h-0 flex-1 flex-col overflow-y-auto" data-testid="sidebar-scroll">
          <nav className="flex shrink-0 flex-col gap-0.5 px-3 py-4">
            {PAGES.map(({ id, label, icon: Icon }) => {
              const active = id === activePage;
              return (
                <button
                  key={id}
                  type="button"
                  onClick={() => navigate(id)}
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
          <div className="shrink-0">
            <DoctorCard />
          </div>
          <div className="flex-1" />
          <AccountButton onOpen={() => onNavigate("accounts")} />
          <div className="shrink-0 border-t border-white/[0.06] px-5 py-4">
            <div className="qy-mono text-[11px] text-[#737373]" data-testid="footer-version">
              {"Torv" + (version !== null ? " v" + version : "")}
            </div>
            <div className="qy-mono mt-1 text-[10px] uppercase tracking-[0.18em] text-[#525252]">by Quillory</div>
          </div>
        </div>
      </div>
    </div>
  );
}

function ProfileRail({
  activePage,
  onNavigate,
  selectedProfileId,
  onSelectProfile,
  profileRefreshKey,
  pollMs,
}: {
  activePage: PageId;
  onNavigate: (page: PageId) => void;
  selectedProfileId: string | null;
  onSelectProfile: (id: string | null) => void;
  profileRefreshKey: number;
  pollMs: number;
}) {
  const [profiles, setProfiles] = useState<Profile[]>([]);
  const [running, setRunning] = useState<string[]>([]);
  const keyRef = useRef(profileRefreshKey);
  keyRef.current = profileRefreshKey;

  useEffect(() => {
    let gone = false;
    const key = profileRefreshKey;
    const load = () => {
      Promise.all([listProfiles(), getRunningInstances()]).then(
        ([p, r]) => {
          // A newer counter or an unmount makes this answer stale.
          if (gone || keyRef.current !== key) return;
          setProfiles((before) => keepIfSame(before, p ?? []));
          setRunning((before) => keepIfSame(before, r ?? []));
        },
        () => undefined,
      );
    };
    load();
    const timer = setInterval(load, pollMs);
    const stopA = listenWhile(EVENTS.profileStopped, load);
    const stopB = listenWhile(EVENTS.profilesChanged, load);
    return () => {
      gone = true;
      clearInterval(timer);
      stopA();
      stopB();
    };
  }, [profileRefreshKey, pollMs]);

  const shown = profiles.slice(0, RAIL_MAX_PROFILES);
  return (
    <div className="flex h-full w-16 flex-col items-center bg-[#0d0d0d]" data-testid="rail">
      <div className="h-14 w-full shrink-0" {...DRAG_REGION} />
      <div className="flex min-h-0 flex-1 flex-col items-center gap-2 overflow-y-auto pt-2 pb-4">
        {shown.map((p) => {
          const selected = activePage === "profiles" && p.id === selectedProfileId;
          return (
            <button
              key={p.id}
              type="button"
              title={p.name}
              aria-label={p.name}
              data-rail-profile={p.id}
              aria-pressed={selected}
              onClick={() => {
                onSelectProfile(p.id);
                onNavigate("profiles");
              }}
              className={
                "press relative flex h-10 w-10 shrink-0 items-center justify-center rounded-xl text-[12px] font-semibold " +
                (selected
                  ? "bg-gradient-to-br from-torv-500 to-torv-600 text-white shadow-glow-torv"
                  : "border border-white/[0.06] bg-white/[0.03] text-[#a3a3a3] hover:border-white/10 hover:text-white")
              }
            >
              {initials(p.name)}
              {running.includes(p.id) && (
                <span
                  data-testid="rail-running"
                  className="absolute -top-0.5 -right-0.5 h-2.5 w-2.5 rounded-full border-2 border-[#0d0d0d] bg-[#34d399]"
                >
                  <span className="animate-torv-pulse absolute inset-0 rounded-full bg-[#34d399]" />
                </span>
              )}
            </button>
          );
        })}
        {shown.length > 0 && <div className="my-1 h-px w-6 shrink-0 bg-white/[0.08]" data-testid="rail-divider" />}
        <button
          type="button"
          title="Create instance"
          aria-label="Create instance"
          onClick={() => {
            onSelectProfile(null);
            onNavigate("profiles");
          }}
          className="press flex h-10 w-10 shrink-0 items-center justify-center rounded-xl border border-dashed border-white/15 text-[#737373] hover:border-torv-400/50 hover:text-torv-300"
        >
          <Plus size={16} />
        </button>
      </div>
    </div>
  );
}

function AccountButton({ onOpen }: { onOpen: () => void }) {
  const quillory = useAccounts((s) => s.quillory);
  if (!quillory || !isSignedIn(quillory)) return null;
  const name = quillory.display_name || quillory.email;
  const tag = splitTag(name);
  return (
    <button
      type="button"
      title="Account settings"
      onClick={onOpen}
      className="press mx-2 mb-2 flex shrink-0 items-center gap-2.5 rounded-lg px-3 py-2 text-left hover:bg-white/[0.04]"
    >
      <span className="flex h-7 w-7 shrink-0 items-center justify-center rounded-full bg-gradient-to-br from-torv-500/40 to-violet-qy/30 text-[11px] font-semibold text-white shadow-glow-torv-soft">
        {initials(name)}
      </span>
      <span className="min-w-0">
        {tag ? (
          <span className="qy-mono block truncate text-[12px]" title={name} data-testid="account-name">
            <span className="font-medium text-[#e5e5e5]">{tag.base}</span>
            <span className="text-[#737373]">{"#" + tag.digits}</span>
          </span>
        ) : (
          <span className="block truncate text-[12px] text-[#e5e5e5]" title={name} data-testid="account-name">
            {name}
          </span>
        )}
        <span className="qy-mono block text-[10px] uppercase tracking-[0.14em] text-[#737373]">Signed in</span>
      </span>
    </button>
  );
}
