// The instances page: the list of game profiles with the create form, and one profile's detail view.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  ArrowLeft,
  Copy,
  Gamepad2,
  Globe,
  LayoutDashboard,
  Package,
  Pencil,
  Play,
  Plus,
  RefreshCw,
  Server,
  SlidersHorizontal,
  Square,
  Trash2,
  WandSparkles,
  X,
} from "lucide-react";
import {
  addProfileServer,
  createProfile,
  deleteProfile,
  duplicateProfile,
  getRunningInstances,
  listMinecraftVersions,
  listProfiles,
  listProfileServers,
  listProfileWorlds,
  playProfile,
  removeProfileServer,
  renameProfile,
  stopInstance,
  updateProfileSettings,
} from "../../lib/commands";
import { EVENTS } from "../../lib/events";
import { errorText, initials } from "../../lib/format";
import { listenWhile } from "../../lib/ipc";
import type { LaunchProgress, Profile, ServerEntry, WorldEntry } from "../../lib/types";
import { ErrorBanner, PageHeading } from "../../components/ui";
import {
  BUILTIN_VERSIONS,
  LOADER_CHOICES,
  SAVED_SETTINGS,
  formFromProfile,
  lastPlayedText,
  loaderLabel,
  overridesFromForm,
  playTimeText,
  titleCase,
  type SettingsForm,
} from "./profileText";

type Tab = "overview" | "content" | "play";

export interface InstancesPageProps {
  selectedProfileId: string | null;
  onSelectProfile: (id: string | null) => void;
  onProfilesChanged: () => void;
}

export function InstancesPage({ selectedProfileId, onSelectProfile, onProfilesChanged }: InstancesPageProps) {
  const [profiles, setProfiles] = useState<Profile[]>([]);
  const [runningIds, setRunningIds] = useState<string[]>([]);
  const [loading, setLoading] = useState(true);
  const [pageError, setPageError] = useState<string | null>(null);
  const [versionChoices, setVersionChoices] = useState<string[]>(BUILTIN_VERSIONS);
  const [includeSnapshots, setIncludeSnapshots] = useState(false);
  const [newName, setNewName] = useState("");
  const [newVersion, setNewVersion] = useState(BUILTIN_VERSIONS[0]);
  const [newLoader, setNewLoader] = useState("vanilla");
  const [creating, setCreating] = useState(false);
  const [launchingId, setLaunchingId] = useState<string | null>(null);
  const [launchingWorld, setLaunchingWorld] = useState<string | null>(null);
  const [joiningServer, setJoiningServer] = useState<string | null>(null);
  const [deletingId, setDeletingId] = useState<string | null>(null);
  const [duplicating, setDuplicating] = useState(false);
  const [nameEditor, setNameEditor] = useState<string | null>(null);
  const [renaming, setRenaming] = useState(false);
  const [launchProgress, setLaunchProgress] = useState<LaunchProgress | null>(null);
  const [tab, setTab] = useState<Tab>("overview");
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [settingsForm, setSettingsForm] = useState<SettingsForm | null>(null);
  const [settingsSaving, setSettingsSaving] = useState(false);
  const [settingsMessage, setSettingsMessage] = useState<string | null>(null);
  const [worlds, setWorlds] = useState<WorldEntry[]>([]);
  const [worldsLoading, setWorldsLoading] = useState(false);
  const [servers, setServers] = useState<ServerEntry[]>([]);
  const [serverName, setServerName] = useState("");
  const [serverAddress, setServerAddress] = useState("");
  const [serversBusy, setServersBusy] = useState(false);

  // Busy marks are read through refs too, so a second press in the same tick finds them set.
  const busy = useRef({ creating: false, launching: false, deleting: false, duplicating: false, renaming: false, saving: false, servers: false });
  const selectedRef = useRef(selectedProfileId);
  selectedRef.current = selectedProfileId;

  const open = profiles.find((p) => p.id === selectedProfileId) ?? null;
  const openId = open?.id ?? null;
  const isRunning = open !== null && runningIds.includes(open.id);

  const refresh = useCallback(async () => {
    const [p, r] = await Promise.all([listProfiles(), getRunningInstances()]);
    setProfiles(p ?? []);
    setRunningIds(r ?? []);
    const selected = selectedRef.current;
    if (selected !== null && !(p ?? []).some((x) => x.id === selected)) onSelectProfile(null);
  }, [onSelectProfile]);
  const refreshQuietly = useCallback(() => refresh().catch(() => undefined), [refresh]);

  // First load.
  useEffect(() => {
    setLoading(true);
    refresh()
      .catch((e) => setPageError(errorText(e)))
      .finally(() => setLoading(false));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Version choices.
  useEffect(() => {
    let gone = false;
    listMinecraftVersions(includeSnapshots).then(
      (list) => {
        if (gone || !list || list.length === 0) return;
        setVersionChoices(list);
        setNewVersion((v) => (list.includes(v) ? v : list[0]));
      },
      () => undefined,
    );
    return () => {
      gone = true;
    };
  }, [includeSnapshots]);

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
  useEffect(() => {
    const stops = [
      listenWhile(EVENTS.profileStopped, () => {
        setLaunchingId(null);
        setLaunchingWorld(null);
        setJoiningServer(null);
        busy.current.launching = false;
        void refreshQuietly();
        if (selectedProfileId) loadWorlds(selectedProfileId, true);
      }),
      listenWhile(EVENTS.profilesChanged, () => void refreshQuietly()),
      listenWhile<LaunchProgress>(EVENTS.launchProgress, (p) => setLaunchProgress(p)),
    ];
    return () => stops.forEach((stop) => stop());
  }, [selectedProfileId, refreshQuietly, loadWorlds]);

  const canCreate = newName.trim() !== "" && versionChoices.includes(newVersion) && !creating;

  const create = async () => {
    if (!canCreate || busy.current.creating) return;
    busy.current.creating = true;
    setCreating(true);
    setPageError(null);
    try {
      const created = await createProfile(newName, newVersion, newLoader);
      setNewName("");
      onSelectProfile(created.id);
      selectedRef.current = created.id;
      await refreshQuietly();
      onProfilesChanged();
    } catch (e) {
      setPageError(errorText(e));
    } finally {
      busy.current.creating = false;
      setCreating(false);
    }
  };

  const play = async (profileId: string, world: string | null = null, server: string | null = null) => {
    if (busy.current.launching) return;
    busy.current.launching = true;
    setLaunchingId(profileId);
    setLaunchingWorld(world);
    setJoiningServer(server);
    setLaunchProgress(null);
    setPageError(null);
    try {
      await playProfile(profileId, world, server);
      await refreshQuietly();
    } catch (e) {
      setPageError(errorText(e));
    } finally {
      busy.current.launching = false;
      setLaunchingId(null);
      setLaunchingWorld(null);
      setJoiningServer(null);
    }
  };

  const stop = async (profileId: string) => {
    setPageError(null);
    try {
      await stopInstance(profileId);
      await refreshQuietly();
    } catch (e) {
      setPageError(errorText(e));
    }
  };

  const remove = async (profileId: string) => {
    if (busy.current.deleting) return;
    busy.current.deleting = true;
    setDeletingId(profileId);
    setPageError(null);
    try {
      await deleteProfile(profileId);
      onSelectProfile(null);
      selectedRef.current = null;
      await refreshQuietly();
      onProfilesChanged();
    } catch (e) {
      setPageError(errorText(e));
    } finally {
      busy.current.deleting = false;
      setDeletingId(null);
    }
  };

  const commitRename = async () => {
    if (!open || nameEditor === null || busy.current.renaming) return;
    const name = nameEditor.trim();
    if (!name || name === open.name) {
      setNameEditor(null);
      return;
    }
    busy.current.renaming = true;
    setRenaming(true);
    setPageError(null);
    try {
      await renameProfile(open.id, name);
      setNameEditor(null);
      await refreshQuietly();
      onProfilesChanged();
    } catch (e) {
      setPageError(errorText(e));
    } finally {
      busy.current.renaming = false;
      setRenaming(false);
    }
  };

  const duplicate = async () => {
    if (!open || busy.current.duplicating || isRunning) return;
    busy.current.duplicating = true;
    setDuplicating(true);
    setPageError(null);
    try {
      const copy = await duplicateProfile(open.id);
      await refreshQuietly();
      onProfilesChanged();
      onSelectProfile(copy.id);
    } catch (e) {
      setPageError(errorText(e));
    } finally {
      busy.current.duplicating = false;
      setDuplicating(false);
    }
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
    if (!open || !settingsForm || busy.current.saving) return;
    busy.current.saving = true;
    setSettingsSaving(true);
    setSettingsMessage(null);
    setPageError(null);
    try {
      await updateProfileSettings(open.id, overridesFromForm(settingsForm));
      setSettingsMessage(SAVED_SETTINGS);
      await refreshQuietly();
    } catch (e) {
      setSettingsMessage(null);
      setPageError(errorText(e));
    } finally {
      busy.current.saving = false;
      setSettingsSaving(false);
    }
  };

  const addServer = async () => {
    if (!open || busy.current.servers || !serverAddress.trim()) return;
    busy.current.servers = true;
    setServersBusy(true);
    setPageError(null);
    try {
      setServers((await addProfileServer(open.id, serverName, serverAddress)) ?? []);
      setServerName("");
      setServerAddress("");
    } catch (e) {
      setPageError(errorText(e));
    } finally {
      busy.current.servers = false;
      setServersBusy(false);
    }
  };

  const removeServer = async (ip: string) => {
    if (!open || busy.current.servers) return;
    busy.current.servers = true;
    setServersBusy(true);
    setPageError(null);
    try {
      setServers((await removeProfileServer(open.id, ip)) ?? []);
    } catch (e) {
      setPageError(errorText(e));
    } finally {
      busy.current.servers = false;
      setServersBusy(false);
    }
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
          <section className="surface-2 h-fit rounded-2xl p-5" aria-label="Create instance">
            <div className="flex items-center gap-2 text-[14px] font-medium text-white">
              <Plus size={16} className="text-torv-300" />
              Create instance
            </div>
            <div className="mt-4 flex flex-col gap-3">
              <input
                className="field h-10 px-3 text-[13px]"
                placeholder="Instance name"
                aria-label="Instance name"
                value={newName}
                onChange={(e) => setNewName(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") void create();
                }}
              />
              <div className="flex flex-col gap-3 sm:flex-row">
                <select
                  aria-label="Minecraft version"
                  className="field h-10 min-w-0 flex-1 px-3 text-[13px]"
                  value={newVersion}
                  onChange={(e) => setNewVersion(e.target.value)}
                >
                  {versionChoices.map((v) => (
                    <option key={v} value={v}>
                      {v}
                    </option>
                  ))}
                </select>
                <select
                  aria-label="Loader"
                  className="field h-10 px-3 text-[13px] sm:w-[220px] xl:w-[150px]"
                  value={newLoader}
                  onChange={(e) => setNewLoader(e.target.value)}
                >
                  {LOADER_CHOICES.map((c) => (
                    <option key={c.value} value={c.value}>
                      {c.label}
                    </option>
                  ))}
                </select>
              </div>
              <label className="flex items-center gap-2 text-[12px] text-[#a3a3a3]">
                <input
                  type="checkbox"
                  className="accent-torv-500"
                  checked={includeSnapshots}
                  onChange={(e) => setIncludeSnapshots(e.target.checked)}
                />
                Include snapshot versions
              </label>
              <button
                type="button"
                disabled={!canCreate}
                onClick={() => void create()}
                className="press btn-primary mt-1 inline-flex h-10 w-full items-center justify-center gap-2 rounded-lg text-[13px] font-medium"
              >
                <Plus size={15} />
                {creating ? "Creating..." : "Create Instance"}
              </button>
            </div>
          </section>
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
              {profiles.length === 0 && !loading ? (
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
                      <span className="block truncate text-[14px] font-medium text-[#f5f5f5]">{p.name}</span>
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
        </div>
      </div>
    );
  }

  const launching = launchingId === open.id;
  const anyLaunch = launchingId !== null;
  const playTime = playTimeText(open.play_time_secs);
  const stateText = isRunning ? "running" : open.status;

  return (
    <div className="mx-auto flex h-full w-full max-w-[1280px] flex-col gap-5" data-testid="instances-detail-view">
      {pageError && <ErrorBanner text={pageError} />}
      <div className="flex flex-wrap items-center gap-4">
        <button
          type="button"
          aria-label="Instances"
          title="Back to instances"
          onClick={() => onSelectProfile(null)}
          className="press flex h-9 w-9 shrink-0 items-center justify-center rounded-full border border-white/[0.08] bg-white/[0.03] text-[#a3a3a3] hover:text-white"
        >
          <ArrowLeft size={16} />
        </button>
        <span className="flex h-16 w-16 shrink-0 items-center justify-center rounded-2xl bg-gradient-to-br from-torv-500/20 to-violet-qy/10 text-[20px] font-semibold text-torv-100 shadow-glow-torv-soft">
          {initials(open.name)}
        </span>
        <div className="min-w-0 flex-1">
          {nameEditor === null ? (
            <div className="flex items-center gap-2">
              <h2 className="truncate text-[24px] font-semibold text-white" data-testid="profile-name">
                {open.name}
              </h2>
              <button
                type="button"
                aria-label="Rename instance"
                onClick={() => setNameEditor(open.name)}
                className="press rounded-md p-1 text-[#737373] hover:bg-white/[0.06] hover:text-white"
              >
                <Pencil size={14} />
              </button>
            </div>
          ) : (
            <div className="flex items-center gap-2">
              <input
                autoFocus
                aria-label="Instance name"
                className="field h-9 min-w-0 flex-1 px-3 text-[15px]"
                value={nameEditor}
                onChange={(e) => setNameEditor(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") void commitRename();
                  if (e.key === "Escape") setNameEditor(null);
                }}
              />
              <button
                type="button"
                disabled={renaming}
                onClick={() => void commitRename()}
                className="press btn-go h-9 rounded-lg px-3 text-[12px] font-medium"
              >
                {renaming ? "Saving..." : "Save"}
              </button>
              <button
                type="button"
                onClick={() => setNameEditor(null)}
                className="press btn-quiet h-9 rounded-lg px-3 text-[12px] font-medium"
              >
                Cancel
              </button>
            </div>
          )}
          <div className="qy-mono mt-1 text-[12px] text-[#a3a3a3]">{`Minecraft ${open.mc_version} · ${loaderLabel(open.loader)}`}</div>
          <div className="mt-0.5 text-[12px] text-[#737373]" data-testid="played-line">
            {lastPlayedText(open.last_played_at) + (playTime ? " · " + playTime : "")}
          </div>
        </div>
        <div className="flex items-center gap-2">
          {isRunning ? (
            <button
              type="button"
              onClick={() => void stop(open.id)}
              className="press btn-danger inline-flex h-10 items-center gap-2 rounded-lg px-5 text-[13px] font-semibold"
            >
              <Square size={14} />
              Stop
            </button>
          ) : (
            <button
              type="button"
              disabled={launching}
              onClick={() => void play(open.id)}
              className="press btn-go inline-flex h-10 items-center gap-2 rounded-lg px-5 text-[13px] font-semibold"
            >
              {launching ? <WandSparkles size={14} className="animate-pulse" /> : <Play size={14} />}
              {launching ? "Launching..." : "Play"}
            </button>
          )}
          <IconButton label="Launch settings" onClick={toggleSettings} active={settingsOpen}>
            <SlidersHorizontal size={16} />
          </IconButton>
          <IconButton label="Duplicate instance" onClick={() => void duplicate()} disabled={isRunning || duplicating}>
            {duplicating ? <WandSparkles size={16} className="animate-pulse" /> : <Copy size={16} />}
          </IconButton>
          <IconButton
            label="Delete instance"
            onClick={() => void remove(open.id)}
            disabled={isRunning || deletingId === open.id}
            danger
          >
            <Trash2 size={16} />
          </IconButton>
        </div>
      </div>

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
              {selected && (
                <span className="absolute right-3 bottom-[-1px] left-3 h-[2px] rounded-full bg-torv-300 shadow-[0_0_12px_rgb(165_180_252/0.8)]" />
              )}
            </button>
          );
        })}
      </div>

      <div
        key={tab}
        role="tabpanel"
        className={"profile-panel-in min-h-0 flex-1 pb-6 " + (tab === "content" ? "overflow-hidden" : "overflow-y-auto")}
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
              <LaunchSettings
                form={settingsForm}
                onChange={setSettingsForm}
                saving={settingsSaving}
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
        {tab === "content" && <div className="h-full" data-testid="content-tab" />}
        {tab === "play" && (
          <div className="flex flex-col gap-4">
            <section className="surface-2 rounded-2xl" aria-label="Single-player worlds">
              <CardHeader icon={<Globe size={15} />} title="Single-player worlds">
                {worldsLoading && worlds.length === 0
                  ? "Scanning saves..."
                  : worlds.length === 0
                    ? "No worlds yet"
                    : `${worlds.length} ${worlds.length === 1 ? "world" : "worlds"}`}
              </CardHeader>
              <div className="flex flex-col gap-1 p-3">
                {worlds.length === 0 ? (
                  <div className="px-2 py-6 text-center text-[12px] text-[#737373]">
                    {worldsLoading
                      ? "Looking for worlds in this profile's saves folder..."
                      : "Launch this profile and create a world from the main menu. It'll show up here."}
                  </div>
                ) : (
                  worlds.map((w) => {
                    const starting = launching && launchingWorld === w.folder_name;
                    return (
                      <div key={w.folder_name} className="flex items-center gap-3 rounded-lg px-3 py-2 hover:bg-white/[0.03]">
                        <div className="min-w-0 flex-1">
                          <div className="truncate text-[13px] font-medium text-[#f5f5f5]">{w.display_name}</div>
                          <div className="qy-mono truncate text-[11px] text-[#737373]">
                            {w.folder_name + (w.last_played_at ? " · " + lastPlayedText(w.last_played_at) : "")}
                          </div>
                        </div>
                        <button
                          type="button"
                          disabled={!starting && (isRunning || anyLaunch)}
                          onClick={() => void play(open.id, w.folder_name, null)}
                          className="press btn-go inline-flex h-7 items-center gap-1.5 rounded-md px-3 text-[11px] font-semibold"
                        >
                          {starting ? <WandSparkles size={12} className="animate-pulse" /> : <Play size={12} />}
                          {starting ? "Launching..." : "Play"}
                        </button>
                      </div>
                    );
                  })
                )}
              </div>
            </section>
            <section className="surface-2 rounded-2xl" aria-label="Multiplayer servers">
              <CardHeader icon={<Server size={15} />} title="Multiplayer servers">
                {servers.length === 0 ? "No servers saved" : `${servers.length} ${servers.length === 1 ? "server" : "servers"}`}
              </CardHeader>
              <div className="flex flex-col gap-1 p-3">
                {servers.map((s) => {
                  const joining = launching && joiningServer === s.ip;
                  const label = s.name || s.ip;
                  return (
                    <div key={s.ip} className="flex items-center gap-3 rounded-lg px-3 py-2 hover:bg-white/[0.03]">
                      <div className="min-w-0 flex-1">
                        <div className="truncate text-[13px] font-medium text-[#f5f5f5]">{label}</div>
                        <div className="qy-mono truncate text-[11px] text-[#737373]">{s.ip}</div>
                      </div>
                      <button
                        type="button"
                        disabled={!joining && (isRunning || anyLaunch)}
                        onClick={() => void play(open.id, null, s.ip)}
                        className="press btn-go inline-flex h-7 items-center gap-1.5 rounded-md px-3 text-[11px] font-semibold"
                      >
                        {joining ? <WandSparkles size={12} className="animate-pulse" /> : <Play size={12} />}
                        {joining ? "Joining..." : "Join"}
                      </button>
                      <button
                        type="button"
                        aria-label={"Remove " + label}
                        disabled={serversBusy || isRunning}
                        onClick={() => void removeServer(s.ip)}
                        className="press rounded-md p-1.5 text-[#737373] hover:bg-red-500/10 hover:text-[#fca5a5]"
                      >
                        <X size={14} />
                      </button>
                    </div>
                  );
                })}
              </div>
              <div className="flex flex-wrap gap-2 border-t border-white/[0.06] p-3">
                <input
                  className="field h-9 min-w-0 flex-1 px-3 text-[12px]"
                  placeholder="Server name (optional)"
                  aria-label="Server name"
                  value={serverName}
                  onChange={(e) => setServerName(e.target.value)}
                />
                <input
                  className="field qy-mono h-9 min-w-0 flex-1 px-3 text-[12px]"
                  placeholder="host or host:port"
                  aria-label="Server address"
                  value={serverAddress}
                  onChange={(e) => setServerAddress(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") void addServer();
                  }}
                />
                <button
                  type="button"
                  disabled={serversBusy || !serverAddress.trim()}
                  onClick={() => void addServer()}
                  className="press btn-quiet inline-flex h-9 items-center gap-1.5 rounded-lg px-3 text-[12px] font-medium"
                >
                  <Plus size={13} />
                  Add
                </button>
              </div>
            </section>
          </div>
        )}
      </div>
    </div>
  );
}

function IconButton({
  label,
  onClick,
  disabled,
  active,
  danger,
  children,
}: {
  label: string;
  onClick: () => void;
  disabled?: boolean;
  active?: boolean;
  danger?: boolean;
  children: React.ReactNode;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      disabled={disabled}
      onClick={onClick}
      aria-pressed={active}
      className={
        "press flex h-10 w-10 items-center justify-center rounded-lg border " +
        (active
          ? "border-torv-400/40 bg-torv-500/15 text-torv-300 shadow-glow-torv-soft"
          : "border-white/[0.08] bg-white/[0.03] text-[#a3a3a3] hover:text-white") +
        (danger ? " hover:border-red-400/30 hover:bg-red-500/10 hover:text-[#fca5a5]" : "")
      }
    >
      {children}
    </button>
  );
}

function Tile({ label, value, green }: { label: string; value: string; green?: boolean }) {
  return (
    <div className="surface-2 rounded-xl px-4 py-3">
      <div className="field-label">{label}</div>
      <div className={"mt-1.5 truncate text-[15px] font-medium " + (green ? "text-[#6ee7b7]" : "text-[#f5f5f5]")}>
        {titleCase(value)}
      </div>
    </div>
  );
}

function CardHeader({ icon, title, children }: { icon: React.ReactNode; title: string; children: React.ReactNode }) {
  return (
    <div className="flex items-center gap-2 border-b border-white/[0.06] px-4 py-3">
      <span className="text-torv-300">{icon}</span>
      <span className="flex-1 text-[14px] font-medium text-white">{title}</span>
      <span className="qy-mono text-[11px] text-[#737373]">{children}</span>
    </div>
  );
}

function LaunchSettings({
  form,
  onChange,
  saving,
  message,
  onSave,
}: {
  form: SettingsForm;
  onChange: (f: SettingsForm) => void;
  saving: boolean;
  message: string | null;
  onSave: () => void;
}) {
  const set = (patch: Partial<SettingsForm>) => onChange({ ...form, ...patch });
  return (
    <section className="surface-2 rounded-2xl" aria-label="Launch settings">
      <div className="flex items-center gap-2 border-b border-white/[0.06] px-4 py-3">
        <SlidersHorizontal size={15} className="text-torv-300" />
        <span className="flex-1 text-[14px] font-medium text-white">Launch settings</span>
        <span className="text-[11px] text-[#737373]">Leave blank to use the global defaults</span>
      </div>
      <div className="flex flex-col gap-4 p-4">
        <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
          <label className="flex flex-col gap-1.5">
            <span className="field-label">Memory (MB)</span>
            <input
              className="field h-9 px-3 text-[13px]"
              inputMode="numeric"
              placeholder="Global default"
              value={form.memory}
              onChange={(e) => set({ memory: e.target.value })}
            />
          </label>
          <label className="flex flex-col gap-1.5">
            <span className="field-label">Custom Java path</span>
            <input
              className="field h-9 px-3 text-[13px]"
              placeholder="Managed automatically"
              spellCheck={false}
              value={form.javaPath}
              onChange={(e) => set({ javaPath: e.target.value })}
            />
          </label>
        </div>
        <label className="flex flex-col gap-1.5">
          <span className="field-label">Extra JVM arguments</span>
          <input
            className="field qy-mono h-9 px-3 text-[12px]"
            placeholder="-XX:+UseG1GC -Dexample=value"
            spellCheck={false}
            value={form.javaArgs}
            onChange={(e) => set({ javaArgs: e.target.value })}
          />
        </label>
        <label className="flex flex-col gap-1.5">
          <span className="field-label">Environment variables (KEY=VALUE per line)</span>
          <textarea
            rows={3}
            className="field qy-mono px-3 py-2 text-[12px]"
            placeholder="JAVA_TOOL_OPTIONS=-Ddev=true"
            spellCheck={false}
            value={form.envVars}
            onChange={(e) => set({ envVars: e.target.value })}
          />
        </label>
        <div className="flex flex-wrap items-end gap-4">
          <label className="flex flex-col gap-1.5">
            <span className="field-label">Window width</span>
            <input
              className="field h-9 w-32 px-3 text-[13px]"
              inputMode="numeric"
              placeholder="Auto"
              value={form.width}
              onChange={(e) => set({ width: e.target.value })}
            />
          </label>
          <label className="flex flex-col gap-1.5">
            <span className="field-label">Window height</span>
            <input
              className="field h-9 w-32 px-3 text-[13px]"
              inputMode="numeric"
              placeholder="Auto"
              value={form.height}
              onChange={(e) => set({ height: e.target.value })}
            />
          </label>
          <label className="flex h-9 items-center gap-2 text-[12px] text-[#d4d4d4]">
            <input
              type="checkbox"
              className="accent-torv-500"
              checked={form.fullscreen}
              onChange={(e) => set({ fullscreen: e.target.checked })}
            />
            Launch fullscreen
          </label>
        </div>
      </div>
      <div className="flex items-center justify-between gap-3 border-t border-white/[0.06] px-4 py-3">
        <span className="text-[12px] text-[#6ee7b7]" data-testid="settings-message">
          {message ?? ""}
        </span>
        <button
          type="button"
          disabled={saving}
          onClick={onSave}
          className="press btn-primary h-9 rounded-lg px-4 text-[12px] font-medium"
        >
          {saving ? "Saving..." : "Save settings"}
        </button>
      </div>
    </section>
  );
}
