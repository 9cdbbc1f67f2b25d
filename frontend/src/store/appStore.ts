import { createStore, type StoreApi } from "zustand/vanilla";
import { errorText } from "../backend/shell";
import { applyTheme, storedTheme } from "../theme";
import { createBrowseSlice, createShowFolder } from "./browseSlice";
import { type StoreContext, type StoreDeps } from "./context";
import { createDriveSlice } from "./driveSlice";
import { createFileActions } from "./fileActions";
import { createReportSlice } from "./reportSlice";
import { Requests } from "./requests";
import { readRecentSources, readShowHidden } from "./settings";
import { createSourceSlice } from "./sourceSlice";
import type { AppFields, AppState, StartActions, ToastKind } from "./state";
import { createViewSlice } from "./viewSlice";

export {
  hasStagedChanges,
  isLocked,
  kEditorPreviewBytes,
  kMaxHistory,
  kMaxToasts,
  kToastLifetimeMs,
  previewIsEditable,
  type StoreDeps,
} from "./context";

export type AppStore = StoreApi<AppState>;

// The page's one store: its fields, in the order of their declaration, and the actions of its
// slices, each slice a concern of its own (./viewSlice, ./sourceSlice, ./browseSlice, ./reportSlice,
// ./driveSlice, ./fileActions).
export function createAppStore(deps: StoreDeps): AppStore {
  const { api, storage, root } = deps;
  const setTimer = deps.setTimer ?? ((callback, ms) => void setTimeout(callback, ms));
  const requests = new Requests();
  const inflight = { listing: false, search: false };

  return createStore<AppState>()((set, get) => {
    const notify = (kind: ToastKind, text: string) => get().pushToast(kind, text);
    const entriesLoading = () => inflight.listing || inflight.search;
    const volumeOf = (index: number) => get().source?.container.volumes[index];

    const forgetVolumeRequests = () => {
      requests.volumeChanged();
      inflight.listing = false;
      inflight.search = false;
    };

    const shared = {
      api, storage, root, setTimer, get, set, requests, inflight,
      notify, entriesLoading, volumeOf, forgetVolumeRequests,
    };
    const context: StoreContext = { ...shared, showFolder: createShowFolder(shared) };

    const start: StartActions = {
      async init() {
        applyTheme(get().theme, storage, root ?? document.documentElement);
        if (!api) return;
        const disks = get().refreshDisks(false);
        const [info, drives] = await Promise.allSettled([api.getAppInfo(), api.listWebDav()]);
        if (info.status === "fulfilled") set({ appInfo: info.value });
        if (drives.status === "fulfilled") set({ webdavDrives: drives.value });
        const failed = [info, drives].find((result) => result.status === "rejected");
        if (failed) notify("error", errorText(failed.reason));
        await disks;
      },
    };

    const fields: AppFields = {
      appInfo: null,
      theme: storedTheme(storage),
      activeTab: "explorer",
      disksReport: null,
      disksLoading: api !== null,
      recentSources: readRecentSources(storage),
      source: null,
      activeVolumeIndex: 0,
      activeSnapshot: null,
      currentPath: "/",
      navHistory: ["/"],
      navIndex: 0,
      viewMode: "grid",
      showHidden: readShowHidden(storage),
      entries: [],
      searchResults: null,
      entriesLoading: false,
      overlay: null,
      clipboard: null,
      selectedPaths: [],
      autoEditPath: null,
      dragHovering: false,
      selectedEntry: null,
      selectedStat: null,
      preview: null,
      previewLoading: false,
      snapshots: [],
      spaceReport: null,
      spaceLoading: false,
      integrityReport: null,
      integrityLoading: false,
      webdavDrives: [],
      webdavTokens: {},
      unlockModalVolumeIndex: null,
      settingsOpen: false,
      busyMessage: null,
      toasts: [],
      pendingSource: null,
    };

    return {
      ...fields,
      ...start,
      ...createViewSlice(context),
      ...createSourceSlice(context),
      ...createBrowseSlice(context),
      ...createReportSlice(context),
      ...createDriveSlice(context),
      ...createFileActions(context),
    };
  });
}
