import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent, type UIEvent } from "react";
import { useTranslation } from "react-i18next";
import { Lock } from "lucide-react";
import type { FileEntry } from "../backend/types";
import { isEditableText } from "../entries/nameRules";
import { isCmd } from "../frame/keys";
import { currentLanguage } from "../i18n/i18n";
import { isLocked } from "../store/appStore";
import { useAppStore, useStoreApi } from "../store";
import type { ViewMode } from "../store/state";
import { EntryContextMenu, type MenuActions, type MenuRecord } from "./EntryContextMenu";
import { ExplorerBanners } from "./ExplorerBanners";
import { ExplorerDialogs } from "./ExplorerDialogs";
import { ActionToolbar, NavToolbar } from "./ExplorerToolbars";
import { InspectorDrawer } from "./InspectorDrawer";
import { Listing, type EntryHandlers, type ItemRange } from "./Listing";
import {
  collatorFor, hiddenCount, kBackgroundMenuBox, kButtonStep, kEntryMenuBox, kFirstPage, kScrollMargin, kScrollStep,
  limitInForce, ordersAhead, pageKey, placeMenu, showMore, visibleEntries, type Paging, type SortColumn, type SortDirection,
} from "./model";
import { useEntryDialogs } from "./useEntryDialogs";
import { useExplorerKeys, type ExplorerNow } from "./useExplorerKeys";

export { kNewFileName } from "./useEntryDialogs";

const kIdleWaitMs = 2000;
const kIdleFallbackMs = 50;
// The listing's geometry: rows, tiles at their smallest, the grid's gaps and padding.
const kRowHeight = 36;
const kTileWidth = 112;
const kTileHeight = 100;
const kTileGap = 10;
const kTileRowGap = 8;
const kGridPadding = 36;
// Items beyond the computed sight that are drawn with it, for what the estimate may miss.
const kSightMargin = 8;

// The items of a listing of `count` items that may be in sight in the given view, with a margin.
// A view not drawn yet is seen from its top (a switch of views starts at the top).
function itemsInSight(region: HTMLElement | null, mode: ViewMode, count: number, fromTop: boolean): ItemRange {
  if (!region) return { start: 0, end: 0 };
  const height = region.clientHeight;
  const scrolled = fromTop ? 0 : region.scrollTop;
  if (mode === "list") {
    const top = Math.min(scrolled, Math.max(0, (count + 1) * kRowHeight - height));
    return {
      start: Math.max(0, Math.floor(top / kRowHeight) - kSightMargin),
      end: Math.ceil((top + height) / kRowHeight) + kSightMargin,
    };
  }
  const columns = Math.max(1, Math.floor((region.clientWidth - kGridPadding + kTileGap) / (kTileWidth + kTileGap)));
  const pitch = kTileHeight + kTileRowGap;
  const top = Math.min(scrolled, Math.max(0, Math.ceil(count / columns) * pitch - height));
  return {
    start: Math.max(0, (Math.floor(top / pitch) - 1) * columns - kSightMargin),
    end: (Math.ceil((top + height) / pitch) + 1) * columns + kSightMargin,
  };
}

// Runs a step when the page is idle (soon after the next drawing where idle callbacks are missing);
// gives the way to call it off.
function whenIdle(step: () => void): () => void {
  if (typeof window.requestIdleCallback === "function") {
    const handle = window.requestIdleCallback(step, { timeout: kIdleWaitMs });
    return () => window.cancelIdleCallback(handle);
  }
  const handle = window.setTimeout(step, kIdleFallbackMs);
  return () => window.clearTimeout(handle);
}

export function ExplorerView() {
  const { t, i18n } = useTranslation();
  const language = currentLanguage(i18n);
  const store = useStoreApi();

  const source = useAppStore((s) => s.source);
  const volumeIndex = useAppStore((s) => s.activeVolumeIndex);
  const snapshot = useAppStore((s) => s.activeSnapshot);
  const currentPath = useAppStore((s) => s.currentPath);
  const viewMode = useAppStore((s) => s.viewMode);
  const showHidden = useAppStore((s) => s.showHidden);
  const entries = useAppStore((s) => s.entries);
  const searchResults = useAppStore((s) => s.searchResults);
  const loading = useAppStore((s) => s.entriesLoading);
  const clipboard = useAppStore((s) => s.clipboard);
  const selectedPaths = useAppStore((s) => s.selectedPaths);
  const selectedEntry = useAppStore((s) => s.selectedEntry);

  const [column, setColumn] = useState<SortColumn>("name");
  const [direction, setDirection] = useState<SortDirection>("ascending");
  const [sortStatus, setSortStatus] = useState("");
  const [menu, setMenu] = useState<MenuRecord | null>(null);
  const [paging, setPaging] = useState<Paging>({ key: "", limit: kFirstPage });
  const dialogs = useEntryDialogs();
  const { open: openDialog } = dialogs;

  const mounted = source?.sourceKind === "mounted-apfs";
  const live = snapshot === null;
  const volume = source?.container.volumes[volumeIndex];
  const locked = isLocked(volume);
  const searching = searchResults !== null;
  const base = searchResults ?? entries;

  // Sorting and filtering run only when their inputs change; drawing takes the first `limit`.
  const visible = useMemo(
    () => visibleEntries(base, showHidden, column, direction, collatorFor(language)),
    [base, showHidden, column, direction, language],
  );
  const hidden = useMemo(() => hiddenCount(base), [base]);
  const key = pageKey(volumeIndex, currentPath, searching);
  const limit = limitInForce(paging, key);
  const shown = useMemo(() => (visible.length > limit ? visible.slice(0, limit) : visible), [visible, limit]);
  // The list the listing last drew whole: until the list shown is drawn, nothing else is started.
  const [drawn, setDrawn] = useState<readonly FileEntry[] | null>(null);
  const settled = drawn === shown;
  // The other orders of a big folder are made while the page is idle, one per idle moment, so
  // that a click on a header finds its order ready; they wait until the listing is drawn, so that
  // a folder just opened is not drawn later for them.
  useEffect(() => {
    if (!settled) return;
    const steps = ordersAhead(base, showHidden, collatorFor(language));
    if (steps.length === 0) return;
    let cancel = () => {};
    const next = () => {
      const step = steps.shift();
      if (!step) return;
      step();
      cancel = whenIdle(next);
    };
    cancel = whenIdle(next);
    return () => cancel();
  }, [base, showHidden, language, settled]);
  const selected = useMemo(() => {
    const set = new Set(selectedPaths);
    if (selectedEntry) set.add(selectedEntry.path);
    return set;
  }, [selectedPaths, selectedEntry]);
  const cut = useMemo(() => new Set(clipboard?.mode === "move" ? clipboard.paths : []), [clipboard]);

  // What the window's handlers need, read at the moment of the event; brought up to date after
  // each drawing, before any event can see it.
  const now = useRef<ExplorerNow>({ visible, live, mounted, key, limit });
  useLayoutEffect(() => {
    now.current = { visible, live, mounted, key, limit };
  });
  const regionRef = useRef<HTMLDivElement>(null);
  // The other view starts at its top: a scroll offset in one view says nothing of the other.
  const viewShown = useRef(viewMode);
  useLayoutEffect(() => {
    if (viewShown.current === viewMode) return;
    viewShown.current = viewMode;
    if (regionRef.current) regionRef.current.scrollTop = 0;
  }, [viewMode]);

  const openEntry = useCallback(
    (entry: FileEntry) => {
      const state = store.getState();
      if (entry.kind === "directory") void state.navigateTo(entry.path);
      else if (now.current.live && isEditableText(entry.name)) {
        state.requestAutoEdit(entry.path);
        void state.selectFileEntry(entry);
      } else if (now.current.mounted) void state.openInOs(entry.path, false);
    },
    [store],
  );

  const handlers = useMemo<EntryHandlers>(
    () => ({
      click(entry, event) {
        const state = store.getState();
        if (event.shiftKey) void state.selectFileEntry(entry, { rangeList: now.current.visible });
        else if (isCmd(event)) void state.selectFileEntry(entry, { multi: true });
        else void state.selectFileEntry(entry);
      },
      open: openEntry,
      menu(entry, event) {
        event.preventDefault();
        event.stopPropagation();
        const state = store.getState();
        let targets = state.selectedPaths;
        if (!targets.includes(entry.path)) {
          targets = [entry.path];
          void state.selectFileEntry(entry);
        }
        setMenu({ kind: "entry", entry, targetPaths: [...targets], ...placeMenu(event.clientX, event.clientY, kEntryMenuBox) });
      },
    }),
    [store, openEntry],
  );

  // An open menu closes on any press elsewhere in the window and on Escape.
  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setMenu(null);
    };
    window.addEventListener("pointerdown", close);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("pointerdown", close);
      window.removeEventListener("keydown", onKey);
    };
  }, [menu]);

  useExplorerKeys({ now, region: regionRef, setPaging, openEntry, dialogs: openDialog });

  if (locked && volume) {
    return (
      <div className="vd-scroll-panel vd-center">
        <div className="vd-card vd-locked-card">
          <Lock size={34} style={{ color: "var(--warning)" }} aria-hidden="true" />
          <h2>{t("explorer.lockedNoticeTitle")}</h2>
          <p className="vd-muted">{t("explorer.lockedNoticeBody")}</p>
          <button type="button" className="vd-btn primary" onClick={() => store.getState().openUnlockModal(volumeIndex)}>
            {`${t("actions.unlock")} — ${volume.name}`}
          </button>
        </div>
      </div>
    );
  }

  const exportPaths = (paths: string[]) => {
    if (paths.length === 1) void store.getState().exportItem(paths[0], true);
    else if (paths.length > 1) void store.getState().exportMultipleItems(paths, true);
  };

  const menuActions: MenuActions = {
    addFiles: () => void store.getState().pickAndImportFiles(),
    newFolder: openDialog.newFolder,
    newFile: openDialog.newFile,
    paste: () => void store.getState().pasteClipboard(),
    refresh: () => void store.getState().refreshCurrentDir(),
    toggleHidden: () => store.getState().toggleShowHidden(),
    open: (path) => void store.getState().navigateTo(path),
    openInOs: (path, revealOnly) => void store.getState().openInOs(path, revealOnly),
    exportTargets: exportPaths,
    copy: (paths) => store.getState().setClipboard({ mode: "copy", paths }),
    cut: (paths) => store.getState().setClipboard({ mode: "move", paths }),
    duplicate: (paths) => void store.getState().duplicateItems(paths),
    rename: openDialog.rename,
    remove: openDialog.remove,
  };

  const sortBy = (next: SortColumn, header: string) => {
    const nextDirection: SortDirection = next === column && direction === "ascending" ? "descending" : "ascending";
    setColumn(next);
    setDirection(nextDirection);
    // A new order leaves the number of visible entries as it is.
    setSortStatus(t("explorer.sortedStatus", { column: header, direction: nextDirection, count: visible.length }));
  };

  const onScroll = (event: UIEvent<HTMLDivElement>) => {
    const region = event.currentTarget;
    if (limit >= visible.length) return;
    if (region.scrollHeight - region.scrollTop - region.clientHeight < kScrollMargin)
      setPaging(showMore(paging, key, visible.length, kScrollStep));
  };

  const onBackgroundMenu = (event: MouseEvent) => {
    event.preventDefault();
    setMenu({ kind: "background", ...placeMenu(event.clientX, event.clientY, kBackgroundMenuBox) });
  };

  return (
    <div className="vd-explorer">
      <ExplorerBanners />
      <ActionToolbar mounted={mounted} live={live} hidden={hidden} actions={menuActions} exportPaths={exportPaths} remove={openDialog.remove} />
      <NavToolbar />
      <div className="vd-explorer-split">
        <div
          ref={regionRef}
          className="vd-table-region"
          tabIndex={0}
          aria-label={t("explorer.tableCaption")}
          onScroll={onScroll}
          onContextMenu={onBackgroundMenu}
        >
          <Listing
            mode={viewMode}
            listing={base}
            shown={shown}
            total={visible.length}
            loading={loading}
            searching={searching}
            language={language}
            selected={selected}
            cut={cut}
            column={column}
            direction={direction}
            onSort={sortBy}
            handlers={handlers}
            onLoadMore={() => setPaging(showMore(paging, key, visible.length, kButtonStep))}
            onDrawn={setDrawn}
            inSight={(mode, count, fromTop) => itemsInSight(regionRef.current, mode, count, fromTop)}
          />
        </div>
        <InspectorDrawer
          onRename={selectedEntry ? () => openDialog.rename(selectedEntry) : undefined}
          onDelete={selectedEntry ? () => openDialog.remove([selectedEntry.path], selectedEntry.name) : undefined}
        />
      </div>
      <div className="sr-only" role="status">
        {sortStatus}
      </div>
      {menu && (
        <EntryContextMenu
          menu={menu}
          live={live}
          mounted={mounted}
          showHidden={showHidden}
          clipboard={clipboard}
          actions={menuActions}
          onClose={() => setMenu(null)}
        />
      )}
      <ExplorerDialogs
        mounted={mounted}
        newFolder={dialogs.newFolder}
        setNewFolder={dialogs.setNewFolder}
        newFile={dialogs.newFile}
        setNewFile={dialogs.setNewFile}
        renameTarget={dialogs.renameTarget}
        renameDraft={dialogs.renameDraft}
        setRenameDraft={dialogs.setRenameDraft}
        closeRename={openDialog.closeRename}
        deleteTarget={dialogs.deleteTarget}
        closeDelete={() => dialogs.setDeleteTarget(null)}
        createFolder={(name) => store.getState().createFolder(name)}
        createFile={(name) => store.getState().createNewTextFile(name, "")}
        rename={(path, name) => store.getState().renameItem(path, name)}
        remove={(paths) => store.getState().deleteMultipleItems(paths)}
      />
    </div>
  );
}
