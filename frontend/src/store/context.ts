import type { StoreApi } from "zustand/vanilla";
import type { BackendApi } from "../backend/api";
import type { OverlaySummary, VolumeSummary } from "../backend/types";
import type { KeyValueStorage } from "../settings/storage";
import type { Requests } from "./requests";
import type { AppState, ToastKind } from "./state";

export const kToastLifetimeMs = 5200;
export const kMaxToasts = 5;
export const kMaxHistory = 50;
// Files the editor may open are previewed up to this size, so the editor can tell whether it holds
// the whole file; saving a cut-off preview would silently shorten the file.
export const kEditorPreviewBytes = 2 * 1024 * 1024;

export interface StoreDeps {
  // Null when the page runs outside the shell: there is no back end then.
  api: BackendApi | null;
  storage: KeyValueStorage | null;
  // The page's root element, which carries the theme attribute.
  root: HTMLElement | null;
  setTimer?: (callback: () => void, ms: number) => void;
}

// What the store's slices share: its dependencies, its state, the request generations, and the
// few steps that more than one slice takes.
export interface StoreContext {
  api: BackendApi | null;
  storage: KeyValueStorage | null;
  root: HTMLElement | null;
  setTimer: (callback: () => void, ms: number) => void;
  get: StoreApi<AppState>["getState"];
  set: StoreApi<AppState>["setState"];
  requests: Requests;
  // Whether a listing or a search is under way; `entriesLoading` is set while either is.
  inflight: { listing: boolean; search: boolean };
  notify: (kind: ToastKind, text: string) => void;
  entriesLoading: () => boolean;
  volumeOf: (index: number) => VolumeSummary | undefined;
  // Drops the replies still due for the volume shown until now.
  forgetVolumeRequests: () => void;
  // Shows a folder (the browsing slice's navigateTo, with the history position to take).
  showFolder: (path: string, push: boolean, navIndexAfter?: number) => Promise<void>;
}

export function isLocked(volume: VolumeSummary | undefined): boolean {
  return volume !== undefined && volume.isEncrypted && !volume.isUnlocked;
}

export function hasStagedChanges(overlay: OverlaySummary | null): boolean {
  return overlay !== null && overlay.active && overlay.changeCount > 0;
}

// The editor may change a file only when its preview holds the whole file as text.
export function previewIsEditable(preview: { kind: string; totalSize: number; previewBytes: number } | null): boolean {
  if (!preview) return false;
  return (preview.kind === "text" || preview.totalSize === 0) && preview.previewBytes >= preview.totalSize;
}
