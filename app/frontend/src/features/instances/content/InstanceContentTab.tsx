// The Content tab of an open profile: its catalogue and local mods, the catalogue search, updates and
// install progress. The page keeps it mounted while the profile is open, so its lists and search
// survive a look at the other tabs.
import { useEffect } from "react";
import { FolderOpen, Package, Search, WandSparkles } from "lucide-react";
import { ErrorBanner } from "../../../components/ui";
import { BrowseView } from "./BrowseView";
import { InstalledView } from "./InstalledView";
import { ModDetailsDialog } from "./ModDetailsDialog";
import { IMPORT_MARKER, downloadPercent, isModCapable, joinEntries, sizeText } from "./contentText";
import { useModContent, type ContentProfile, type ModContent } from "./useModContent";

export interface InstanceContentTabProps {
  profile: ContentProfile | null;
  isRunning: boolean;
  onCount?: (count: number) => void;
}

function ProgressBox({ c }: { c: ModContent }) {
  const p = c.progress;
  if (!p) return null;
  const total = p.bytes_total && p.bytes_total > 0 ? p.bytes_total : null;
  const percent = downloadPercent(p.bytes_done, total);
  return (
    <div className="rounded-xl border border-torv-400/20 bg-torv-500/[0.08] px-4 py-3" data-testid="mod-progress">
      <div className="flex items-center justify-between gap-3 text-[13px] text-[#d4d4d4]">
        <span>{p.stage === "resolving" ? "Finding the right version..." : `Downloading ${p.name || "mod"}...`}</span>
        {p.stage === "downloading" && (
          <span className="qy-mono text-[11px] text-[#a3a3a3]">
            {sizeText(p.bytes_done)}
            {total !== null && ` / ${sizeText(total)}`}
          </span>
        )}
      </div>
      {p.stage === "downloading" && percent !== null && (
        <div className="mt-2 h-1 overflow-hidden rounded-full bg-white/[0.06]">
          <div className="h-full rounded-full bg-torv-400 transition-[width] duration-150" style={{ width: `${percent}%` }} />
        </div>
      )}
    </div>
  );
}

function ViewSwitch({ c, count, capable }: { c: ModContent; count: number; capable: boolean }) {
  const base = "press inline-flex h-8 items-center gap-1.5 rounded-md px-3 text-[12px] font-medium ";
  return (
    <div role="tablist" aria-label="Content views" className="flex gap-1 rounded-lg bg-white/[0.03] p-1">
      <button
        type="button"
        role="tab"
        aria-selected={c.view === "installed"}
        onClick={() => c.setView("installed")}
        className={base + (c.view === "installed" ? "bg-white/[0.08] text-white" : "text-[#a3a3a3]")}
      >
        <Package size={13} /> Installed <span className="qy-mono text-[11px]" data-testid="installed-count">{count}</span>
      </button>
      <button
        type="button"
        role="tab"
        aria-selected={c.view === "browse"}
        disabled={!capable}
        onClick={() => c.setView("browse")}
        className={base + (c.view === "browse" ? "bg-torv-500/[0.16] text-white" : "text-[#a3a3a3]") + " disabled:cursor-not-allowed disabled:opacity-40"}
      >
        <Search size={13} /> Browse Modrinth
      </button>
    </div>
  );
}

export function InstanceContentTab({ profile, isRunning, onCount }: InstanceContentTabProps) {
  const c = useModContent(profile, isRunning);
  const entries = joinEntries(c.modrinthMods, c.localMods);
  const capable = isModCapable(profile?.loader);

  useEffect(() => onCount?.(entries.length), [entries.length, onCount]);

  if (!profile) return null;
  const installedIds = new Set(c.modrinthMods.map((m) => m.project_id));
  const importing = c.busyKey === IMPORT_MARKER;
  return (
    <div className="flex h-full min-h-0 flex-col gap-3">
      <div className="flex items-center justify-between gap-3">
        <ViewSwitch c={c} count={entries.length} capable={capable} />
        {capable && (
          <button
            type="button"
            disabled={isRunning || c.busyKey !== null}
            onClick={() => void c.addFromFile()}
            className="press btn-quiet inline-flex h-8 items-center gap-1.5 rounded-lg px-3 text-[12px] font-medium"
          >
            {importing ? <WandSparkles size={13} className="animate-pulse" /> : <FolderOpen size={13} />}
            {importing ? "Adding..." : "Add from file"}
          </button>
        )}
      </div>
      <ProgressBox c={c} />
      {c.modError && <ErrorBanner text={c.modError} />}
      {c.notice && (
        <div role="status" className="rounded-lg border border-emerald-400/30 bg-emerald-500/[0.08] px-4 py-3 text-[13px] text-emerald-300">
          {c.notice}
        </div>
      )}
      {!capable ? (
        <div className="flex flex-col items-center gap-2 rounded-xl border border-dashed border-white/[0.1] px-6 py-10 text-center">
          <Package size={24} className="text-[#737373]" aria-hidden="true" />
          <div className="text-[14px] font-medium text-white">Mod installs require a mod loader</div>
          <div className="text-[12px] text-[#a3a3a3]">
            Choose Fabric, Forge, or NeoForge when creating an instance to browse and install compatible mods.
          </div>
        </div>
      ) : (
        // Grows from nothing into the room left below the notices, but never shrinks below its card's head
        // and the floor of its list, which is what the tab (and so the page) makes room for.
        <div key={c.view} className="profile-panel-in flex grow basis-0 flex-col">
          {c.view === "browse" ? (
            <BrowseView profile={profile} c={c} isRunning={isRunning} />
          ) : (
            <InstalledView entries={entries} c={c} isRunning={isRunning} />
          )}
        </div>
      )}
      {c.details && (
        <ModDetailsDialog
          hit={c.details}
          installed={installedIds.has(c.details.project_id)}
          busy={c.busyKey === c.details.project_id}
          anyBusy={c.busyKey !== null}
          disabled={isRunning}
          onInstall={() => c.details && void c.install(c.details)}
          onClose={() => c.setDetails(null)}
        />
      )}
    </div>
  );
}
