// The installed side of the content tab: the joined list of catalogue and local mods with their actions.
import { CircleArrowUp, Package, Power, RefreshCw, Search, WandSparkles, X } from "lucide-react";
import type { ModUpdate } from "./types";
import { ModIcon } from "./ModIcon";
import { entryKey, filterEntries, sizeText, type ModEntry } from "./contentText";
import type { ModContent } from "./useModContent";

function HeaderButton({ c, isRunning }: { c: ModContent; isRunning: boolean }) {
  if (c.modrinthMods.length === 0) return null;
  if (c.updates.length > 0) {
    return (
      <button
        type="button"
        disabled={isRunning || c.updatingAll || c.busyKey !== null}
        onClick={() => void c.updateAll()}
        className="press btn-primary inline-flex h-8 shrink-0 items-center gap-1.5 whitespace-nowrap rounded-lg px-3 text-[12px] font-medium"
      >
        {c.updatingAll ? (
          <>
            <WandSparkles size={13} className="animate-pulse" /> Updating...
          </>
        ) : (
          <>
            <CircleArrowUp size={13} /> Update all ({c.updates.length})
          </>
        )}
      </button>
    );
  }
  return (
    <button
      type="button"
      disabled={c.checking}
      onClick={() => void c.checkUpdates()}
      className="press btn-quiet inline-flex h-8 shrink-0 items-center gap-1.5 whitespace-nowrap rounded-lg px-3 text-[12px] font-medium"
    >
      <RefreshCw size={13} className={c.checking ? "animate-spin" : ""} /> {c.checking ? "Checking..." : "Check updates"}
    </button>
  );
}

function Row({ e, update, c, isRunning }: { e: ModEntry; update: ModUpdate | undefined; c: ModContent; isRunning: boolean }) {
  const busy = c.busyKey === entryKey(e);
  const locked = isRunning || c.busyKey !== null;
  const local = e.source === "local";
  const version = local ? `Local file · ${sizeText(e.file_size)}` : e.version_number;
  const latest = update ? ` → ${update.latest_version_number}` : "";
  return (
    <li className={"flex items-center gap-3 rounded-xl bg-white/[0.02] p-3 " + (e.enabled ? "" : "opacity-55")} data-mod-row={entryKey(e)}>
      {local ? <ModIcon url={null} size={36} /> : <ModIcon url={e.icon_url} size={36} grey={!e.enabled} />}
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-1.5 text-[13px] font-medium text-white">
          <span className="truncate" title={e.name}>
            {e.name}
          </span>
          {local && <span className="rounded bg-sky-500/15 px-1 text-[10px] text-sky-300">disk</span>}
          {!e.enabled && <span className="rounded bg-white/[0.08] px-1 text-[10px] text-[#a3a3a3]">off</span>}
        </div>
        <div className="truncate text-[12px] text-[#a3a3a3]" title={version + latest} data-testid="mod-version">
          {version}
          {latest && <span className="text-torv-300">{latest}</span>}
        </div>
      </div>
      {!local && update && (
        <button
          type="button"
          aria-label={`Update ${e.name} to ${update.latest_version_number}`}
          disabled={locked || c.updatingAll}
          onClick={() => void c.updateOne(e.project_id)}
          className="press btn-quiet inline-flex h-8 items-center gap-1.5 rounded-lg px-2.5 text-[12px]"
        >
          {busy ? <WandSparkles size={13} className="animate-pulse" /> : <CircleArrowUp size={13} />} Update
        </button>
      )}
      <button
        type="button"
        aria-label={e.enabled ? `Disable ${e.name}` : `Enable ${e.name}`}
        disabled={locked}
        onClick={() => void c.toggle(e)}
        className={"press rounded-md p-1.5 " + (e.enabled ? "text-emerald-400" : "text-[#737373]")}
      >
        <Power size={15} />
      </button>
      <button
        type="button"
        aria-label={`Remove ${e.name}`}
        disabled={locked}
        onClick={() => void c.remove(e)}
        className="press rounded-md p-1.5 text-[#737373] hover:text-red-400"
      >
        {busy && !(update && !local) ? <WandSparkles size={15} className="animate-pulse" /> : <X size={15} />}
      </button>
    </li>
  );
}

export function InstalledView({ entries, c, isRunning }: { entries: ModEntry[]; c: ModContent; isRunning: boolean }) {
  const shown = filterEntries(entries, c.filter);
  const updateOf = new Map(c.updates.map((u) => [u.project_id, u]));
  return (
    <div className="surface-2 flex grow basis-0 flex-col rounded-xl p-4" data-testid="installed-view">
      <div className="flex items-start justify-between gap-3">
        <div>
          <h3 className="text-[14px] font-semibold text-white">Installed mods</h3>
          <p className="text-[12px] text-[#a3a3a3]">Enable, update, or remove content for this instance.</p>
        </div>
        <HeaderButton c={c} isRunning={isRunning} />
      </div>
      {entries.length > 0 && (
        <div className="relative mt-3 flex h-9 items-center rounded-lg border border-white/[0.08] bg-black/20 px-3">
          <Search size={14} className="text-[#737373]" aria-hidden="true" />
          <input
            aria-label="Search installed mods"
            placeholder={entries.length === 1 ? "Search 1 installed mod..." : `Search ${entries.length} installed mods...`}
            autoComplete="off"
            spellCheck={false}
            value={c.filter}
            onChange={(ev) => c.setFilter(ev.target.value)}
            className="h-full min-w-0 flex-1 bg-transparent px-2 text-[13px] text-white outline-none"
          />
          {c.filter !== "" && (
            <button type="button" aria-label="Clear installed mod search" onClick={() => c.setFilter("")} className="press text-[#a3a3a3]">
              <X size={14} />
            </button>
          )}
        </div>
      )}
      {/* The list scrolls inside the card and never shows fewer than two rows and half of the third
          (rows of 61 px, 8 px apart): the card, the tab and the page make room for that floor. */}
      <div className="mt-3 min-h-[176px] grow basis-0 overflow-y-auto">
        {entries.length === 0 ? (
          <div className="flex flex-col items-center gap-2 py-10 text-center">
            <Package size={24} className="text-[#737373]" aria-hidden="true" />
            <div className="text-[14px] font-medium text-white">No mods installed</div>
            <div className="text-[12px] text-[#a3a3a3]">Browse Modrinth or add a local JAR to get started.</div>
            <button type="button" onClick={() => c.setView("browse")} className="press btn-primary mt-2 inline-flex h-8 items-center gap-1.5 rounded-lg px-3 text-[12px]">
              <Search size={13} /> Browse mods
            </button>
          </div>
        ) : shown.length === 0 ? (
          <p className="py-8 text-center text-[13px] text-[#737373]">No installed mods match “{c.filter}”</p>
        ) : (
          <ul aria-label="Installed mods" className="flex flex-col gap-2">
            {shown.map((e) => (
              <Row key={`${e.source}:${entryKey(e)}`} e={e} update={e.source === "local" ? undefined : updateOf.get(e.project_id)} c={c} isRunning={isRunning} />
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
