// The accounts shared by the frame and the pages: the platform account and the game accounts.
import { create } from "zustand";
import {
  addOfflineMinecraftAccount,
  getMinecraftAccounts,
  getQuilloryAccount,
  isDevMode,
  loginMinecraft,
  loginQuillory,
  logoutQuillory,
  removeMinecraftAccount,
  setActiveMinecraftAccount,
} from "../lib/api";
import { errorText } from "../lib/format";
import type { MinecraftAccount, QuilloryAccountInfo } from "../lib/types";

export const LOAD_ACCOUNTS_FAILED = "Failed to load accounts:";

export interface AccountsState {
  quillory: QuilloryAccountInfo | null;
  minecraftAccounts: MinecraftAccount[];
  loading: boolean;
  mcLoading: boolean;
  error: string | null;
  devMode: boolean;
  loadAccounts: () => Promise<void>;
  login: () => Promise<void>;
  logout: () => Promise<void>;
  addMinecraftAccount: () => Promise<void>;
  addOfflineAccount: (name: string) => Promise<void>;
  switchMinecraftAccount: (uuid: string) => Promise<void>;
  deleteMinecraftAccount: (uuid: string) => Promise<void>;
  clearError: () => void;
}

export const useAccounts = create<AccountsState>()((set) => ({
  quillory: null,
  minecraftAccounts: [],
  loading: false,
  mcLoading: false,
  error: null,
  devMode: false,

  async loadAccounts() {
    try {
      const [quillory, minecraftAccounts, devMode] = await Promise.all([
        getQuilloryAccount(),
        getMinecraftAccounts(),
        isDevMode(),
      ]);
      set({ quillory: quillory ?? null, minecraftAccounts: minecraftAccounts ?? [], devMode: Boolean(devMode) });
    } catch (e) {
      console.error(LOAD_ACCOUNTS_FAILED, e);
    }
  },

  async login() {
    set({ loading: true, error: null });
    try {
      const quillory = await loginQuillory();
      set({ quillory, loading: false });
    } catch (e) {
      set({ loading: false, error: errorText(e) });
    }
  },

  async logout() {
    try {
      await logoutQuillory();
      set({ quillory: null });
    } catch (e) {
      set({ error: errorText(e) });
    }
  },

  async addMinecraftAccount() {
    set({ mcLoading: true, error: null });
    try {
      await loginMinecraft();
      const minecraftAccounts = await getMinecraftAccounts();
      set({ minecraftAccounts, mcLoading: false });
    } catch (e) {
      set({ mcLoading: false, error: errorText(e) });
    }
  },

  async addOfflineAccount(name: string) {
    set({ mcLoading: true, error: null });
    try {
      await addOfflineMinecraftAccount(name);
      const minecraftAccounts = await getMinecraftAccounts();
      set({ minecraftAccounts, mcLoading: false });
    } catch (e) {
      set({ mcLoading: false, error: errorText(e) });
      throw e;
    }
  },

  async switchMinecraftAccount(uuid: string) {
    try {
      await setActiveMinecraftAccount(uuid);
      set({ minecraftAccounts: await getMinecraftAccounts() });
    } catch (e) {
      set({ error: errorText(e) });
    }
  },

  async deleteMinecraftAccount(uuid: string) {
    try {
      await removeMinecraftAccount(uuid);
      set({ minecraftAccounts: await getMinecraftAccounts() });
    } catch (e) {
      set({ error: errorText(e) });
    }
  },

  clearError() {
    set({ error: null });
  },
}));

/** Signed in to the platform exactly when the account is there and says so. */
export function isSignedIn(quillory: QuilloryAccountInfo | null): boolean {
  return Boolean(quillory && quillory.logged_in);
}
