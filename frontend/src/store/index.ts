import { useStore } from "zustand";
import { BackendApi } from "../backend/api";
import { detectShell } from "../backend/shell";
import { browserStorage } from "../settings/storage";
import { createAppStore } from "./appStore";
import type { AppState } from "./state";

// The page's one store, created when the script loads.
const shell = detectShell();
export const appStore = createAppStore({
  api: shell ? new BackendApi(shell) : null,
  storage: browserStorage(),
  root: document.documentElement,
});

export function useAppStore<T>(selector: (state: AppState) => T): T {
  return useStore(appStore, selector);
}
