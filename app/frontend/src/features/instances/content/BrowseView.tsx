// The catalogue side of the content tab: the search box and the compatible hits.
import { Check, Download, RefreshCw, Search, WandSparkles, X } from "lucide-react";
import type { SearchHit } from "./types";
import { loaderLabel } from "../profileText";
import { ModIcon } from "./ModIcon";
import { compactCount } from "./contentText";
import type { ContentProfile, ModContent } from "./useModContent";

function InstallButton({ hit, c, installed, isRunning }: { hit: SearchHit; c: ModContent; installed: boolean; isRunning: boolean }) {
  if (installed) {
    return (
      <button type="button" disabled aria-label={`${hit.title} installed`} className="inline-flex h-8 items-center gap-1.5 rounded-lg px-3 text-[12px] text-emerald-400">
        <Check size={13} /> Installed
      </button>
    );
  }
  const busy = c.busyKey === hit.project_id;
  return (
    <button
      type="button"
      aria-label={`Install ${hit.title}`}
      disabled={isRunning || c.busyKey !== null}
      onClick={() => void c.install(hit)}
      className="press btn-primary inline-flex h-8 items-center gap-1.5 rounded-lg px-3 text-[12px] font-medium"
    >
      {busy ? (
        <>
          <WandSparkles size={13} className="animate-pulse" /> Adding...
        </>
      ) : (
        <>
          <Download size={13} /> Install
        </>
      )}
    </button>
  );
}

const byline = (hit: SearchHit) => `by ${hit.author} · ${compactCount(hit.downloads)} downloads`;

function PlaceholderRows() {
  return (
    <ul aria-label="Loading mods" className="flex flex-col gap-2">
      {Array.from({ length: 6 }, (_, i) => (
        <li key={i} className="flex animate-pulse items-center gap-3 rounded-xl bg-white/[0.03] p-3">
          <span className="h-12 w-12 rounded-lg bg-white/[0.06]" />
          <span className="flex flex-1 flex-col gap-2">
            <span className="h-3 w-1/3 rounded bg-white/[0.06]" />
            <span className="h-3 w-2/3 rounded bg-white/[0.04]" />
          </span>
          <span className="h-8 w-20 rounded-lg bg-white/[0.06]" />
        </li>
      ))}
    </ul>
  );
}

export function BrowseView({ profile, c, isRunning }: { profile: ContentProfile; c: ModContent; isRunning: boolean }) {
  const installedIds = new Set(c.modrinthMods.map((m) => m.project_id));
  const hits = c.shownResults;
  return (
    <div className="surface-2 flex grow basis-0 flex-col rounded-xl p-4" data-testid="browse-view">
      <div className="flex items-start justify-between gap-3">
        <div>
          <h3 className="text-[14px] font-semibold text-white">Discover mods</h3>
          <p className="text-[12px] text-[#a3a3a3]">Results are filtered for this instance automatically.</p>
        </div>
        <span className="qy-mono rounded bg-white/[0.05] px-2 py-1 text-[10px] text-[#a3a3a3]">
          MC {profile.mc_version} · {loaderLabel(profile.loader)}
        </span>
      </div>
      <div className="relative mt-3 flex h-11 items-center rounded-lg border border-white/[0.08] bg-black/20 px-3">
        <Search size={15} className="text-[#737373]" aria-hidden="true" />
        <input
          aria-label="Search Modrinth mods"
          placeholder="Search Modrinth..."
          autoComplete="off"
          spellCheck={false}
          value={c.query}
          onChange={(e) => c.setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") c.searchNow();
          }}
          className="h-full min-w-0 flex-1 bg-transparent px-2 text-[13px] text-white outline-none"
        />
        {c.searching ? (
          <RefreshCw size={14} className="animate-spin text-[#a3a3a3]" aria-hidden="true" />
        ) : (
          c.query !== "" && (
            <button type="button" aria-label="Clear mod search" onClick={() => c.setQuery("")} className="press text-[#a3a3a3] hover:text-white">
              <X size={14} />
            </button>
          )
        )}
      </div>
      <div className="mt-4 mb-2 flex items-center justify-between text-[12px] text-[#a3a3a3]">
        <span>{c.query.trim() !== "" ? "Compatible results" : "Popular compatible mods"}</span>
        <span data-testid="result-count">{hits.length}</span>
      </div>
      {/* Two results and half of the third (cards of 78 px, 8 px apart) stay in view, as in the installed list. */}
      <div className="min-h-[216px] grow basis-0 overflow-y-auto">
        {c.searching && hits.length === 0 ? (
          <PlaceholderRows />
        ) : hits.length === 0 ? (
          // After a failed search the error above says why the list is empty; "nothing found" would not be true.
          !c.searchFailed && <p className="py-8 text-center text-[13px] text-[#737373]">No compatible mods found</p>
        ) : (
          <ul
            aria-label="Mod results"
            aria-busy={c.searching}
            className={"flex flex-col gap-2 " + (c.searching ? "opacity-60" : "")}
          >
            {hits.map((hit) => (
              <li key={hit.project_id} className="content-result-card flex items-center gap-3 rounded-xl p-3" data-hit={hit.project_id}>
                <button type="button" aria-label={`View details for ${hit.title}`} onClick={() => c.setDetails(hit)} className="press">
                  <ModIcon url={hit.icon_url} size={48} />
                </button>
                <button
                  type="button"
                  aria-label={`View details for ${hit.title}`}
                  onClick={() => c.setDetails(hit)}
                  className="min-w-0 flex-1 text-left"
                >
                  <div className="truncate text-[13px] font-semibold text-white" title={hit.title}>
                    {hit.title}
                  </div>
                  <div className="truncate text-[12px] text-[#a3a3a3]" title={hit.description}>
                    {hit.description}
                  </div>
                  <div className="truncate text-[11px] text-[#737373]" title={byline(hit)}>
                    {byline(hit)}
                  </div>
                </button>
                <InstallButton hit={hit} c={c} installed={installedIds.has(hit.project_id)} isRunning={isRunning} />
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
