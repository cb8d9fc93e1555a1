// The start page: the player's generated mods as cards, the crash dialog that asks Buildloft for a fix,
// and the official experience's card.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { Package, RefreshCw } from "lucide-react";
import { getAppConfig, getRunningInstances, listInstances } from "../../lib/api";
import { listIterations, resumeIterationPolls } from "./api";
import { PLATFORM_WEB_DOMAIN } from "../../lib/config";
import { EVENTS } from "../../lib/events";
import { listenWhile } from "../../lib/ipc";
import { ErrorBanner, PageHeading, Spinner } from "../../components/ui";
import { isSignedIn, useAccounts } from "../../stores/accounts";
import { useModLibrary } from "./store";
import { CrashDialog } from "./CrashDialog";
import { ModCard } from "./ModCard";
import { PromoCard } from "./PromoCard";
import {
  applyIterationStatus,
  DEV_BUILDLOFT_URL,
  groupIterations,
  runningMap,
  type CrashPayload,
  type Iteration,
  type IterationStatusEvent,
} from "./libraryRules";
import { RUN_END_TIMINGS } from "./runEnd";

export function LibraryPage({
  onServerStateChange,
  runEndTimings = RUN_END_TIMINGS,
}: {
  onServerStateChange: () => void;
  runEndTimings?: typeof RUN_END_TIMINGS;
}) {
  const quillory = useAccounts((s) => s.quillory);
  const signedIn = isSignedIn(quillory);
  const { mods, loading, error, lastFetched, fetchMods } = useModLibrary();
  const [running, setRunning] = useState<Record<string, string>>({});
  const [iterations, setIterations] = useState<Record<string, Iteration[]>>({});
  const [buildloftUrl, setBuildloftUrl] = useState(DEV_BUILDLOFT_URL);
  const [crash, setCrash] = useState<CrashPayload | null>(null);
  const gone = useRef(false);
  const crashOpen = useRef(false);
  const serverChanged = useRef(onServerStateChange);
  serverChanged.current = onServerStateChange;

  useEffect(() => {
    gone.current = false;
    return () => {
      gone.current = true;
    };
  }, []);

  const refreshRunning = useCallback(async () => {
    try {
      const [ids, instances] = await Promise.all([getRunningInstances(), listInstances()]);
      if (!gone.current) setRunning(runningMap(ids ?? [], instances ?? []));
    } catch {
      // Keeps the last map.
    }
  }, []);

  const refreshIterations = useCallback(async () => {
    try {
      const list = (await listIterations()) as Iteration[] | null;
      if (!gone.current) setIterations(groupIterations(list ?? []));
    } catch {
      // Keeps the last map.
    }
  }, []);

  const openCrash = useCallback((payload: CrashPayload) => {
    if (crashOpen.current) return;
    crashOpen.current = true;
    setCrash(payload);
  }, []);

  const closeCrash = useCallback(() => {
    crashOpen.current = false;
    setCrash(null);
  }, []);

  // The start sequence, again whenever the platform account or the last fetch changes.
  useEffect(() => {
    // A fetch under way (the sign-in changes the account record twice) is not asked for again.
    if (signedIn && lastFetched === null && !useModLibrary.getState().loading) void fetchMods();
    void refreshRunning();
    void refreshIterations();
    resumeIterationPolls().catch(() => undefined);
    getAppConfig().then(
      (config) => {
        if (!gone.current && config?.buildloft_url) setBuildloftUrl(config.buildloft_url);
      },
      () => undefined,
    );
    const stops = [
      listenWhile(EVENTS.instanceStopped, () => {
        void refreshRunning();
        serverChanged.current();
      }),
      listenWhile<CrashPayload>(EVENTS.crashDetected, openCrash),
      listenWhile<IterationStatusEvent>(EVENTS.iterationStatus, (event) =>
        setIterations((map) => applyIterationStatus(map, event)),
      ),
    ];
    return () => stops.forEach((stop) => stop());
    // The sequence follows the account record and the last fetch, as the store hands them out.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [quillory, lastFetched]);

  const crashMod = crash ? mods.find((m) => m.generation_id === crash.generation_id) : undefined;

  return (
    <div className="mx-auto flex max-w-6xl flex-col gap-6" data-testid="library-page">
      <div className="flex items-end justify-between gap-4">
        <PageHeading eyebrow={PLATFORM_WEB_DOMAIN} title="Mod Library" />
        {signedIn && (
          <button
            type="button"
            onClick={() => void fetchMods()}
            disabled={loading}
            className="btn-quiet press inline-flex items-center gap-2 rounded-lg px-3 py-2 text-[13px]"
          >
            {loading ? <Spinner size={14} /> : <RefreshCw size={14} aria-hidden="true" />}
            Refresh
          </button>
        )}
      </div>

      <PromoCard />

      {signedIn ? (
        <>
          {error && <ErrorBanner text={error} />}
          {loading && mods.length === 0 ? (
            <div className="flex justify-center py-16">
              <Spinner size={32} className="text-torv-400" />
            </div>
          ) : mods.length === 0 ? (
            // A fetch that failed says so above; "no mods found" would not be true.
            !error && (
              <EmptyFrame title="No mods found">
                {"Create mods at "}
                <span className="text-torv-300">{PLATFORM_WEB_DOMAIN}</span>
                {" and they'll appear here automatically."}
              </EmptyFrame>
            )
          ) : (
            <div className="grid grid-cols-1 gap-4 sm:grid-cols-2 lg:grid-cols-3" data-testid="mod-grid">
              {mods.map((mod) => (
                <ModCard
                  key={mod.generation_id}
                  mod={mod}
                  runningInstanceId={running[mod.generation_id] ?? null}
                  iterations={iterations[mod.generation_id]}
                  buildloftUrl={buildloftUrl}
                  refreshRunning={refreshRunning}
                  onServerStateChange={() => serverChanged.current()}
                  onFixInstalled={() => {
                    void refreshIterations();
                    void fetchMods();
                  }}
                  runEndTimings={runEndTimings}
                />
              ))}
            </div>
          )}
        </>
      ) : (
        <EmptyFrame title="No mods yet">
          {"Sign in with Quillory to sync your mods from Buildloft. Go to the "}
          <span className="text-torv-300">Accounts</span>
          {" page to connect."}
        </EmptyFrame>
      )}

      {crash && (
        <CrashDialog
          payload={crash}
          modName={crashMod?.mod_name ?? "this mod"}
          onClose={closeCrash}
          onSent={() => {
            closeCrash();
            void refreshIterations();
          }}
        />
      )}
    </div>
  );
}

function EmptyFrame({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div
      className="flex flex-col items-center justify-center gap-3 rounded-xl border border-dashed border-white/10 px-6 py-16 text-center"
      data-testid="library-empty"
    >
      <div className="flex h-12 w-12 items-center justify-center rounded-full border border-white/10 bg-white/[0.03] text-neutral-400">
        <Package size={20} aria-hidden="true" />
      </div>
      <div className="text-[15px] font-medium text-white">{title}</div>
      <p className="max-w-md text-[13px] text-neutral-400">{children}</p>
    </div>
  );
}
