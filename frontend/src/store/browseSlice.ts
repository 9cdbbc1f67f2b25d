import { errorText } from "../backend/shell";
import { isEditableText } from "../entries/nameRules";
import { isLocked, kEditorPreviewBytes, kMaxHistory, type StoreContext } from "./context";
import type { BrowseActions } from "./state";

// Shows a folder. On failure the previous folder and history come back, so the path shown
// always matches the listing shown.
export function createShowFolder(context: Omit<StoreContext, "showFolder">): StoreContext["showFolder"] {
  const { api, get, set, requests, inflight, notify, entriesLoading, volumeOf } = context;
  return async (path: string, push: boolean, navIndexAfter?: number) => {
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
}

// The folder shown, its history, the selection, the clipboard and searches.
export function createBrowseSlice(context: StoreContext): BrowseActions {
  const { api, get, set, requests, inflight, notify, entriesLoading, showFolder } = context;
  return {
    requestAutoEdit: (autoEditPath) => set({ autoEditPath }),
    selectAllPaths: (selectedPaths) => set({ selectedPaths }),
    setClipboard: (clipboard) => set({ clipboard }),
    clearSearch() {
      requests.cancel("search");
      inflight.search = false;
      set({ searchResults: null, entriesLoading: entriesLoading() });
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
  };
}
