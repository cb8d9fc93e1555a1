// The instances page: the list of game profiles with the create form, and one profile's detail view.
// The views are made of the panels beside this file; the profiles come from the profiles store, and one
// guard (useGuardedAction) lets a single launch run at a time, whichever button started it.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { RefreshCw } from "lucide-react";
import {
  createProfile,
  deleteProfile,
  duplicateProfile,
  playProfile,
  renameProfile,
  updateProfileSettings,
} from "./api";
import { stopInstance } from "../../lib/api";
import { EVENTS } from "../../lib/events";
import { errorText } from "../../lib/format";
import { listenWhile } from "../../lib/ipc";
import type { LaunchProgress } from "./types";
import { ErrorBanner, PageHeading } from "../../components/ui";
import { useProfiles } from "./store";
import { CreateInstancePanel, useCreateInstanceForm } from "./CreateInstancePanel";
import { InstanceHeader } from "./InstanceHeader";
import { InstanceListPanel } from "./InstanceListPanel";
import { InstanceTabs, type Tab } from "./InstanceTabs";
import { OverviewTab } from "./OverviewTab";
import { PlayPanel } from "./PlayPanel";
import { RunFailure } from "./RunFailure";
import { SAVED_SETTINGS, formFromProfile, overridesFromForm, type SettingsForm } from "./profileText";
import { useGuardedAction } from "./useGuardedAction";
import { runFailures, useRunFailureStore } from "./useRunFailureMap";
import { usePlayLists } from "./usePlayLists";
import { InstanceContentTab } from "./content/InstanceContentTab";

/** What a launch was started from: the profile's Play, a world's Play or a server's Join. */
interface LaunchTarget {
  profileId: string;
  world: string | null;
  server: string | null;
}

export interface InstancesPageProps {
  selectedProfileId: string | null;
  onSelectProfile: (id: string | null) => void;
  onProfilesChanged: () => void;
  /** Opens the Logs page, as the sidebar's entry does. */
  onOpenLogs: () => void;
}

export function InstancesPage({ selectedProfileId, onSelectProfile, onProfilesChanged, onOpenLogs }: InstancesPageProps) {
  const profiles = useProfiles((s) => s.profiles);
  const runningIds = useProfiles((s) => s.runningIds);
  const loading = useProfiles((s) => s.loading);
  const [pageError, setPageError] = useState<string | null>(null);
  const [nameEditor, setNameEditor] = useState<string | null>(null);
  const [launchProgress, setLaunchProgress] = useState<LaunchProgress | null>(null);
  const [tab, setTab] = useState<Tab>("overview");
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [settingsForm, setSettingsForm] = useState<SettingsForm | null>(null);
  const [settingsMessage, setSettingsMessage] = useState<string | null>(null);
  const [contentCount, setContentCount] = useState(0);
  const [loadFailed, setLoadFailed] = useState(false);

  const launch = useGuardedAction<LaunchTarget>();
  const creating = useGuardedAction();
  const deleting = useGuardedAction<string>();
  const duplicating = useGuardedAction();
  const renaming = useGuardedAction();
  const saving = useGuardedAction();
  const failures = useRunFailureStore((s) => s.failures);

  const selectedRef = useRef(selectedProfileId);
  selectedRef.current = selectedProfileId;

  const open = profiles.find((p) => p.id === selectedProfileId) ?? null;
  const openId = open?.id ?? null;
  const isRunning = open !== null && runningIds.includes(open.id);

  const refresh = useCallback(async () => {
    const p = await useProfiles.getState().refresh();
    // The window's record of failed runs follows the running profiles as each refresh reads them.
    runFailures.running(useProfiles.getState().runningIds);
    setLoadFailed(false);
    const selected = selectedRef.current;
    if (selected !== null && !p.some((x) => x.id === selected)) onSelectProfile(null);
  }, [onSelectProfile]);
  const refreshQuietly = useCallback(() => refresh().catch(() => undefined), [refresh]);

  // Each time the page opens it starts from an empty list in its loading state (before the first paint).
  useLayoutEffect(() => {
    useProfiles.getState().reset();
  }, []);

  // First load.
  useEffect(() => {
    const store = useProfiles.getState();
    store.setLoading(true);
    refresh()
      .catch((e) => {
        setLoadFailed(true);
        setPageError(errorText(e));
      })
      .finally(() => store.setLoading(false));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const createForm = useCreateInstanceForm();

  const lists = usePlayLists(openId, selectedRef, setPageError);
  const loadWorlds = lists.loadWorlds;

  // The open profile changed: fresh panels.
  useEffect(() => {
    setNameEditor(null);
    setSettingsOpen(false);
    setSettingsForm(null);
    setSettingsMessage(null);
    setTab("overview");
  }, [openId]);

  // Events, re-subscribed whenever the selection changes.
  const releaseLaunch = launch.release;
  useEffect(() => {
    const stops = [
      listenWhile(EVENTS.profileStopped, () => {
        releaseLaunch();
        void refreshQuietly();
        if (selectedProfileId) loadWorlds(selectedProfileId, true);
      }),
      listenWhile(EVENTS.profilesChanged, () => void refreshQuietly()),
      listenWhile<LaunchProgress>(EVENTS.launchProgress, (p) => setLaunchProgress(p)),
    ];
    return () => stops.forEach((stop) => stop());
  }, [selectedProfileId, refreshQuietly, loadWorlds, releaseLaunch]);

  const canCreate =
    createForm.newName.trim() !== "" &&
    createForm.versionChoices.includes(createForm.newVersion) &&
    creating.active === null;

  const create = async () => {
    if (!canCreate) return;
    await creating.run(true, async () => {
      setPageError(null);
      try {
        const created = await createProfile(createForm.newName, createForm.newVersion, createForm.newLoader);
        createForm.setNewName("");
        onSelectProfile(created.id);
        selectedRef.current = created.id;
        await refreshQuietly();
        onProfilesChanged();
      } catch (e) {
        setPageError(errorText(e));
      }
    });
  };

  const play = (profileId: string, world: string | null = null, server: string | null = null) =>
    launch.run({ profileId, world, server }, async () => {
      setLaunchProgress(null);
      setPageError(null);
      runFailures.clear(profileId);
      runFailures.launching(profileId);
      try {
        await playProfile(profileId, world, server);
        await refreshQuietly();
      } catch (e) {
        // A failure the core explained shows as its explanation, in place of the raw text.
        if (!runFailures.has(profileId)) setPageError(errorText(e));
      } finally {
        if (useRunFailureStore.getState().launchingId === profileId) runFailures.launching(null);
      }
    });

  const stop = async (profileId: string) => {
    setPageError(null);
    try {
      await stopInstance(profileId);
      await refreshQuietly();
    } catch (e) {
      setPageError(errorText(e));
    }
  };

  const remove = (profileId: string) =>
    deleting.run(profileId, async () => {
      setPageError(null);
      try {
        await deleteProfile(profileId);
        onSelectProfile(null);
        selectedRef.current = null;
        await refreshQuietly();
        onProfilesChanged();
      } catch (e) {
        setPageError(errorText(e));
      }
    });

  const commitRename = async () => {
    if (!open || nameEditor === null || renaming.isBusy()) return;
    const name = nameEditor.trim();
    if (!name || name === open.name) {
      setNameEditor(null);
      return;
    }
    await renaming.run(true, async () => {
      setPageError(null);
      try {
        await renameProfile(open.id, name);
        setNameEditor(null);
        await refreshQuietly();
        onProfilesChanged();
      } catch (e) {
        setPageError(errorText(e));
      }
    });
  };

  const duplicate = async () => {
    if (!open || isRunning) return;
    await duplicating.run(true, async () => {
      setPageError(null);
      try {
        const copy = await duplicateProfile(open.id);
        await refreshQuietly();
        onProfilesChanged();
        onSelectProfile(copy.id);
      } catch (e) {
        setPageError(errorText(e));
      }
    });
  };

  const toggleSettings = () => {
    if (!open) return;
    const openPanel = () => {
      setSettingsForm(formFromProfile(open));
      setSettingsMessage(null);
      setSettingsOpen(true);
    };
    if (tab !== "overview") {
      setTab("overview");
      if (!settingsOpen) openPanel();
    } else if (settingsOpen) {
      setSettingsOpen(false);
    } else {
      openPanel();
    }
  };

  const saveSettings = async () => {
    if (!open || !settingsForm) return;
    await saving.run(true, async () => {
      setSettingsMessage(null);
      setPageError(null);
      try {
        await updateProfileSettings(open.id, overridesFromForm(settingsForm));
        setSettingsMessage(SAVED_SETTINGS);
        await refreshQuietly();
      } catch (e) {
        setSettingsMessage(null);
        setPageError(errorText(e));
      }
    });
  };

  if (!open) {
    return (
      <div className="mx-auto flex w-full max-w-[1280px] flex-col gap-6" data-testid="instances-list-view">
        <div className="flex items-end justify-between gap-4">
          <PageHeading eyebrow="instances" title="Instances">
            <p className="mt-2 text-[14px] text-[#a3a3a3]">User-created Minecraft instances</p>
          </PageHeading>
          <button
            type="button"
            disabled={loading}
            onClick={() => void refreshQuietly()}
            className="press btn-quiet inline-flex h-9 items-center gap-2 rounded-lg px-3.5 text-[13px] font-medium"
          >
            <RefreshCw size={14} className={loading ? "animate-spin" : ""} />
            Refresh
          </button>
        </div>
        {pageError && <ErrorBanner text={pageError} />}
        <div className="grid grid-cols-1 gap-5 xl:grid-cols-[minmax(0,400px)_minmax(0,1fr)]">
          <CreateInstancePanel
            form={createForm}
            canCreate={canCreate}
            creating={creating.active !== null}
            onCreate={create}
          />
          <InstanceListPanel
            profiles={profiles}
            runningIds={runningIds}
            loading={loading}
            loadFailed={loadFailed}
            onSelectProfile={onSelectProfile}
          />
        </div>
      </div>
    );
  }

  const launching = launch.active?.profileId === open.id;
  const anyLaunch = launch.active !== null;
  const failure = failures[open.id] ?? null;

  return (
    <div className="mx-auto flex h-full w-full max-w-[1280px] flex-col gap-5" data-testid="instances-detail-view">
      {pageError && <ErrorBanner text={pageError} />}
      <InstanceHeader
        profile={open}
        nameEditor={nameEditor}
        setNameEditor={setNameEditor}
        renaming={renaming.active !== null}
        onCommitRename={commitRename}
        isRunning={isRunning}
        launching={launching}
        settingsOpen={settingsOpen}
        duplicating={duplicating.active !== null}
        deleting={deleting.active === open.id}
        onBack={() => onSelectProfile(null)}
        onPlay={() => play(open.id)}
        onStop={() => stop(open.id)}
        onToggleSettings={toggleSettings}
        onDuplicate={duplicate}
        onDelete={() => remove(open.id)}
      />
      {failure && <RunFailure error={failure} profileName={open.name} onOpenLogs={onOpenLogs} />}

      <InstanceTabs tab={tab} onTab={setTab} contentCount={contentCount} />

      {/* The content tab stays mounted while the profile is open: its lists and search outlive tab changes.
          It fills the window's height, but never less than what it holds needs: its notices, its card heads
          and the room its lists keep for their rows (InstanceContentTab). A shorter window scrolls the page
          instead, so a notice above the list makes the page longer and never the list shorter. */}
      <div
        role="tabpanel"
        hidden={tab !== "content"}
        className="profile-panel-in flex-1 pb-6"
        data-testid="content-tab"
      >
        <InstanceContentTab
          profile={open}
          isRunning={isRunning}
          onCount={setContentCount}
        />
      </div>
      <div
        key={tab}
        role="tabpanel"
        hidden={tab === "content"}
        className="profile-panel-in min-h-0 flex-1 overflow-y-auto pb-6"
      >
        {tab === "overview" && (
          <OverviewTab
            profile={open}
            isRunning={isRunning}
            settingsForm={settingsOpen ? settingsForm : null}
            onSettingsChange={setSettingsForm}
            savingSettings={saving.active !== null}
            settingsMessage={settingsMessage}
            onSaveSettings={() => void saveSettings()}
            launchProgress={launching || isRunning ? launchProgress : null}
          />
        )}
        {tab === "play" && (
          <PlayPanel
            worlds={lists.worlds}
            worldsLoading={lists.worldsLoading}
            servers={lists.servers}
            serverName={lists.serverName}
            setServerName={lists.setServerName}
            serverAddress={lists.serverAddress}
            setServerAddress={lists.setServerAddress}
            serversBusy={lists.serversBusy}
            launching={launching}
            anyLaunch={anyLaunch}
            launchingWorld={launch.active?.world ?? null}
            joiningServer={launch.active?.server ?? null}
            isRunning={isRunning}
            onPlayWorld={(folder) => play(open.id, folder, null)}
            onJoin={(address) => play(open.id, null, address)}
            onAddServer={lists.addServer}
            onRemoveServer={lists.removeServer}
          />
        )}
      </div>
    </div>
  );
}
