// The player's generated mods, kept for the window's life so that coming back to the library keeps them.
import { create } from "zustand";
import { getModLibrary } from "./api";
import { errorText } from "../../lib/format";
import type { LibraryMod } from "./types";

export interface ModLibraryState {
  mods: LibraryMod[];
  loading: boolean;
  error: string | null;
  lastFetched: number | null;
  fetchMods: () => Promise<void>;
}

export const useModLibrary = create<ModLibraryState>()((set) => ({
  mods: [],
  loading: false,
  error: null,
  lastFetched: null,
  async fetchMods() {
    set({ loading: true, error: null });
    try {
      const mods = await getModLibrary();
      set({ mods: mods ?? [], loading: false, lastFetched: Date.now() });
    } catch (e) {
      set({ loading: false, error: errorText(e) });
    }
  },
}));
