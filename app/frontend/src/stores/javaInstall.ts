// The Java install that runs, shared by the Doctor card and the Settings page so that neither starts a
// second one while it runs.
import { create } from "zustand";

export interface JavaInstallState {
  installing: number | null;
  setInstalling: (major: number | null) => void;
}

export const useJavaInstall = create<JavaInstallState>()((set) => ({
  installing: null,
  setInstalling: (installing) => set({ installing }),
}));
