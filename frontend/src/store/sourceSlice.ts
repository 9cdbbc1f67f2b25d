import { errorText } from "../backend/shell";
import { hasStagedChanges, isLocked, type StoreContext } from "./context";
import { recentLabel, withRecent, writeRecentSources } from "./settings";
import type { AppFields, PendingSource, SourceActions } from "./state";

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

// The disk list, recent sources, and opening, closing and unlocking the source and its volumes.
export function createSourceSlice(context: StoreContext): SourceActions {
  const { api, storage, get, set, requests, inflight, notify, volumeOf, forgetVolumeRequests, showFolder } = context;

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

  return {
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
  };
}
