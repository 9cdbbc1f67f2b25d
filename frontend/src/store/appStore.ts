import { createStore, type StoreApi } from "zustand/vanilla";
import type { BackendApi } from "../backend/api";
import { errorText } from "../backend/shell";
import type { OverlaySummary, VolumeSummary } from "../backend/types";
import { isEditableText } from "../entries/nameRules";
import type { KeyValueStorage } from "../settings/storage";
import { applyTheme, storedTheme } from "../theme";
import { createFileActions } from "./fileActions";
import { Requests } from "./requests";
import {
  readRecentSources,
  readShowHidden,
  recentLabel,
  withRecent,
  writeRecentSources,
  writeShowHidden,
} from "./settings";
import type { AppFields, AppState, CoreActions, PendingSource, ToastKind } from "./state";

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

export type AppStore = StoreApi<AppState>;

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

// The fields that describe one open source, as they are when it has just been opened.
function freshSourceFields(): Partial<AppFields> {
  return {
    activeVolumeIndex: 0,
    activeSnapshot: null,
    currentPath: "/",
    navHistory: ["/"],
    navIndex: 0,
    entries: [],
    searchResults: null,
    selectedEntry: null,
    selectedStat: null,
    preview: null,
    spaceReport: null,
    integrityReport: null,
    overlay: null,
    clipboard: null,
    autoEditPath: null,
    selectedPaths: [],
    snapshots: [],
    entriesLoading: false,
    previewLoading: false,
    spaceLoading: false,
    integrityLoading: false,
    pendingSource: null,
  };
}

export function createAppStore(deps: StoreDeps): AppStore {
  const { api, storage, root } = deps;
  const setTimer = deps.setTimer ?? ((callback, ms) => void setTimeout(callback, ms));
  const requests = new Requests();
  const inflight = { listing: false, search: false };
  let toastCounter = 0;

  return createStore<AppState>()((set, get) => {
    const notify = (kind: ToastKind, text: string) => get().pushToast(kind, text);
    const entriesLoading = () => inflight.listing || inflight.search;
    const volumeOf = (index: number) => get().source?.container.volumes[index];

    const forgetVolumeRequests = () => {
      requests.volumeChanged();
      inflight.listing = false;
      inflight.search = false;
    };

    // Shows a folder. On failure the previous folder and history come back, so the path shown
    // always matches the listing shown.
    const showFolder = async (path: string, push: boolean, navIndexAfter?: number) => {
      const state = get();
      const volume = volumeOf(state.activeVolumeIndex);
      if (!api || !state.source || !volume || isLocked(volume)) return;
      const before = { currentPath: state.currentPath, navHistory: state.navHistory, navIndex: state.navIndex };
      let navHistory = state.navHistory;
      let navIndex = navIndexAfter ?? state.navIndex;
      if (push && path !== state.currentPath) {
        navHistory = [...state.navHistory.slice(0, state.navIndex + 1), path].slice(-kMaxHistory);
        navIndex = Math.min(navHistory.length - 1, kMaxHistory - 1);
      }
      const ticket = requests.begin("listing");
      requests.cancel("search");
      inflight.listing = true;
      inflight.search = false;
      set({ entriesLoading: true, currentPath: path, searchResults: null, navHistory, navIndex });
      try {
        const entries = await api.listDir(state.activeVolumeIndex, path, state.activeSnapshot);
        if (ticket.current())
          set({ entries, selectedEntry: null, selectedStat: null, preview: null, selectedPaths: [] });
      } catch (reason) {
        if (ticket.current()) {
          set(before);
          notify("error", errorText(reason));
        }
      } finally {
        if (ticket.latest()) {
          inflight.listing = false;
          set({ entriesLoading: entriesLoading() });
        }
      }
    };

    const openNow = async ({ path, partitionIndex }: PendingSource) => {
      if (!api) return;
      const ticket = requests.begin("open");
      set({ busyMessage: path, pendingSource: null });
      try {
        const reply = await api.openSource(path, partitionIndex);
        if (!ticket.latest()) return;
        const volumes = reply.container.volumes;
        const recentSources = withRecent(get().recentSources, {
          path,
          label: recentLabel(path, volumes[0]?.name),
          sourceKind: reply.sourceKind,
        });
        writeRecentSources(storage, recentSources);
        requests.sourceChanged();
        inflight.listing = inflight.search = false;
        set({ ...freshSourceFields(), recentSources, source: reply, activeTab: "explorer" });
        if (volumes.length > 0) await get().selectVolume(0);
        notify("success", `${volumes.length} APFS volume(s) opened (${reply.sourceKind})`);
        const fallback = reply.checkpointFallback;
        if (fallback)
          notify("warning", `Daha yeni bir denetim noktası hasarlı; ${fallback.usedXid} numaralı işlem açıldı: ${fallback.reason}`);
      } catch (reason) {
        if (ticket.latest()) notify("error", errorText(reason));
      } finally {
        set({ busyMessage: null });
      }
    };

    const openPicked = async (pick: () => Promise<string | null>) => {
      if (!api) return;
      try {
        const path = await pick();
        if (path) await get().openSourcePath(path);
      } catch (reason) {
        notify("error", errorText(reason));
      }
    };

    const core: CoreActions = {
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

      setTheme(theme) {
        applyTheme(theme, storage, root ?? document.documentElement);
        set({ theme });
      },
      setActiveTab: (activeTab) => set({ activeTab }),
      setViewMode: (viewMode) => set({ viewMode }),
      setDragHovering: (dragHovering) => set({ dragHovering }),
      requestAutoEdit: (autoEditPath) => set({ autoEditPath }),
      setSettingsOpen: (settingsOpen) => set({ settingsOpen }),
      openUnlockModal: (unlockModalVolumeIndex) => set({ unlockModalVolumeIndex }),
      selectAllPaths: (selectedPaths) => set({ selectedPaths }),
      setClipboard: (clipboard) => set({ clipboard }),
      clearSearch() {
        requests.cancel("search");
        inflight.search = false;
        set({ searchResults: null, entriesLoading: entriesLoading() });
      },

      toggleShowHidden() {
        const showHidden = !get().showHidden;
        writeShowHidden(storage, showHidden);
        set({ showHidden });
      },

      pushToast(kind, text) {
        toastCounter += 1;
        const id = toastCounter;
        set({ toasts: [...get().toasts.slice(-(kMaxToasts - 1)), { id, kind, text }] });
        setTimer(() => get().dismissToast(id), kToastLifetimeMs);
      },
      dismissToast(id) {
        const toasts = get().toasts;
        if (toasts.some((toast) => toast.id === id)) set({ toasts: toasts.filter((toast) => toast.id !== id) });
      },

      async refreshDisks(force = true) {
        if (!api) return;
        const ticket = requests.begin("disks");
        set({ disksLoading: true });
        try {
          const disksReport = await api.discoverDisks(force);
          if (ticket.latest()) set({ disksReport });
        } catch (reason) {
          if (ticket.latest()) notify("error", errorText(reason));
        } finally {
          if (ticket.latest()) set({ disksLoading: false });
        }
      },

      clearRecentSources() {
        writeRecentSources(storage, []);
        set({ recentSources: [] });
      },

      async openSourcePath(path, partitionIndex = null) {
        if (!api) return;
        const pending = { path, partitionIndex };
        // Replacing the source drops its overlay; ask first when that loses staged changes.
        if (get().source && hasStagedChanges(get().overlay)) {
          set({ pendingSource: pending });
          return;
        }
        await openNow(pending);
      },
      async confirmPendingSource() {
        const pending = get().pendingSource;
        if (pending) await openNow(pending);
      },
      cancelPendingSource: () => set({ pendingSource: null }),

      openImageDialog: () => openPicked(() => api!.pickSourceImage()),
      openBundleDialog: () => openPicked(() => api!.pickSparsebundleOrFolder()),

      async closeSource() {
        if (api) await api.closeSource();
        requests.sourceChanged();
        inflight.listing = inflight.search = false;
        set({ ...freshSourceFields(), source: null, webdavDrives: [], webdavTokens: {} });
      },

      async selectVolume(index) {
        const state = get();
        const volume = volumeOf(index);
        if (!state.source || !volume) return;
        forgetVolumeRequests();
        set({
          activeVolumeIndex: index,
          activeSnapshot: null,
          currentPath: "/",
          navHistory: ["/"],
          navIndex: 0,
          searchResults: null,
          selectedEntry: null,
          selectedStat: null,
          preview: null,
          spaceReport: null,
          clipboard: null,
          selectedPaths: [],
          entriesLoading: false,
          previewLoading: false,
          spaceLoading: false,
        });
        if (isLocked(volume)) {
          set({ entries: [], snapshots: [], unlockModalVolumeIndex: index });
          return;
        }
        void get().loadSnapshots(index);
        await showFolder("/", false);
      },

      async unlockVolume(index, passphrase) {
        if (!api) return false;
        const sameSource = requests.sourceStamp();
        try {
          const container = await api.unlockVolume(index, passphrase);
          if (!sameSource()) return false;
          set((state) => ({
            source: state.source ? { ...state.source, container } : null,
            unlockModalVolumeIndex: null,
          }));
          notify("success", `${container.volumes[index]?.name ?? `Volume ${index}`} unlocked`);
          await Promise.all([get().navigateTo("/"), get().loadSnapshots(index)]);
          return true;
        } catch (reason) {
          if (sameSource()) notify("error", errorText(reason));
          return false;
        }
      },

      navigateTo: (path, push = true) => showFolder(path, push),
      async goBack() {
        const { navIndex, navHistory } = get();
        if (navIndex > 0) await showFolder(navHistory[navIndex - 1], false, navIndex - 1);
      },
      async goForward() {
        const { navIndex, navHistory } = get();
        if (navIndex < navHistory.length - 1) await showFolder(navHistory[navIndex + 1], false, navIndex + 1);
      },
      refreshCurrentDir: () => showFolder(get().currentPath, false),

      async selectFileEntry(entry, options = {}) {
        if (!entry) {
          requests.cancel("selection");
          set({ selectedEntry: null, selectedStat: null, preview: null, selectedPaths: [], previewLoading: false });
          return;
        }
        const state = get();
        let selectedPaths = [entry.path];
        if (options.rangeList && state.selectedEntry) {
          const anchor = options.rangeList.findIndex((item) => item.path === state.selectedEntry!.path);
          const target = options.rangeList.findIndex((item) => item.path === entry.path);
          if (anchor >= 0 && target >= 0) {
            const [from, to] = anchor < target ? [anchor, target] : [target, anchor];
            selectedPaths = options.rangeList.slice(from, to + 1).map((item) => item.path);
          }
        } else if (options.multi) {
          selectedPaths = state.selectedPaths.includes(entry.path)
            ? state.selectedPaths.filter((path) => path !== entry.path)
            : [...state.selectedPaths, entry.path];
        }
        set({ selectedEntry: entry, selectedPaths, selectedStat: null, preview: null });
        if (!api) return;
        set({ previewLoading: true });
        const ticket = requests.begin("selection");
        const stillShown = () => ticket.current() && get().selectedEntry?.path === entry.path;
        const { activeVolumeIndex: volume, activeSnapshot: snapshot } = get();
        const maxBytes = isEditableText(entry.name) ? kEditorPreviewBytes : null;
        const [stat, preview] = await Promise.allSettled([
          api.statEntry(volume, entry.path, snapshot),
          entry.kind === "file" ? api.previewFile(volume, entry.path, snapshot, 0, maxBytes) : Promise.resolve(null),
        ]);
        if (!stillShown()) return;
        if (stat.status === "fulfilled" && preview.status === "fulfilled") {
          set({ selectedStat: stat.value, preview: preview.value });
        } else {
          const failed = stat.status === "rejected" ? stat : (preview as PromiseRejectedResult);
          notify("warning", errorText(failed.reason));
        }
        set({ previewLoading: false });
      },

      async runSearch(query, useRegex, extension) {
        if (!api) return;
        const { activeVolumeIndex, currentPath, activeSnapshot } = get();
        const trimmed = extension?.trim() ?? "";
        const ticket = requests.begin("search");
        inflight.search = true;
        set({ entriesLoading: true });
        try {
          const searchResults = await api.searchVolume(
            activeVolumeIndex, currentPath, query, useRegex, trimmed === "" ? null : trimmed, activeSnapshot,
          );
          if (ticket.current()) set({ searchResults });
        } catch (reason) {
          if (ticket.current()) notify("error", errorText(reason));
        } finally {
          if (ticket.latest()) {
            inflight.search = false;
            set({ entriesLoading: entriesLoading() });
          }
        }
      },

      async loadSnapshots(index) {
        if (!api) return;
        const ticket = requests.begin("snapshots");
        try {
          const snapshots = await api.listSnapshots(index);
          if (ticket.current()) set({ snapshots });
        } catch {
          if (ticket.current()) set({ snapshots: [] });
        }
      },

      async activateSnapshot(name) {
        set({ activeSnapshot: name, currentPath: "/", searchResults: null, activeTab: "explorer" });
        await showFolder("/", true);
      },

      async runSpaceAnalysis() {
        if (!api) return;
        const { activeVolumeIndex, currentPath, activeSnapshot } = get();
        const ticket = requests.begin("space");
        set({ spaceLoading: true });
        try {
          const spaceReport = await api.analyzeSpace(activeVolumeIndex, currentPath, activeSnapshot);
          if (ticket.current()) set({ spaceReport });
        } catch (reason) {
          if (ticket.current()) notify("error", errorText(reason));
        } finally {
          if (ticket.latest()) set({ spaceLoading: false });
        }
      },

      async runIntegrityAudit() {
        if (!api) return;
        const ticket = requests.begin("integrity");
        set({ integrityLoading: true });
        try {
          const integrityReport = await api.verifyIntegrity();
          if (ticket.current()) set({ integrityReport });
        } catch (reason) {
          if (ticket.current()) notify("error", errorText(reason));
        } finally {
          if (ticket.latest()) set({ integrityLoading: false });
        }
      },

      async refreshWebDav() {
        if (!api) return;
        try {
          set({ webdavDrives: await api.listWebDav() });
        } catch (reason) {
          notify("error", errorText(reason));
        }
      },

      async startWebDav(volumeIndex, snapshot, port, requireAuth) {
        if (!api) return;
        try {
          const { info, token } = await api.startWebDav(volumeIndex, snapshot, port, requireAuth);
          set((state) => ({
            webdavDrives: [...state.webdavDrives, info],
            webdavTokens: { ...state.webdavTokens, [info.id]: token },
          }));
          notify("success", `WebDAV Virtual Drive: ${info.url}`);
        } catch (reason) {
          notify("error", errorText(reason));
        }
      },

      async stopWebDav(id) {
        if (!api) return;
        await api.stopWebDav(id);
        set((state) => {
          const webdavTokens = { ...state.webdavTokens };
          delete webdavTokens[id];
          return { webdavDrives: state.webdavDrives.filter((drive) => drive.id !== id), webdavTokens };
        });
        notify("info", "Virtual Drive stopped");
      },

      async attachWebDavOs(url, driveOrMountpoint = null, username = null, token = null) {
        if (!api) return;
        try {
          const result = await api.attachWebDavOs(url, driveOrMountpoint, username, token);
          notify("success", result.message);
        } catch (reason) {
          notify("warning", errorText(reason));
        }
      },

      async ejectDisk(devicePath) {
        if (!api) return;
        let text: string;
        try {
          text = await api.safeEjectDisk(devicePath);
        } catch (reason) {
          notify("error", errorText(reason));
          return;
        }
        notify("success", text || `Ejected ${devicePath}`);
        await get().refreshDisks();
      },

      async cloneSourceToImg(sourcePath, verifySha256) {
        if (!api) return;
        try {
          const destination = await api.pickSaveImagePath("apfs-backup.img");
          if (!destination) return;
          set({ busyMessage: destination });
          const report = await api.cloneImage(sourcePath, destination, verifySha256);
          const digest = report.sha256 ? ` · SHA-256 ${report.sha256.slice(0, 12)}…` : "";
          notify("success", `Cloned → ${report.destinationPath}${digest}`);
        } catch (reason) {
          notify("error", errorText(reason));
        } finally {
          set({ busyMessage: null });
        }
      },

      async generatePortableKit() {
        if (!api) return;
        try {
          const folder = await api.pickSparsebundleOrFolder();
          if (!folder) return;
          const files = await api.createPortableKit(folder);
          notify("success", `Portable Kit created (${files.length} files) in ${folder}`);
        } catch (reason) {
          notify("error", errorText(reason));
        }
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

    return { ...fields, ...core, ...createFileActions({ api, get, set, requests, notify }) };
  });
}

