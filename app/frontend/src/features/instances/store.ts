// The instances page's game profiles and which of them run. Emptied whenever the page mounts, so a page
// that opens again starts from its loading state, as it always has, rather than from an old list.
import { create } from "zustand";
import { getRunningInstances, listProfiles } from "../../lib/api";
import type { Profile } from "../../lib/types";

export interface ProfilesState {
  profiles: Profile[];
  runningIds: string[];
  loading: boolean;
  /** Reads the profiles and the running ones together; returns the profiles. Throws the core's error. */
  refresh: () => Promise<Profile[]>;
  setLoading: (loading: boolean) => void;
  reset: () => void;
}

export const useProfiles = create<ProfilesState>()((set) => ({
  profiles: [],
  runningIds: [],
  loading: true,
  async refresh() {
    const [p, r] = await Promise.all([listProfiles(), getRunningInstances()]);
    const profiles = p ?? [];
    set({ profiles, runningIds: r ?? [] });
    return profiles;
  },
  setLoading: (loading) => set({ loading }),
  reset: () => set({ profiles: [], runningIds: [], loading: true }),
}));
