import { createContext, createElement, useContext, type ReactNode } from "react";
import { useStore } from "zustand";
import { BackendApi } from "../backend/api";
import { detectShell, type ShellBridge } from "../backend/shell";
import { browserStorage } from "../settings/storage";
import { createAppStore, type AppStore } from "./appStore";
import type { AppState } from "./state";

// The page's one store, created when the script loads.
const pageShell = detectShell();
export const appStore = createAppStore({
  api: pageShell ? new BackendApi(pageShell) : null,
  storage: browserStorage(),
  root: document.documentElement,
});

// What the screens are drawn against: the store and, inside the shell, its bridge (for the window's
// drag events). Tests hand in a store over a fake shell.
export interface AppContextValue {
  store: AppStore;
  shell: ShellBridge | null;
}

const AppContext = createContext<AppContextValue>({ store: appStore, shell: pageShell });

export function AppProvider({ value, children }: { value: AppContextValue; children: ReactNode }) {
  return createElement(AppContext.Provider, { value }, children);
}

export function useAppStore<T>(selector: (state: AppState) => T): T {
  return useStore(useContext(AppContext).store, selector);
}

// The store's actions never change, so screens may take them once and call them from handlers;
// `getState` there reads the state at the moment of the call.
export function useStoreApi(): AppStore {
  return useContext(AppContext).store;
}

export function useShell(): ShellBridge | null {
  return useContext(AppContext).shell;
}
