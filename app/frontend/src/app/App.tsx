import { startTransition, useCallback, useEffect, useState } from "react";
import type { PageId } from "./Sidebar";
import {
  checkForUpdate,
  devLoginQuillory,
  getAutoDevLogin,
  getPendingDeepLink,
  getRunningInstances,
  getSyncDevice,
  installUpdate,
  listInstances,
  logoutQuillory,
} from "../lib/api";
import { EVENTS } from "../lib/events";
import { errorText } from "../lib/format";
import { listenWhile } from "../lib/ipc";
import type {
  PendingDeepLink,
  QuilloryAccountInfo,
  UpdateCheckResult,
  WorldSyncConflict,
  WorldSyncProgress,
} from "../lib/types";
import { isSignedIn, useAccounts } from "../stores/accounts";
import { useSync } from "../stores/sync";
import { SplashScreen } from "./SplashScreen";
import type { RunningServer, Workspace as WorkspaceType } from "./Workspace";
import { UpdateToast } from "../features/update/UpdateToast";

/** The waits of the root: running-server poll, first update check, update check interval. */
export const ROOT_TIMINGS = { runningPollMs: 5000, firstUpdateCheckMs: 3500, updateCheckEveryMs: 360 * 60 * 1000 };

export const AUTO_DEV_LOGIN_FAILED = "[Torv] auto dev login failed:";

/** Whether the platform account is the one the automatic developer sign-in names. */
export function matchesDevLogin(account: QuilloryAccountInfo | null, name: string): boolean {
  if (!account) return false;
  if (name.includes("@")) return (account.email ?? "").toLowerCase() === name.toLowerCase();
  return account.id === "dev_" + name;
}

async function autoDevLogin(isGone: () => boolean): Promise<void> {
  try {
    const name = await getAutoDevLogin();
    if (!name || isGone()) return;
    const current = useAccounts.getState().quillory;
    if (isSignedIn(current)) {
      if (matchesDevLogin(current, name)) return;
      await logoutQuillory();
    }
    const account = await devLoginQuillory(name);
    if (!isGone()) useAccounts.setState({ quillory: account });
  } catch (e) {
    console.error(AUTO_DEV_LOGIN_FAILED, e);
  }
}

export function App({ timings = ROOT_TIMINGS }: { timings?: typeof ROOT_TIMINGS }) {
  const [activePage, setActivePage] = useState<PageId>("library");
  const [selectedProfileId, setSelectedProfileId] = useState<string | null>(null);
  const [profileRefreshKey, setProfileRefreshKey] = useState(0);
  const [runningServer, setRunningServer] = useState<RunningServer | null>(null);
  const [showSplash, setShowSplash] = useState(true);
  // The first frame is the splash alone, which covers the window. What lies under it (every page and
  // what only they import) is evaluated and rendered straight after, as a transition, in slices
  // between which the splash paints and plays: the first screen and the calls below do not wait for
  // the pages. The module travels in the one script as text; it is compiled when imported here.
  const [Workspace, setWorkspace] = useState<typeof WorkspaceType | null>(null);
  const [updateOffer, setUpdateOffer] = useState<UpdateCheckResult | null>(null);
  // Boxed so that an offer without a version can be dismissed too.
  const [dismissed, setDismissed] = useState<{ version: string | null } | null>(null);
  const [updateInstalling, setUpdateInstalling] = useState(false);
  const [updateProgress, setUpdateProgress] = useState<number | null>(null);
  const [updateError, setUpdateError] = useState<string | null>(null);
  const [pendingLink, setPendingLink] = useState<PendingDeepLink | null>(null);

  const refreshRunningServer = useCallback(async () => {
    try {
      const ids = await getRunningInstances();
      if (!ids || ids.length === 0) {
        setRunningServer(null);
        return;
      }
      const instances = await listInstances();
      const found = (instances ?? []).find((i) => typeof i.id === "string" && ids.includes(i.id));
      setRunningServer(found ? { id: String(found.id), name: String(found.name ?? "") } : null);
    } catch {
      // Keeps the last known state.
    }
  }, []);

  useEffect(() => {
    let gone = false;
    const isGone = () => gone;
    const stops: (() => void)[] = [];

    // 1. Accounts, then the automatic developer sign-in.
    void useAccounts
      .getState()
      .loadAccounts()
      .then(() => autoDevLogin(isGone));

    // 2. The running server.
    void refreshRunningServer();
    const runningTimer = setInterval(() => void refreshRunningServer(), timings.runningPollMs);
    stops.push(listenWhile(EVENTS.instanceStopped, () => void refreshRunningServer()));

    // 3. Update checks.
    const check = () => {
      checkForUpdate().then(
        (result) => {
          if (gone) return;
          setUpdateError(null);
          setUpdateOffer(result && result.available ? result : null);
        },
        () => undefined,
      );
    };
    let updateTimer: ReturnType<typeof setInterval> | undefined;
    const firstCheck = setTimeout(() => {
      check();
      updateTimer = setInterval(check, timings.updateCheckEveryMs);
    }, timings.firstUpdateCheckMs);

    // 4. Update progress.
    stops.push(listenWhile<number>(EVENTS.updateProgress, (p) => setUpdateProgress(typeof p === "number" ? p : Number(p))));

    // 5. Deep links.
    const takeLink = (link: PendingDeepLink | null) => {
      if (!link || gone) return;
      setPendingLink(link);
      setActivePage("experiences");
    };
    getPendingDeepLink().then(takeLink, () => undefined);
    stops.push(listenWhile<PendingDeepLink>(EVENTS.experienceDeepLink, takeLink));

    // 6. World sync.
    const sync = useSync.getState();
    stops.push(listenWhile<WorldSyncProgress>(EVENTS.worldSyncProgress, (p) => sync.applyProgress(p)));
    stops.push(listenWhile<WorldSyncConflict>(EVENTS.worldSyncConflict, (p) => sync.pushConflict(p)));
    getSyncDevice().then(
      (device) => {
        if (!gone) sync.setDevice(device);
      },
      () => undefined,
    );

    return () => {
      gone = true;
      clearInterval(runningTimer);
      clearTimeout(firstCheck);
      if (updateTimer) clearInterval(updateTimer);
      stops.forEach((stop) => stop());
    };
  }, [refreshRunningServer, timings]);

  useEffect(() => {
    void import("./Workspace").then((m) => startTransition(() => setWorkspace(() => m.Workspace)));
  }, []);

  const clearPendingLink = useCallback(() => setPendingLink(null), []);

  const installUpdateNow = async () => {
    if (!updateOffer || updateInstalling) return;
    setUpdateInstalling(true);
    setUpdateError(null);
    setUpdateProgress(0);
    try {
      await installUpdate();
      // The core restarts the program; the page stays in the installing state.
    } catch (e) {
      setUpdateError(errorText(e));
      setUpdateInstalling(false);
    }
  };

  const toastShows =
    updateOffer !== null && (dismissed === null || (updateOffer.new_version ?? null) !== dismissed.version);

  return (
    <div className="flex h-full w-full flex-col">
      {showSplash && <SplashScreen onComplete={() => setShowSplash(false)} />}
      {toastShows && updateOffer && (
        <UpdateToast
          offer={updateOffer}
          installing={updateInstalling}
          progress={updateProgress}
          error={updateError}
          onDismiss={() => setDismissed({ version: updateOffer.new_version ?? null })}
          onInstall={() => void installUpdateNow()}
        />
      )}
      {Workspace && (
        <Workspace
          activePage={activePage}
          onNavigate={setActivePage}
          selectedProfileId={selectedProfileId}
          onSelectProfile={setSelectedProfileId}
          profileRefreshKey={profileRefreshKey}
          onProfilesChanged={() => setProfileRefreshKey((k) => k + 1)}
          pendingLink={pendingLink}
          onPendingLinkConsumed={clearPendingLink}
          runningServer={runningServer}
          onServerStateChange={() => void refreshRunningServer()}
          onConsoleClosed={() => {
            setRunningServer(null);
            void refreshRunningServer();
          }}
        />
      )}
    </div>
  );
}
