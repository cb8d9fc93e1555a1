// The state and actions of the instance content tab. One busy key lets a single mod operation run at a
// time; searches may overlap, and the search counter plus the results key make sure only the newest
// answer, fetched for the profile as it is now, is ever shown.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  checkProfileModUpdates,
  importLocalProfileMods,
  installModrinthMod,
  listLocalProfileMods,
  listProfileMods,
  removeLocalProfileMod,
  removeProfileMod,
  searchModrinthMods,
  toggleLocalProfileMod,
  toggleProfileMod,
  updateAllProfileMods,
  updateProfileMod,
} from "./api";
import { EVENTS } from "../../../lib/events";
import { errorText } from "../../../lib/format";
import { listenWhile, openDialog } from "../../../lib/ipc";
import type { LocalModFile, ModInstallProgress, ModUpdate, ProfileModrinthMod, SearchHit } from "./types";
import {
  IMPORT_MARKER,
  SEARCH_DELAY_MS,
  SEARCH_LIMIT,
  entryKey,
  importNotice,
  installNotice,
  isModCapable,
  missingDependenciesText,
  updateAllOutcome,
  type ModEntry,
} from "./contentText";

export interface ContentProfile {
  id: string;
  name: string;
  mc_version: string;
  loader: string;
}

export type ContentView = "installed" | "browse";

interface ResultsKey {
  id: string;
  mcVersion: string;
  loader: string;
}

const sameKey = (k: ResultsKey | null, p: ContentProfile | null) =>
  k !== null && p !== null && k.id === p.id && k.mcVersion === p.mc_version && k.loader === p.loader;

export function useModContent(profile: ContentProfile | null, isRunning: boolean) {
  const [modrinthMods, setModrinthMods] = useState<ProfileModrinthMod[]>([]);
  const [localMods, setLocalMods] = useState<LocalModFile[]>([]);
  const [view, setView] = useState<ContentView>("installed");
  const [filter, setFilter] = useState("");
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<SearchHit[]>([]);
  const [resultsKey, setResultsKey] = useState<ResultsKey | null>(null);
  const [searching, setSearching] = useState(false);
  // The last search failed: the browse view shows its error, not that nothing matched.
  const [searchFailed, setSearchFailed] = useState(false);
  const [busyKey, setBusyKey] = useState<string | null>(null);
  const [modError, setModError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [updates, setUpdates] = useState<ModUpdate[]>([]);
  const [checking, setChecking] = useState(false);
  const [updatingAll, setUpdatingAll] = useState(false);
  const [progress, setProgress] = useState<ModInstallProgress | null>(null);
  const [details, setDetails] = useState<SearchHit | null>(null);

  // Refs mirror what async steps must read at the moment they finish, not when they started.
  const profileRef = useRef(profile);
  profileRef.current = profile;
  const counter = useRef(0);
  const busyRef = useRef<string | null>(null);
  const checkingRef = useRef(false);
  const updatingAllRef = useRef(false);
  const queryRef = useRef(query);
  queryRef.current = query;

  const id = profile?.id ?? null;
  const loader = profile?.loader ?? null;
  const mcVersion = profile?.mc_version ?? null;

  const readLists = useCallback(async (profileId: string, keepOnFailure: boolean) => {
    try {
      const [remote, local] = await Promise.all([listProfileMods(profileId), listLocalProfileMods(profileId)]);
      if (profileRef.current?.id !== profileId) return;
      setModrinthMods(remote ?? []);
      setLocalMods(local ?? []);
    } catch {
      if (keepOnFailure || profileRef.current?.id !== profileId) return;
      setModrinthMods([]);
      setLocalMods([]);
    }
  }, []);

  const search = useCallback(async (text: string) => {
    const p = profileRef.current;
    const ticket = ++counter.current;
    if (!p || !isModCapable(p.loader)) {
      setResults([]);
      setResultsKey(null);
      setSearching(false);
      setSearchFailed(false);
      return;
    }
    const key = { id: p.id, mcVersion: p.mc_version, loader: p.loader };
    setSearching(true);
    setSearchFailed(false);
    setModError(null);
    try {
      const hits = await searchModrinthMods(text, p.mc_version, p.loader, SEARCH_LIMIT);
      if (counter.current !== ticket) return;
      setResults(hits ?? []);
      setResultsKey(key);
    } catch (e) {
      if (counter.current !== ticket) return;
      setResults([]);
      setResultsKey(null);
      setSearchFailed(true);
      setModError(errorText(e));
    } finally {
      if (counter.current === ticket) setSearching(false);
    }
  }, []);

  // A new profile: fresh view and lists.
  useEffect(() => {
    setView("installed");
    setUpdates([]);
    setNotice(null);
    setFilter("");
    if (id === null) {
      setModrinthMods([]);
      setLocalMods([]);
      return;
    }
    void readLists(id, false);
  }, [id, readLists]);

  // A new profile, loader or version: answers still on their way are dropped.
  useEffect(() => {
    counter.current++;
    setModError(null);
    setQuery("");
    setResults([]);
    setResultsKey(null);
    setSearching(false);
    setSearchFailed(false);
  }, [id, loader, mcVersion]);

  // The search schedule: typed text waits, an empty field is searched at once.
  useEffect(() => {
    if (id === null || !isModCapable(loader)) return;
    if (query.trim() === "") {
      void search(query);
      return;
    }
    const timer = setTimeout(() => void search(query), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query, id, loader, mcVersion, search]);

  useEffect(() => {
    if (id === null) return;
    const stops = [
      listenWhile(EVENTS.profileModsChanged, () => {
        const current = profileRef.current?.id;
        if (current) void readLists(current, true);
      }),
      listenWhile<ModInstallProgress>(EVENTS.modInstallProgress, (p) => setProgress(p && p.stage === "done" ? null : p)),
    ];
    return () => stops.forEach((stop) => stop());
  }, [id, readLists]);

  /** Runs one busy-key mod operation; the guards hold when no profile is open, it runs, or one is busy. */
  const withBusy = async (key: string, clearNotice: boolean, work: (p: ContentProfile) => Promise<void>) => {
    const p = profileRef.current;
    if (!p || isRunning || busyRef.current !== null) return;
    busyRef.current = key;
    setBusyKey(key);
    setModError(null);
    if (clearNotice) setNotice(null);
    try {
      await work(p);
    } catch (e) {
      setModError(errorText(e));
    } finally {
      busyRef.current = null;
      setBusyKey(null);
      if (key !== IMPORT_MARKER) setProgress(null);
    }
  };

  const install = (hit: SearchHit) =>
    withBusy(hit.project_id, true, async (p) => {
      const result = await installModrinthMod(p.id, hit.project_id);
      const name = result?.installed?.name ?? hit.title;
      const text = installNotice(name, result?.dependency_names ?? []);
      if (text) setNotice(text);
      const missing = missingDependenciesText(name, result?.failed_dependencies ?? []);
      if (missing) setModError(missing);
      await readLists(p.id, false);
    });

  const addFromFile = () =>
    withBusy(IMPORT_MARKER, true, async (p) => {
      const chosen = await openDialog({
        title: `Add mods to ${p.name}`,
        directory: false,
        multiple: true,
        filters: [{ name: "Minecraft mod JARs", extensions: ["jar"] }],
      });
      const paths = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
      if (paths.length === 0) return;
      const added = (await importLocalProfileMods(p.id, paths)) ?? [];
      setNotice(importNotice(added.map((m) => m.name)));
      await readLists(p.id, false);
      setView("installed");
    });

  const remove = (entry: ModEntry) =>
    withBusy(entryKey(entry), false, async (p) => {
      if (entry.source === "local") {
        await removeLocalProfileMod(p.id, entry.file_name);
      } else {
        await removeProfileMod(p.id, entry.project_id);
        setUpdates((u) => u.filter((x) => x.project_id !== entry.project_id));
      }
      await readLists(p.id, false);
    });

  const toggle = (entry: ModEntry) =>
    withBusy(entryKey(entry), false, async (p) => {
      if (entry.source === "local") await toggleLocalProfileMod(p.id, entry.file_name);
      else await toggleProfileMod(p.id, entry.project_id);
      await readLists(p.id, false);
    });

  const updateOne = (projectId: string) =>
    withBusy(projectId, false, async (p) => {
      await updateProfileMod(p.id, projectId);
      setUpdates((u) => u.filter((x) => x.project_id !== projectId));
      await readLists(p.id, false);
    });

  const checkUpdates = async () => {
    const p = profileRef.current;
    if (!p || checkingRef.current) return;
    checkingRef.current = true;
    setChecking(true);
    setModError(null);
    setNotice(null);
    try {
      const found = (await checkProfileModUpdates(p.id)) ?? [];
      setUpdates(found);
      if (found.length === 0) setNotice("All mods are up to date.");
    } catch (e) {
      setModError(errorText(e));
    } finally {
      checkingRef.current = false;
      setChecking(false);
    }
  };

  const updateAll = async () => {
    const p = profileRef.current;
    if (!p || isRunning || updatingAllRef.current) return;
    updatingAllRef.current = true;
    setUpdatingAll(true);
    setModError(null);
    setNotice(null);
    try {
      const result = await updateAllProfileMods(p.id);
      const outcome = updateAllOutcome(result?.updated?.length ?? 0, result?.failed ?? []);
      if (outcome.notice) setNotice(outcome.notice);
      if (outcome.error) setModError(outcome.error);
      setUpdates([]);
      await readLists(p.id, false);
    } catch (e) {
      setModError(errorText(e));
    } finally {
      updatingAllRef.current = false;
      setUpdatingAll(false);
      setProgress(null);
    }
  };

  const shownResults = sameKey(resultsKey, profile) ? results : [];

  return {
    modrinthMods,
    localMods,
    view,
    setView,
    filter,
    setFilter,
    query,
    setQuery,
    searchNow: () => void search(queryRef.current),
    shownResults,
    searching,
    searchFailed,
    busyKey,
    modError,
    notice,
    updates,
    checking,
    updatingAll,
    progress: progress && profile && progress.profile_id === profile.id ? progress : null,
    details,
    setDetails,
    install,
    addFromFile,
    remove,
    toggle,
    updateOne,
    checkUpdates,
    updateAll,
  };
}

export type ModContent = ReturnType<typeof useModContent>;
