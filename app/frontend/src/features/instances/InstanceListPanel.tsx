// The list view's profiles: one row each, with a running dot and when it was last played.
import { initials } from "../../lib/format";
import type { Profile } from "../../lib/types";
import { lastPlayedText, loaderLabel } from "./profileText";

export function InstanceListPanel({
  profiles,
  runningIds,
  loading,
  loadFailed,
  onSelectProfile,
}: {
  profiles: Profile[];
  runningIds: string[];
  loading: boolean;
  /** The list could not be read: the page's banner says so, and "No instances yet" would not be true. */
  loadFailed: boolean;
  onSelectProfile: (id: string) => void;
}) {
  return (
    <section className="surface-2 min-h-[360px] rounded-2xl p-5" aria-label="Your Instances">
      <div className="flex items-start justify-between">
        <div>
          <div className="text-[14px] font-medium text-white">Your Instances</div>
          <div className="mt-0.5 text-[12px] text-[#737373]">Open an instance to manage launch settings and mods.</div>
        </div>
        <span className="qy-mono text-[12px] text-[#737373]" data-testid="profile-count">
          {profiles.length}
        </span>
      </div>
      <div className="mt-4 flex flex-col gap-2">
        {profiles.length === 0 && !loading && !loadFailed ? (
          <div className="flex h-40 items-center justify-center rounded-xl border border-dashed border-white/10 text-[13px] text-[#737373]">
            No instances yet
          </div>
        ) : (
          profiles.map((p) => (
            <button
              key={p.id}
              type="button"
              data-profile-row={p.id}
              onClick={() => onSelectProfile(p.id)}
              className="press surface-2-hover flex items-center gap-3 rounded-xl border border-white/[0.04] bg-white/[0.015] p-3 text-left"
            >
              <span className="flex h-11 w-11 shrink-0 items-center justify-center rounded-lg bg-gradient-to-br from-torv-500/15 to-violet-qy/5 text-[13px] font-semibold text-torv-200">
                {initials(p.name)}
              </span>
              <span className="min-w-0 flex-1">
                <span className="block truncate text-[14px] font-medium text-[#f5f5f5]" title={p.name}>
                  {p.name}
                </span>
                <span className="qy-mono block truncate text-[11px] text-[#737373]">
                  {`Minecraft ${p.mc_version} · ${loaderLabel(p.loader)}`}
                </span>
              </span>
              {runningIds.includes(p.id) && (
                <span className="animate-torv-pulse h-2 w-2 rounded-full bg-[#34d399]" data-testid="row-running" />
              )}
              <span className="shrink-0 text-[11px] text-[#737373]">{lastPlayedText(p.last_played_at)}</span>
            </button>
          ))
        )}
      </div>
    </section>
  );
}
