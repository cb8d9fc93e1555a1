// The instances page: the list of game profiles with the create form, and one profile's detail view.
// The views are made of the panels beside this file; the profiles come from the profiles store, and one
// guard (useGuardedAction) lets a single launch run at a time, whichever button started it.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { Gamepad2, LayoutDashboard, Package, RefreshCw } from "lucide-react";
import {
  addProfileServer,
  createProfile,
  deleteProfile,
  duplicateProfile,
  listProfileServers,
  listProfileWorlds,
  playProfile,
  removeProfileServer,
  renameProfile,
  stopInstance,
  updateProfileSettings,
} from "../../lib/commands";
import { EVENTS } from "../../lib/events";
import { errorText } from "../../lib/format";
import { listenWhile } from "../../lib/ipc";
import type { LaunchProgress, ServerEntry, WorldEntry } from "../../lib/types";
import { ErrorBanner, PageHeading } from "../../components/ui";
import { useProfiles } from "../../stores/profiles";
import { CreateInstancePanel, useCreateInstanceForm } from "./CreateInstancePanel";
import { InstanceHeader } from "./InstanceHeader";
import { InstanceListPanel } from "./InstanceListPanel";
import { LaunchSettingsPanel } from "./LaunchSettingsPanel";
import { PlayPanel } from "./PlayPanel";
import { Tile } from "./parts";
import {
  SAVED_SETTINGS,
  formFromProfile,
  loaderLabel,
  overridesFromForm,
  type SettingsForm,
} from "./profileText";
import { useGuardedAction } from "./useGuardedAction";
import { InstanceContentTab } from "./content/InstanceContentTab";

type Tab = "overview" | "content" | "play";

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
}

export function InstancesPage({ selectedProfileId, onSelectProfile, onProfilesChanged }: InstancesPageProps) {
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
  const [worlds, setWorlds] = useState<WorldEntry[]>([]);
  const [worldsLoading, setWorldsLoading] = useState(false);
  const [servers, setServers] = useState<ServerEntry[]>([]);
  const [serverName, setServerName] = useState("");
  const [serverAddress, setServerAddress] = useState("");
  const [contentCount, setContentCount] = useState(0);

  const launch = useGuardedAction<LaunchTarget>();
  const creating = useGuardedAction();
  const deleting = useGuardedAction<string>();
  const duplicating = useGuardedAction();
  const renaming = useGuardedAction();
  const saving = useGuardedAction();
  const serversBusy = useGuardedAction();

  const selectedRef = useRef(selectedProfileId);
  selectedRef.current = selectedProfileId;

  const open = profiles.find((p) => p.id === selectedProfileId) ?? null;
  const openId = open?.id ?? null;
  const isRunning = open !== null && runningIds.includes(open.id);

  const refresh = useCallback(async () => {
    const p = await useProfiles.getState().refresh();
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
      .catch((e) => setPageError(errorText(e)))
      .finally(() => store.setLoading(false));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const createForm = useCreateInstanceForm();

  const loadWorlds = useCallback((id: string, keepOnFailure: boolean) => {
    setWorldsLoading(true);
    listProfileWorlds(id)
      .then(
        (list) => {
          if (selectedRef.current === id) setWorlds(list ?? []);
        },
        () => {
          if (!keepOnFailure && selectedRef.current === id) setWorlds([]);
        },
      )
      .finally(() => setWorldsLoading(false));
  }, []);

  // The open profile changed: fresh panels and lists.
  useEffect(() => {
    setNameEditor(null);
    setSettingsOpen(false);
    setSettingsForm(null);
    setSettingsMessage(null);
    setTab("overview");
    setServerName("");
    setServerAddress("");
    if (openId === null) {
      setWorlds([]);
      setServers([]);
      return;
    }
    loadWorlds(openId, false);
    listProfileServers(openId).then(
      (list) => {
        if (selectedRef.current === openId) setServers(list ?? []);
      },
      () => {
        if (selectedRef.current === openId) setServers([]);
      },
    );
  }, [openId, loadWorlds]);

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
      try {
        await playProfile(profileId, world, server);
        await refreshQuietly();
      } catch (e) {
        setPageError(errorText(e));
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

  const addServer = async () => {
    if (!open || !serverAddress.trim()) return;
    await serversBusy.run(true, async () => {
      setPageError(null);
      try {
        setServers((await addProfileServer(open.id, serverName, serverAddress)) ?? []);
        setServerName("");
        setServerAddress("");
      } catch (e) {
        setPageError(errorText(e));
      }
    });
  };

  const removeServer = async (ip: string) => {
    if (!open) return;
    await serversBusy.run(true, async () => {
      setPageError(null);
      try {
        setServers((await removeProfileServer(open.id, ip)) ?? []);
      } catch (e) {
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
            onSelectProfile={onSelectProfile}
          />
        </div>
      </div>
    );
  }

  const launching = launch.active?.profileId === open.id;
  const anyLaunch = launch.active !== null;
  const stateText = isRunning ? "running" : open.status;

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

      <div role="tablist" aria-label="Instance sections" className="flex gap-1 border-b border-white/[0.06]">
        {(
          [
            ["overview", "Overview", LayoutDashboard],
            ["content", "Content", Package],
            ["play", "Play", Gamepad2],
          ] as const
        ).map(([id, label, Icon]) => {
          const selected = tab === id;
          return (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={selected}
              onClick={() => setTab(id)}
              className={
                "press relative flex h-10 items-center gap-2 px-4 text-[13px] font-medium " +
                (selected ? "text-white" : "text-[#737373] hover:text-[#d4d4d4]")
              }
            >
              <Icon size={15} />
              {label}
              {id === "content" && contentCount > 0 && (
                <span className="qy-mono text-[11px] text-[#a3a3a3]" data-testid="content-count">
                  {contentCount}
                </span>
              )}
              {selected && (
                <span className="absolute right-3 bottom-[-1px] left-3 h-[2px] rounded-full bg-torv-300 shadow-[0_0_12px_rgb(165_180_252/0.8)]" />
              )}
            </button>
          );
        })}
      </div>

      {/* The content tab stays mounted while the profile is open: its lists and search outlive tab changes. */}
      <div
        role="tabpanel"
        hidden={tab !== "content"}
        className="profile-panel-in min-h-0 flex-1 overflow-hidden pb-6"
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
          <div className="flex flex-col gap-4">
            <div className="grid grid-cols-2 gap-3 xl:grid-cols-4">
              <Tile label="Version" value={open.mc_version} />
              <Tile label="Loader" value={loaderLabel(open.loader) + (open.loader_version ? " " + open.loader_version : "")} />
              <Tile label="Runtime" value={open.java_version ?? "Auto-selected"} />
              <Tile label="State" value={stateText} green={isRunning} />
            </div>
            {settingsOpen && settingsForm && (
              <LaunchSettingsPanel
                form={settingsForm}
                onChange={setSettingsForm}
                saving={saving.active !== null}
                message={settingsMessage}
                onSave={() => void saveSettings()}
              />
            )}
            {launchProgress && (launching || isRunning) && (
              <div className="surface-2 rounded-xl p-4" data-testid="launch-progress">
                <div className="qy-mono text-[10px] tracking-[0.18em] text-torv-300 uppercase">{launchProgress.step}</div>
                <div className="mt-1 text-[13px] text-[#d4d4d4]">{launchProgress.detail}</div>
              </div>
            )}
          </div>
        )}
        {tab === "play" && (
          <PlayPanel
            worlds={worlds}
            worldsLoading={worldsLoading}
            servers={servers}
            serverName={serverName}
            setServerName={setServerName}
            serverAddress={serverAddress}
            setServerAddress={setServerAddress}
            serversBusy={serversBusy.active !== null}
            launching={launching}
            anyLaunch={anyLaunch}
            launchingWorld={launch.active?.world ?? null}
            joiningServer={launch.active?.server ?? null}
            isRunning={isRunning}
            onPlayWorld={(folder) => play(open.id, folder, null)}
            onJoin={(address) => play(open.id, null, address)}
            onAddServer={addServer}
            onRemoveServer={removeServer}
          />
        )}
      </div>
    </div>
  );
}
