// The open profile's worlds and saved servers (the play tab's lists), and adding or removing a server.
// An answer is used only while the profile it was asked for is still the selected one.
import { useCallback, useEffect, useState, type RefObject } from "react";
import { errorText } from "../../lib/format";
import { addProfileServer, listProfileServers, listProfileWorlds, removeProfileServer } from "./api";
import type { ServerEntry, WorldEntry } from "./types";
import { useGuardedAction } from "./useGuardedAction";

export function usePlayLists(openId: string | null, selectedRef: RefObject<string | null>, onError: (text: string | null) => void) {
  const [worlds, setWorlds] = useState<WorldEntry[]>([]);
  const [worldsLoading, setWorldsLoading] = useState(false);
  const [servers, setServers] = useState<ServerEntry[]>([]);
  const [serverName, setServerName] = useState("");
  const [serverAddress, setServerAddress] = useState("");
  const serversBusy = useGuardedAction();

  /** Reads the worlds again; after a game stopped, a failed read keeps the list shown. */
  const loadWorlds = useCallback(
    (id: string, keepOnFailure: boolean) => {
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
    },
    [selectedRef],
  );

  // The open profile changed: fresh lists and an empty server form.
  useEffect(() => {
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
  }, [openId, loadWorlds, selectedRef]);

  const changeServers = (change: () => Promise<ServerEntry[]>, after?: () => void) =>
    serversBusy.run(true, async () => {
      onError(null);
      try {
        setServers((await change()) ?? []);
        after?.();
      } catch (e) {
        onError(errorText(e));
      }
    });

  const addServer = async () => {
    if (!openId || !serverAddress.trim()) return;
    await changeServers(
      () => addProfileServer(openId, serverName, serverAddress),
      () => {
        setServerName("");
        setServerAddress("");
      },
    );
  };

  const removeServer = async (ip: string) => {
    if (!openId) return;
    await changeServers(() => removeProfileServer(openId, ip));
  };

  return {
    worlds,
    worldsLoading,
    servers,
    serverName,
    setServerName,
    serverAddress,
    setServerAddress,
    serversBusy: serversBusy.active !== null,
    loadWorlds,
    addServer,
    removeServer,
  };
}
