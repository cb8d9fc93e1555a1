// What setup the party plays: the leader deploys one, members sync to it, and everybody launches together.
import { useEffect, useRef, useState } from "react";
import { Package, Play, Rocket } from "lucide-react";
import { launchSyncedPartyInstance, listDeployables } from "./api";
import { EVENTS } from "../../lib/events";
import { useEvent } from "../../lib/useEvent";
import type { Deployable, ParityEntry, PartyDeployment, PartyDeployProgress, PartyMember } from "./types";
import { Spinner } from "../../components/ui";
import { PartyDialogFrame } from "./dialogs";
import { HandleInText } from "./members";
import { everyoneInSync, formatBundleSize, progressPercent, secondsLeft, stageLabel } from "./partyRules";

/** A finished deploy or pull stays on screen this long. */
export const PROGRESS_LINGER_MS = 6000;
export const COUNTDOWN_TICK_MS = 100;
export const COUNTDOWN_CLEAR_MS = 1500;

export function DeployProgressBar({ progress }: { progress: PartyDeployProgress }) {
  const pct = progressPercent(progress.bytes_done, progress.bytes_total);
  return (
    <div className="mt-3" data-testid="deploy-progress">
      <div className="flex justify-between text-[12px] text-zinc-300">
        <span>{stageLabel(progress.stage.stage)}</span>
        {pct !== null && <span>{pct}%</span>}
      </div>
      {pct !== null && (
        <div className="mt-1 h-1 rounded-full bg-white/5">
          <div className="h-1 rounded-full bg-gradient-to-r from-torv-400 to-torv-500" style={{ width: `${pct}%` }} />
        </div>
      )}
      {progress.message && <div className="mt-1 truncate text-[11px] text-zinc-500">{progress.message}</div>}
    </div>
  );
}

export function DeployPickerDialog({
  deployables,
  onClose,
  onPick,
}: {
  deployables: Deployable[];
  onClose: () => void;
  onPick: (kind: string, id: string) => void;
}) {
  return (
    <PartyDialogFrame title="Pick a setup to deploy" onClose={onClose}>
      <p className="text-[12px] text-zinc-400">
        Members will sync to this setup's mods, configs, and saves. Large worlds take longer to upload.
      </p>
      <div className="mt-3 max-h-[288px] overflow-y-auto">
        {deployables.length === 0 ? (
          <div className="text-[12px] text-zinc-500">
            Nothing to deploy yet. Create an instance from the Library tab (Torv-generated mods) or an instance from
            the Instances tab (any MC version + loader) and come back.
          </div>
        ) : (
          deployables.map((d) => (
            <button
              key={`${d.kind}:${d.id}`}
              type="button"
              data-deployable={d.name}
              onClick={() => onPick(d.kind, d.id)}
              className="flex w-full items-center justify-between rounded-lg px-3 py-2 text-left hover:bg-white/[0.05]"
            >
              <span className="min-w-0">
                <span className="text-[13px] text-zinc-100">{d.name}</span>{" "}
                {d.kind === "profile" ? (
                  <span className="rounded bg-torv-500/15 px-1 text-[9px] uppercase text-torv-300">Instance</span>
                ) : (
                  <span className="rounded bg-amber-500/15 px-1 text-[9px] uppercase text-amber-300">Mod</span>
                )}
                <span className="qy-mono block text-[11px] text-zinc-500">
                  {d.mc_version} · {d.loader}
                  {d.loader_version ? ` ${d.loader_version}` : ""}
                </span>
              </span>
              <Play size={13} />
            </button>
          ))
        )}
      </div>
    </PartyDialogFrame>
  );
}

export interface DeploymentPanelProps {
  youAreLeader: boolean;
  deployment: PartyDeployment | null;
  members: PartyMember[];
  parity: Record<string, ParityEntry>;
  syncing: boolean;
  deploying: boolean;
  realtimeConnected: boolean;
  selfUserId: string | null;
  onDeploy: (kind: string, id: string) => Promise<void>;
  onLaunchLockstep: () => Promise<void>;
}

function useDeployProgress(): PartyDeployProgress | null {
  const [progress, setProgress] = useState<PartyDeployProgress | null>(null);
  useEvent<PartyDeployProgress>(EVENTS.partyDeployProgress, (p) => {
    console.debug("[party-deploy-progress]", p);
    setProgress(p);
  });
  const stage = progress?.stage?.stage;
  useEffect(() => {
    if (stage !== "done" && stage !== "ready") return;
    // A newer payload replaces `progress` and cancels this timer through the dependency change.
    const timer = setTimeout(() => setProgress((cur) => (cur?.stage?.stage === stage ? null : cur)), PROGRESS_LINGER_MS);
    return () => clearTimeout(timer);
  }, [progress, stage]);
  return progress;
}

export function DeploymentPanel(props: DeploymentPanelProps) {
  const { youAreLeader, deployment, members, parity, syncing, deploying, realtimeConnected, selfUserId } = props;
  const progress = useDeployProgress();
  const [picker, setPicker] = useState(false);
  const [deployables, setDeployables] = useState<Deployable[]>([]);
  if (!deployment && !youAreLeader) {
    const leader = members.find((m) => m.role === "LEADER");
    return (
      <div className="rounded-xl border border-dashed border-white/10 p-4 text-[13px] text-zinc-500">
        Waiting for {leader ? <HandleInText handle={leader.handle} /> : "the leader"} to deploy an instance.
      </div>
    );
  }
  const openPicker = () => {
    setDeployables([]);
    setPicker(true);
    listDeployables().then(
      (list) => setDeployables(Array.isArray(list) ? (list as Deployable[]) : []),
      () => setDeployables([]),
    );
  };
  const inSync = everyoneInSync(deployment, members, parity, selfUserId, youAreLeader);
  const selfReady =
    !!deployment && !!selfUserId && parity[selfUserId]?.deployment_id === deployment.deployment_id && parity[selfUserId]?.status === "ready";
  const summary = deployment?.manifest_summary;
  return (
    <div className="rounded-xl border border-white/[0.06] p-4" data-testid="deployment-panel">
      <div className="flex items-center gap-2">
        <Package size={14} className="text-torv-300" />
        <span className="qy-mono text-[11px] uppercase tracking-wider text-zinc-400">Deployment</span>
      </div>
      {deployment && summary ? (
        <div className="mt-2">
          <span className="text-[14px] text-white">{summary.mod_name ?? "Instance bundle"}</span>{" "}
          <span className="qy-mono text-[11px] text-zinc-400">
            v{deployment.sequence} · {summary.loader}/{summary.mc_version}
          </span>
          {!!summary.size_bytes && (
            <div className="text-[11px] text-zinc-500">{formatBundleSize(summary.size_bytes)} bundle</div>
          )}
        </div>
      ) : (
        <p className="mt-2 text-[13px] text-zinc-400">No deployment yet. Pick an instance and deploy it for everyone to sync.</p>
      )}
      {progress && <DeployProgressBar progress={progress} />}
      <div className="mt-3 flex flex-wrap items-center gap-2">
        {youAreLeader && (
          <button
            type="button"
            disabled={!realtimeConnected || deploying}
            onClick={openPicker}
            className="press btn-primary inline-flex h-8 items-center gap-1.5 whitespace-nowrap rounded-lg px-3 text-[12px] font-medium"
          >
            {deploying ? <Spinner size={13} /> : <Package size={13} />}
            {deployment ? "Deploy new version" : "Deploy instance"}
          </button>
        )}
        {!youAreLeader && deployment && (
          <span className="flex items-center gap-1.5 text-[11px] text-zinc-400" data-testid="sync-status">
            {syncing ? (
              <>
                <Spinner size={11} /> Syncing…
              </>
            ) : selfReady ? (
              "You're ready."
            ) : (
              "Sync pending."
            )}
          </span>
        )}
        {youAreLeader && deployment && (
          <button
            type="button"
            disabled={!inSync}
            title={inSync ? "Launch in lockstep" : "Waiting for all online members to sync"}
            onClick={() => void props.onLaunchLockstep().catch(() => undefined)}
            className="press btn-go inline-flex h-8 items-center gap-1.5 whitespace-nowrap rounded-lg px-3 text-[12px] font-medium"
          >
            <Rocket size={13} /> Launch now
          </button>
        )}
      </div>
      {picker && (
        <DeployPickerDialog
          deployables={deployables}
          onClose={() => setPicker(false)}
          onPick={(kind, id) => {
            setPicker(false);
            void props.onDeploy(kind, id).catch(() => undefined);
          }}
        />
      )}
    </div>
  );
}

export function LockstepCountdown({ partyId, launchAtMs, onClear }: { partyId: string; launchAtMs: number; onClear: () => void }) {
  const [remaining, setRemaining] = useState(() => Math.max(0, launchAtMs - Date.now()));
  const onClearRef = useRef(onClear);
  onClearRef.current = onClear;
  useEffect(() => {
    let fired = false;
    let clearTimer: ReturnType<typeof setTimeout> | undefined;
    const tick = () => {
      const diff = launchAtMs - Date.now();
      setRemaining(Math.max(0, diff));
      if (diff <= 0 && !fired) {
        fired = true;
        launchSyncedPartyInstance(partyId).catch(() => undefined);
        clearTimer = setTimeout(() => onClearRef.current(), COUNTDOWN_CLEAR_MS);
      }
    };
    tick();
    const interval = setInterval(tick, COUNTDOWN_TICK_MS);
    return () => {
      clearInterval(interval);
      if (clearTimer) clearTimeout(clearTimer);
    };
  }, [partyId, launchAtMs]);
  return (
    <div
      data-testid="lockstep-countdown"
      className="surface-3 fixed bottom-6 left-1/2 z-40 flex -translate-x-1/2 items-center gap-3 rounded-xl border border-emerald-400/30 px-5 py-3 shadow-glow-torv"
    >
      <Rocket size={18} className="text-emerald-400" />
      <div>
        <div className="text-[13px] font-semibold text-emerald-200">Launching together</div>
        <div className="text-[12px] text-zinc-300" data-testid="countdown-text">
          {remaining > 0 ? `Liftoff in ${secondsLeft(remaining)}s` : "Launching now…"}
        </div>
      </div>
    </div>
  );
}
