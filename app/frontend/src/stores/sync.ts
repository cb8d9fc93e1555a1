// World sync as the page sees it: transfers in flight, conflicts waiting for an answer, this device.
import { create } from "zustand";
import type { SyncDevice, WorldSyncConflict, WorldSyncProgress } from "../lib/types";

export type ReceivedConflict = WorldSyncConflict & { received_at: number };

export interface SyncState {
  inFlight: Record<string, WorldSyncProgress>;
  conflicts: ReceivedConflict[];
  device: SyncDevice | null;
  applyProgress: (payload: WorldSyncProgress) => void;
  pushConflict: (payload: WorldSyncConflict) => void;
  clearConflict: (worldId: string) => void;
  setDevice: (device: SyncDevice | null) => void;
}

export const useSync = create<SyncState>()((set) => ({
  inFlight: {},
  conflicts: [],
  device: null,
  applyProgress: (payload) =>
    set((s) => {
      const inFlight = { ...s.inFlight };
      if (payload.phase === "complete" || payload.phase === "error") delete inFlight[payload.world_id];
      else inFlight[payload.world_id] = payload;
      return { inFlight };
    }),
  pushConflict: (payload) =>
    set((s) => ({
      conflicts: [
        ...s.conflicts.filter((c) => c.world_id !== payload.world_id),
        { ...payload, received_at: Date.now() },
      ],
    })),
  clearConflict: (worldId) => set((s) => ({ conflicts: s.conflicts.filter((c) => c.world_id !== worldId) })),
  setDevice: (device) => set({ device }),
}));
