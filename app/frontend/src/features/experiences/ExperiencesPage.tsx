// The experiences page: ready-made setups from the platform and from web manifests, invite codes, and
// the end of an experience deep link, carried through to a running game.
import { Compass, Download, Globe, Play, RefreshCw, Rocket, Ticket, Users, X } from "lucide-react";
import { Spinner } from "../../components/ui";
import { PLATFORM_WEB_DOMAIN } from "../../lib/config";
import type { ExperienceEntry } from "./types";
import type { PendingDeepLink } from "../../lib/types";
import { isSignedIn, useAccounts } from "../../stores/accounts";
import { TrustPrompt } from "./TrustPrompt";
import {
  experienceAction,
  flowStatusText,
  formatPackSize,
  installStageText,
  progressPercent,
} from "./experienceText";
import { useExperiences, type Experiences } from "./useExperiences";

export interface ExperiencesPageProps {
  pendingLink: PendingDeepLink | null;
  onPendingLinkConsumed: () => void;
}

function ProgressBar({ percent }: { percent: number }) {
  return (
    <div className="flex items-center gap-3" data-testid="experience-progress-bar">
      <div className="h-[6px] flex-1 overflow-hidden rounded-full bg-white/[0.06]">
        <div
          className="h-full rounded-full bg-gradient-to-r from-torv-400 to-torv-500"
          style={{ width: `${Math.max(4, percent)}%` }}
        />
      </div>
      <span className="qy-mono text-[11px] text-[#a3a3a3]">{percent}%</span>
    </div>
  );
}

function FlowCard({ x }: { x: Experiences }) {
  const flow = x.flow;
  if (!flow) return null;
  const { text, showsProgress } = flowStatusText(flow.stage, x.progress);
  const message = showsProgress && x.progress?.message ? " " + x.progress.message : "";
  const percent = showsProgress ? progressPercent(x.progress) : null;
  const running = flow.stage === "running";
  return (
    <div className="surface-2 rounded-xl p-4" data-testid="flow-card" data-stage={flow.stage}>
      <div className="flex items-center gap-3">
        <span className="flex h-9 w-9 items-center justify-center rounded-lg bg-torv-500/20 text-torv-300">
          {running ? <Play size={16} aria-hidden="true" /> : <Rocket size={16} aria-hidden="true" />}
        </span>
        <div className="min-w-0 flex-1">
          <div className="qy-mono text-[10px] tracking-[0.2em] text-[#737373] uppercase">From {PLATFORM_WEB_DOMAIN}</div>
          <div className="truncate text-[14px] font-medium text-white" title={flow.name ?? undefined}>
            {flow.name ?? "Your experience"}
          </div>
        </div>
        {running ? (
          <button type="button" aria-label="Dismiss" onClick={x.dismissFlow} className="press rounded-md p-1 text-[#a3a3a3] hover:text-white">
            <X size={16} />
          </button>
        ) : (
          <Spinner />
        )}
      </div>
      <div className="mt-3 text-[13px] text-[#d4d4d4]" data-testid="flow-text">
        {text + message}
      </div>
      {percent !== null && (
        <div className="mt-2">
          <ProgressBar percent={percent} />
        </div>
      )}
    </div>
  );
}

function Card({ e, x }: { e: ExperienceEntry; x: Experiences }) {
  const action = experienceAction(e);
  const busy = x.busyId === e.experience_id || (x.flow !== null && x.flow.stage !== "running" && x.flow.experienceId === e.experience_id);
  const size = formatPackSize(e.total_bytes);
  const meta =
    (e.mod_count !== 0 ? `${e.mod_count} mods · ` : "") + `${e.loader} ${e.mc_version}` + (size ? ` · ${size}` : "");
  const onAction = () => {
    if (action === "play") void x.cardPlay(e.experience_id);
    else void x.cardInstall(e.experience_id, action === "update" ? e.revision_id : null);
  };
  return (
    <div className="surface-2 flex flex-col gap-2 rounded-xl p-4" data-experience={e.experience_id}>
      <div className="flex items-start justify-between gap-2">
        {/* Names and hosts come from whoever published the experience: a name wraps anywhere and a host is
            cut, so neither pushes the other out of the card. */}
        <div className="min-w-0 text-[14px] font-semibold text-white [overflow-wrap:anywhere]">{e.name}</div>
        {e.role === "joined" && (
          <span className="inline-flex items-center gap-1 text-[11px] text-[#a3a3a3]" data-testid="experience-tag">
            <Users size={12} aria-hidden="true" /> Joined
          </span>
        )}
        {e.role === "web" && (
          <span className="flex min-w-0 items-center gap-1 text-[11px] text-[#a3a3a3]" title={e.origin ?? undefined} data-testid="experience-tag">
            <Globe size={12} aria-hidden="true" className="shrink-0" />
            <span className="truncate">{e.origin ?? "web"}</span>
          </span>
        )}
      </div>
      {e.summary && (
        <p className="line-clamp-2 text-[12px] text-[#a3a3a3] [overflow-wrap:anywhere]" title={e.summary}>
          {e.summary}
        </p>
      )}
      <div className="qy-mono text-[10px] tracking-[0.16em] text-[#737373] uppercase" data-testid="experience-meta">
        {meta}
      </div>
      <div className="mt-1">
        <button
          type="button"
          disabled={busy}
          onClick={onAction}
          className={
            "press inline-flex h-8 items-center gap-1.5 rounded-lg px-3 text-[12px] font-medium " +
            (action === "play" ? "btn-primary" : "btn-quiet")
          }
        >
          {busy ? <Spinner size={13} /> : action === "play" ? <Play size={13} /> : <Download size={13} />}
          {action === "play" ? "Play" : action === "update" ? "Update available" : "Install"}
        </button>
      </div>
    </div>
  );
}

function InviteBar({ x }: { x: Experiences }) {
  return (
    <div className="surface-2 flex items-center gap-3 rounded-xl px-4 py-3">
      <Ticket size={16} className="text-[#a3a3a3]" aria-hidden="true" />
      <input
        aria-label="Invite code"
        placeholder="Have an invite code? Paste it here"
        value={x.inviteText}
        onChange={(ev) => x.setInviteText(ev.target.value)}
        onKeyDown={(ev) => {
          if (ev.key === "Enter") void x.redeem();
        }}
        className="min-w-0 flex-1 bg-transparent text-[13px] text-white outline-none"
      />
      <button
        type="button"
        disabled={x.redeeming || x.inviteText.trim() === ""}
        onClick={() => void x.redeem()}
        className="press btn-primary inline-flex h-8 items-center gap-1.5 rounded-lg px-4 text-[12px] font-medium"
      >
        {x.redeeming && <Spinner size={13} />}
        Join
      </button>
    </div>
  );
}

export function ExperiencesPage({ pendingLink, onPendingLinkConsumed }: ExperiencesPageProps) {
  const signedIn = useAccounts((s) => isSignedIn(s.quillory));
  const x = useExperiences(signedIn, pendingLink, onPendingLinkConsumed);
  const domain = PLATFORM_WEB_DOMAIN;

  const prompt = x.trustPrompt && (
    <TrustPrompt
      host={x.trustPrompt.host}
      preview={x.trustPrompt.preview}
      trusting={x.trusting}
      onCancel={x.closePrompt}
      onAllowOnce={x.allowOnce}
      onAlwaysAllow={() => void x.alwaysAllow()}
    />
  );

  if (!signedIn && x.list.length === 0 && !x.flow && !x.trustPrompt) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 text-center" data-testid="experiences-signed-out">
        <Compass size={28} className="text-[#737373]" aria-hidden="true" />
        <div className="text-[14px] font-medium text-white">Sign in to see your worlds</div>
        <p className="max-w-[384px] text-[12px] text-[#a3a3a3]">
          {`Experiences built on ${domain} show up here, installed and ready to play. Sign in from the Accounts page first.`}
        </p>
      </div>
    );
  }

  const cardPercent = progressPercent(x.progress);
  return (
    <div className="mx-auto flex w-full max-w-[896px] flex-col gap-4" data-testid="experiences-page">
      <div className="flex items-end justify-between gap-4">
        <div>
          <div className="qy-eyebrow">{domain}</div>
          <h1 className="qy-display mt-3 text-[36px] tracking-[-0.02em] text-white">Experiences</h1>
          <p className="mt-2 text-[14px] text-[#a3a3a3]">{`Worlds built on ${domain}, delivered here ready to play.`}</p>
        </div>
        <button
          type="button"
          disabled={x.loading}
          onClick={() => void x.loadList()}
          className="press btn-quiet qy-mono inline-flex h-9 items-center gap-2 rounded-lg px-3.5 text-[11px] tracking-[0.14em] uppercase"
        >
          <RefreshCw size={13} className={x.loading ? "animate-spin" : ""} aria-hidden="true" />
          Refresh
        </button>
      </div>
      <FlowCard x={x} />
      {signedIn ? (
        <InviteBar x={x} />
      ) : (
        <div className="surface-2 flex items-center gap-3 rounded-xl px-4 py-3 text-[13px] text-[#a3a3a3]">
          <Compass size={16} aria-hidden="true" />
          {`Sign in from the Accounts page to see your ${domain} worlds alongside these.`}
        </div>
      )}
      {x.error && (
        <div role="alert" className="rounded-lg bg-red-500/10 px-4 py-3 text-[13px] text-red-300">
          {x.error}
        </div>
      )}
      {x.progress && x.busyId && (
        <div className="surface-2 rounded-xl p-4" data-testid="card-progress">
          <div className="flex items-center justify-between text-[13px] text-[#d4d4d4]">
            <span>{installStageText(x.progress) + (x.progress.message ? " " + x.progress.message : "")}</span>
            {cardPercent !== null && <span className="qy-mono text-[11px]">{cardPercent}%</span>}
          </div>
          {cardPercent !== null && (
            <div className="mt-2">
              <ProgressBar percent={cardPercent} />
            </div>
          )}
        </div>
      )}
      {x.list.length === 0 && x.loading ? (
        <div className="flex items-center justify-center gap-2 py-10 text-[13px] text-[#a3a3a3]" data-testid="experiences-loading">
          <Spinner size={14} />
          Loading experiences…
        </div>
      ) : x.list.length === 0 && x.listFailed ? null : x.list.length === 0 ? (
        <div className="surface-2 flex flex-col items-center gap-2 rounded-xl px-6 py-10 text-center" data-testid="experiences-empty">
          <Compass size={24} className="text-[#737373]" aria-hidden="true" />
          <div className="text-[14px] font-medium text-white">No worlds yet</div>
          <p className="text-[12px] text-[#a3a3a3]">
            {`Describe a world on ${domain} and it lands here, or paste a friend's invite code above.`}
          </p>
        </div>
      ) : (
        <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
          {x.list.map((e) => (
            <Card key={e.experience_id} e={e} x={x} />
          ))}
        </div>
      )}
      {prompt}
    </div>
  );
}
