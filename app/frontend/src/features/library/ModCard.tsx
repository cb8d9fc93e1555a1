// One generated mod: its facts, the fix it is waiting for, its launch log and the button that runs it.
import { useEffect, useRef, useState } from "react";
import { Download, ExternalLink, Monitor, Play, Server, Square } from "lucide-react";
import { FriendlyErrorBlock } from "../../components/FriendlyErrorBlock";
import { applyIteration, playMod } from "./api";
import { stopInstance } from "../../lib/api";
import { EVENTS } from "../../lib/events";
import { errorText } from "../../lib/format";
import { listenWhile, openInBrowser } from "../../lib/ipc";
import { useRunFailures } from "../../lib/runFailure";
import type { FriendlyError } from "../../lib/types";
import type { LibraryMod } from "./types";
import { Spinner, useBatchedLines } from "../../components/ui";
import {
  appendLog,
  buildloftModUrl,
  currentIteration,
  isServerSide,
  LOG_MAX_LINES,
  mainButton,
  platformBadge,
  sideLabel,
  stampLine,
  type Iteration,
} from "./libraryRules";
import { IterationStatusBlock, LaunchLog } from "./ModCardParts";
import { RUN_END_TIMINGS, waitForRunEnd } from "./runEnd";

const BADGE_TINTS: Record<string, string> = {
  amber: "border-amber-400/30 bg-amber-400/10 text-amber-300",
  orange: "border-orange-400/30 bg-orange-400/10 text-orange-300",
  sky: "border-sky-400/30 bg-sky-400/10 text-sky-300",
  neutral: "border-white/10 bg-white/[0.04] text-neutral-300",
};

export interface ModCardProps {
  mod: LibraryMod;
  runningInstanceId: string | null;
  iterations: Iteration[] | undefined;
  buildloftUrl: string;
  /** Re-reads which mods run; resolves when done. */
  refreshRunning: () => Promise<void>;
  onServerStateChange: () => void;
  /** After a fix was installed: the iterations and the library are read again. */
  onFixInstalled: () => void;
  runEndTimings?: typeof RUN_END_TIMINGS;
}

export function ModCard(props: ModCardProps) {
  const { mod, runningInstanceId, buildloftUrl } = props;
  const [launching, setLaunching] = useState(false);
  const [detail, setDetail] = useState("");
  const [errorMsg, setErrorMsg] = useState<string | null>(null);
  const [launchError, setLaunchError] = useState<FriendlyError | null>(null);
  const [logOpen, setLogOpen] = useState(false);
  const [stopping, setStopping] = useState(false);
  const [installing, setInstalling] = useState(false);
  const logRef = useRef<HTMLDivElement>(null);

  const running = runningInstanceId !== null;
  const current = currentIteration(props.iterations);
  const button = mainButton(mod, { running, launching, current });
  const listening = launching || running;

  // Launch events carry no run identity: every card that launches or runs takes them. Log lines are
  // stamped as they arrive.
  const [lines, setLines] = useBatchedLines(EVENTS.launchLog, listening, {
    toLine: stampLine,
    append: appendLog,
    max: LOG_MAX_LINES,
  });
  useEffect(() => {
    if (!listening) return;
    return listenWhile<{ detail?: string }>(EVENTS.launchProgress, (p) => setDetail(String(p?.detail ?? "")));
  }, [listening]);
  // A failed start, or the failed push of the run's world that comes before the run's end.
  useRunFailures(listening, setLaunchError);

  useEffect(() => {
    const box = logRef.current;
    if (logOpen && box) box.scrollTop = box.scrollHeight;
  }, [lines, logOpen]);

  const play = async () => {
    if (launching) return;
    setLaunching(true);
    setErrorMsg(null);
    setLaunchError(null);
    setDetail("Starting...");
    setLines([]);
    try {
      await playMod(mod.generation_id);
      await props.refreshRunning();
      props.onServerStateChange();
    } catch (e) {
      setErrorMsg(errorText(e));
    } finally {
      setLaunching(false);
      setDetail("");
    }
  };

  const stop = async () => {
    if (!runningInstanceId || stopping) return;
    setStopping(true);
    try {
      await stopInstance(runningInstanceId);
      await props.refreshRunning();
      props.onServerStateChange();
    } catch (e) {
      setErrorMsg(errorText(e));
    } finally {
      setStopping(false);
    }
  };

  const install = async () => {
    if (!current || installing) return;
    setInstalling(true);
    setErrorMsg(null);
    try {
      if (runningInstanceId) {
        await stopInstance(runningInstanceId);
        await waitForRunEnd(runningInstanceId, props.runEndTimings);
        await props.refreshRunning();
        props.onServerStateChange();
      }
      await applyIteration(current.id);
      props.onFixInstalled();
    } catch (e) {
      setErrorMsg(errorText(e));
    } finally {
      setInstalling(false);
    }
  };

  const badge = platformBadge(mod.platform);
  const side = sideLabel(mod.mod_side);
  const showLog = launching || lines.length > 0;

  return (
    <article
      className="surface-2 surface-2-hover flex min-w-0 flex-col gap-3 rounded-xl p-4"
      data-testid="mod-card"
      data-generation={mod.generation_id}
    >
      <div className="flex items-start justify-between gap-3">
        <h3 className="min-w-0 truncate text-[15px] font-semibold text-white" title={mod.mod_name} data-testid="mod-name">
          {mod.mod_name}
        </h3>
        <span
          className={`qy-mono shrink-0 rounded-md border px-2 py-0.5 text-[10px] uppercase tracking-[0.14em] ${BADGE_TINTS[badge.tint]}`}
          data-testid="platform-badge"
          data-tint={badge.tint}
        >
          {badge.text}
        </span>
      </div>

      <div className="flex flex-wrap items-center gap-1.5 text-[12px] text-neutral-400" data-testid="mod-info">
        <span>{"MC " + mod.game_version + " · v" + mod.latest_version}</span>
        {side && (
          <>
            <span>·</span>
            {side.server ? <Server size={12} aria-hidden="true" /> : <Monitor size={12} aria-hidden="true" />}
            <span data-testid="side-label">{side.text}</span>
          </>
        )}
      </div>

      {isServerSide(mod) && !running && !launching && (
        <p
          className="rounded-lg border border-amber-400/20 bg-amber-400/[0.06] px-3 py-2 text-[12px] text-amber-200"
          data-testid="server-note"
        >
          Torv will start a local server with this mod and connect you automatically.
        </p>
      )}

      <button
        type="button"
        className="inline-flex w-fit items-center gap-1.5 text-[12px] text-torv-300 hover:text-torv-200"
        onClick={() => void openInBrowser(buildloftModUrl(buildloftUrl, mod.generation_id)).catch(() => undefined)}
      >
        <ExternalLink size={12} aria-hidden="true" />
        View on Buildloft
      </button>

      {current && (
        <IterationStatusBlock
          iteration={current}
          running={running}
          installing={installing}
          onInstall={() => void install()}
        />
      )}

      {launchError ? (
        <FriendlyErrorBlock error={launchError} />
      ) : (
        errorMsg && (
          <p className="truncate text-[12px] text-[#fca5a5]" title={errorMsg} data-testid="card-error">
            {errorMsg}
          </p>
        )
      )}

      {showLog && (
        <LaunchLog
          lines={lines}
          launching={launching}
          detail={detail}
          open={logOpen}
          onToggle={() => setLogOpen((o) => !o)}
          boxRef={logRef}
        />
      )}

      <button
        type="button"
        data-testid="main-button"
        data-kind={button.kind}
        disabled={!button.enabled || (button.kind === "stop" && stopping)}
        onClick={() => void (button.kind === "stop" ? stop() : play())}
        className={
          "press mt-auto inline-flex h-9 items-center justify-center gap-2 rounded-lg text-[13px] font-medium " +
          (button.kind === "stop" ? "btn-danger" : button.kind === "play" ? "btn-primary" : "btn-quiet")
        }
      >
        {button.kind === "stop" && <Square size={14} aria-hidden="true" />}
        {(button.kind === "launching" || button.kind === "generating") && <Spinner size={14} />}
        {button.kind === "install-first" && <Download size={14} aria-hidden="true" />}
        {button.kind === "play" && <Play size={14} aria-hidden="true" />}
        {button.label}
      </button>
    </article>
  );
}
