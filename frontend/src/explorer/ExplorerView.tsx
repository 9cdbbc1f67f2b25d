import { useEffect, useLayoutEffect, useMemo, useRef, useState, type FormEvent, type MouseEvent, type UIEvent } from "react";
import { useTranslation } from "react-i18next";
import {
  ArrowLeft, ArrowRight, ArrowUp, ChevronRight, ClipboardPaste, Clock, Copy, Download, Eye, EyeOff, FilePlus,
  FolderPlus, LayoutGrid, List, Lock, RefreshCw, RotateCcw, Scissors, Search, ShieldCheck, Trash2, Upload, X,
} from "lucide-react";
import type { FileEntry } from "../backend/types";
import { isEditableText } from "../entries/nameRules";
import { breadcrumbs, parentPath } from "../format/format";
import { isCmd } from "../frame/keys";
import { currentLanguage } from "../i18n/i18n";
import { shortcutLabel } from "../i18n/keys";
import { isLocked } from "../store/appStore";
import { useAppStore, useStoreApi } from "../store";
import { EntryContextMenu, type MenuActions, type MenuRecord } from "./EntryContextMenu";
import { ExplorerDialogs, type DeleteTarget, type NameDialogState } from "./ExplorerDialogs";
import { InspectorDrawer } from "./InspectorDrawer";
import { Listing, type EntryHandlers } from "./Listing";
import {
  collatorFor, hiddenCount, kBackgroundMenuBox, kButtonStep, kEntryMenuBox, kFirstPage, kScrollMargin, kScrollStep,
  limitInForce, pageKey, placeMenu, showMore, targetPaths, visibleEntries, type Paging, type SortColumn,
  type SortDirection,
} from "./model";

export const kNewFileName = "not.txt";

function ignoresKeys(target: EventTarget | null, key: string): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest("input, textarea, select, dialog, .vd-ctx-menu")) return true;
  // Enter on a focused button presses that button; it does not also open the selected entry.
  return key === "Enter" && target.closest("button, a") !== null;
}

export function ExplorerView() {
  const { t, i18n } = useTranslation();
  const language = currentLanguage(i18n);
  const store = useStoreApi();

  const source = useAppStore((s) => s.source);
  const volumeIndex = useAppStore((s) => s.activeVolumeIndex);
  const snapshot = useAppStore((s) => s.activeSnapshot);
  const currentPath = useAppStore((s) => s.currentPath);
  const canBack = useAppStore((s) => s.navIndex > 0);
  const canForward = useAppStore((s) => s.navIndex < s.navHistory.length - 1);
  const viewMode = useAppStore((s) => s.viewMode);
  const showHidden = useAppStore((s) => s.showHidden);
  const entries = useAppStore((s) => s.entries);
  const searchResults = useAppStore((s) => s.searchResults);
  const loading = useAppStore((s) => s.entriesLoading);
  const overlay = useAppStore((s) => s.overlay);
  const clipboard = useAppStore((s) => s.clipboard);
  const selectedPaths = useAppStore((s) => s.selectedPaths);
  const selectedEntry = useAppStore((s) => s.selectedEntry);

  const [searchText, setSearchText] = useState("");
  const [extensionText, setExtensionText] = useState("");
  const [useRegex, setUseRegex] = useState(false);
  const [column, setColumn] = useState<SortColumn>("name");
  const [direction, setDirection] = useState<SortDirection>("ascending");
  const [sortStatus, setSortStatus] = useState("");
  const [menu, setMenu] = useState<MenuRecord | null>(null);
  const [paging, setPaging] = useState<Paging>({ key: "", limit: kFirstPage });
  const [newFolder, setNewFolder] = useState<NameDialogState>({ open: false, name: "" });
  const [newFile, setNewFile] = useState<NameDialogState>({ open: false, name: "" });
  const [renameTarget, setRenameTarget] = useState<string | null>(null);
  const [renameDraft, setRenameDraft] = useState("");
  const [deleteTarget, setDeleteTarget] = useState<DeleteTarget | null>(null);

  const mounted = source?.sourceKind === "mounted-apfs";
  const live = snapshot === null;
  const volume = source?.container.volumes[volumeIndex];
  const locked = isLocked(volume);
  const searching = searchResults !== null;
  const base = searchResults ?? entries;

  const visible = useMemo(
    () => visibleEntries(base, showHidden, column, direction, collatorFor(language)),
    [base, showHidden, column, direction, language],
  );
  const hidden = useMemo(() => hiddenCount(base), [base]);
  const key = pageKey(volumeIndex, currentPath, searching);
  const limit = limitInForce(paging, key);
  const shown = useMemo(() => (visible.length > limit ? visible.slice(0, limit) : visible), [visible, limit]);
  const selected = useMemo(() => {
    const set = new Set(selectedPaths);
    if (selectedEntry) set.add(selectedEntry.path);
    return set;
  }, [selectedPaths, selectedEntry]);
  const cut = useMemo(() => new Set(clipboard?.mode === "move" ? clipboard.paths : []), [clipboard]);

  // What the window's handlers need, read at the moment of the event.
  const latest = useRef({ visible, live, mounted, key, limit });
  const regionRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    latest.current = { visible, live, mounted, key, limit };
  });

  const openRename = (entry: FileEntry) => {
    setRenameTarget(entry.path);
    setRenameDraft(entry.name);
  };

  const openEntry = (entry: FileEntry) => {
    const state = store.getState();
    if (entry.kind === "directory") void state.navigateTo(entry.path);
    else if (latest.current.live && isEditableText(entry.name)) {
      state.requestAutoEdit(entry.path);
      void state.selectFileEntry(entry);
    } else if (latest.current.mounted) void state.openInOs(entry.path, false);
  };
  const openEntryRef = useRef(openEntry);
  useLayoutEffect(() => {
    openEntryRef.current = openEntry;
  });

  const exportPaths = (paths: string[]) => {
    if (paths.length === 1) void store.getState().exportItem(paths[0], true);
    else if (paths.length > 1) void store.getState().exportMultipleItems(paths, true);
  };

  const handlers = useMemo<EntryHandlers>(
    () => ({
      click(entry, event) {
        const state = store.getState();
        if (event.shiftKey) void state.selectFileEntry(entry, { rangeList: latest.current.visible });
        else if (isCmd(event)) void state.selectFileEntry(entry, { multi: true });
        else void state.selectFileEntry(entry);
      },
      open: (entry) => openEntryRef.current(entry),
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
    [store],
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

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (ignoresKeys(event.target, event.key)) return;
      const state = store.getState();
      const { visible: list, live: isLive } = latest.current;
      const cmd = isCmd(event);
      const letter = event.key.toLowerCase();
      const act = (effect: () => void) => {
        event.preventDefault();
        effect();
      };
      const targets = () => targetPaths(state.selectedPaths, state.selectedEntry);

      if (cmd && event.shiftKey && (event.key === "." || event.key === ">" || event.code === "Period"))
        return act(() => state.toggleShowHidden());
      if (cmd && letter === "r") return act(() => void state.refreshCurrentDir());
      if (cmd && event.key === "[") return act(() => void state.goBack());
      if (cmd && event.key === "]") return act(() => void state.goForward());
      if (cmd && letter === "a") return act(() => state.selectAllPaths(list.map((entry) => entry.path)));
      if ((event.key === "ArrowDown" || event.key === "ArrowUp") && list.length > 0) {
        return act(() => {
          const position = state.selectedEntry ? list.findIndex((entry) => entry.path === state.selectedEntry!.path) : -1;
          const next =
            event.key === "ArrowDown" ? Math.min(list.length - 1, position + 1) : position < 0 ? 0 : Math.max(0, position - 1);
          const { key: page, limit: drawn } = latest.current;
          if (next >= drawn) setPaging({ key: page, limit: Math.min(list.length, next + kScrollStep) });
          void state.selectFileEntry(list[next]);
          // Keep the entry reached by the keyboard in sight once it is drawn.
          const path = list[next].path;
          requestAnimationFrame(() => {
            const items = regionRef.current?.querySelectorAll<HTMLElement>("[data-path]") ?? [];
            for (const item of items) if (item.dataset.path === path) item.scrollIntoView?.({ block: "nearest" });
          });
        });
      }
      if (event.key === "Enter" && state.selectedEntry) return act(() => openEntryRef.current(state.selectedEntry!));
      if (!isLive) return;
      if (event.key === "F2" && state.selectedEntry) return act(() => openRename(state.selectedEntry!));
      if (cmd && event.shiftKey && letter === "n") return act(() => setNewFolder({ open: true, name: "" }));
      if (cmd && letter === "c" && targets().length > 0) return act(() => state.setClipboard({ mode: "copy", paths: targets() }));
      if (cmd && letter === "x" && targets().length > 0) return act(() => state.setClipboard({ mode: "move", paths: targets() }));
      if (cmd && letter === "v" && (state.clipboard?.paths.length ?? 0) > 0) return act(() => void state.pasteClipboard());
      if (cmd && letter === "d" && targets().length > 0) return act(() => void state.duplicateItems(targets()));
      if ((event.key === "Delete" || (cmd && event.key === "Backspace")) && targets().length > 0) {
        return act(() => {
          const paths = targets();
          const label =
            paths.length > 1 ? t("finder.selectedCount", { count: paths.length }) : (state.selectedEntry?.name ?? paths[0]);
          setDeleteTarget({ paths, label });
        });
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [store, t]);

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

  const menuActions: MenuActions = {
    addFiles: () => void store.getState().pickAndImportFiles(),
    newFolder: () => setNewFolder({ open: true, name: "" }),
    newFile: () => setNewFile({ open: true, name: kNewFileName }),
    paste: () => void store.getState().pasteClipboard(),
    refresh: () => void store.getState().refreshCurrentDir(),
    toggleHidden: () => store.getState().toggleShowHidden(),
    open: (path) => void store.getState().navigateTo(path),
    openInOs: (path, revealOnly) => void store.getState().openInOs(path, revealOnly),
    exportTargets: exportPaths,
    copy: (paths) => store.getState().setClipboard({ mode: "copy", paths }),
    cut: (paths) => store.getState().setClipboard({ mode: "move", paths }),
    duplicate: (paths) => void store.getState().duplicateItems(paths),
    rename: openRename,
    remove: (paths, label) => setDeleteTarget({ paths, label }),
  };

  const sortBy = (next: SortColumn, header: string) => {
    const nextDirection: SortDirection = next === column && direction === "ascending" ? "descending" : "ascending";
    setColumn(next);
    setDirection(nextDirection);
    // A new order leaves the number of visible entries as it is.
    setSortStatus(t("explorer.sortedStatus", { column: header, direction: nextDirection, count: visible.length }));
  };

  const submitSearch = (event: FormEvent) => {
    event.preventDefault();
    if (searchText.trim() !== "" || extensionText.trim() !== "")
      void store.getState().runSearch(searchText, useRegex, extensionText);
    else store.getState().clearSearch();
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

  const clipboardCount = clipboard?.paths.length ?? 0;
  const several = selectedPaths.length > 1;
  const crumbs = breadcrumbs(currentPath);

  return (
    <div className="vd-explorer">
      {snapshot !== null && (
        <div className="vd-banner">
          <Clock size={15} aria-hidden="true" />
          <span>{t("explorer.snapshotBanner", { name: snapshot })}</span>
          <button type="button" className="vd-btn sm" onClick={() => void store.getState().activateSnapshot(null)}>
            <RotateCcw size={13} aria-hidden="true" />
            {t("explorer.returnLive")}
          </button>
        </div>
      )}
      {overlay?.active && (
        <div className="vd-banner">
          <ShieldCheck size={15} aria-hidden="true" />
          <span>{t("finder.overlayBanner", { count: overlay.changeCount })}</span>
          <button type="button" className="vd-btn sm primary" onClick={() => void store.getState().applyOverlayToFolder()}>
            {t("finder.applyOverlay")}
          </button>
          <button type="button" className="vd-btn sm" onClick={() => void store.getState().discardOverlay()}>
            {t("finder.discardOverlay")}
          </button>
        </div>
      )}
      <div className={`vd-explorer-toolbar${several || clipboardCount > 0 ? " crowded" : ""}`} role="toolbar" aria-label={t("nav.explorer")}>
        <div className="vd-row">
          <span className={`vd-pill vd-mode-pill ${mounted ? "success" : "accent"}`} title={mounted ? t("finder.modeNativeRw") : t("finder.modeSafeOverlay")}>
            {mounted ? t("finder.modeNativeRw") : t("finder.modeSafeOverlay")}
          </span>
          {live && (
            <>
              <button type="button" className="vd-btn sm primary" onClick={menuActions.addFiles} title={t("finder.addFiles")}>
                <Upload size={13} aria-hidden="true" />
                <span className="vd-btn-label">{t("finder.addFiles")}</span>
              </button>
              <button type="button" className="vd-btn sm" onClick={menuActions.newFolder} title={t("finder.newFolder")}>
                <FolderPlus size={13} aria-hidden="true" />
                <span className="vd-btn-label">{t("finder.newFolder")}</span>
              </button>
              <button type="button" className="vd-btn sm" onClick={menuActions.newFile} title={t("finder.newFile")}>
                <FilePlus size={13} aria-hidden="true" />
                <span className="vd-btn-label">{t("finder.newFile")}</span>
              </button>
              {clipboardCount > 0 && (
                <button type="button" className="vd-btn sm primary" onClick={menuActions.paste} title={t("finder.pasteCount", { count: clipboardCount })}>
                  <ClipboardPaste size={13} aria-hidden="true" />
                  {t("finder.pasteCount", { count: clipboardCount })}
                </button>
              )}
            </>
          )}
          {several ? (
            <>
              <span className="vd-pill accent">{t("finder.selectedCount", { count: selectedPaths.length })}</span>
              {live && (
                <>
                  <button type="button" className="vd-btn sm" title={t("actions.copy")} onClick={() => menuActions.copy([...selectedPaths])}>
                    <Copy size={13} aria-hidden="true" />
                    <span className="vd-btn-label">{t("actions.copy")}</span>
                  </button>
                  <button type="button" className="vd-btn sm" title={t("finder.cut")} onClick={() => menuActions.cut([...selectedPaths])}>
                    <Scissors size={13} aria-hidden="true" />
                    <span className="vd-btn-label">{t("finder.cut")}</span>
                  </button>
                  <button
                    type="button"
                    className="vd-btn sm danger"
                    title={t("finder.delete")} onClick={() =>
                      setDeleteTarget({ paths: [...selectedPaths], label: t("finder.selectedCount", { count: selectedPaths.length }) })
                    }
                  >
                    <Trash2 size={13} aria-hidden="true" />
                    <span className="vd-btn-label">{t("finder.delete")}</span>
                  </button>
                </>
              )}
              <button type="button" className="vd-btn sm" title={t("actions.export")} onClick={() => exportPaths([...selectedPaths])}>
                <Download size={13} aria-hidden="true" />
                <span className="vd-btn-label">{t("actions.export")}</span>
              </button>
            </>
          ) : (
            <button
              type="button"
              className="vd-btn sm"
              title={currentPath === "/" ? t("actions.exportVolume") : t("actions.exportFolder")}
              onClick={() => void store.getState().exportItem(currentPath, true)}
            >
              <Download size={13} aria-hidden="true" />
              <span className="vd-btn-label">{currentPath === "/" ? t("actions.exportVolume") : t("actions.exportFolder")}</span>
            </button>
          )}
        </div>
        <div className="vd-row vd-push-right">
          <button
            type="button"
            className={`vd-btn sm${showHidden ? " primary" : ""}`}
            title={`${showHidden ? t("finder.hideHidden") : t("finder.showHidden")} (${shortcutLabel("⇧⌘.")})`}
            aria-label={showHidden ? t("finder.hideHidden") : t("finder.showHidden")}
            aria-pressed={showHidden}
            onClick={() => store.getState().toggleShowHidden()}
          >
            {showHidden ? <Eye size={14} aria-hidden="true" /> : <EyeOff size={14} aria-hidden="true" />}
            {!showHidden && hidden > 0 && <span>{hidden}</span>}
          </button>
          <button
            type="button"
            className="vd-btn sm icon"
            title={`${t("finder.refresh")} (${shortcutLabel("⌘R")})`}
            aria-label={t("finder.refresh")}
            onClick={() => void store.getState().refreshCurrentDir()}
          >
            <RefreshCw size={14} aria-hidden="true" />
          </button>
          <div className="vd-seg-group" role="group">
            <button
              type="button"
              className={`vd-seg-btn${viewMode === "grid" ? " active" : ""}`}
              aria-pressed={viewMode === "grid"}
              aria-label={t("finder.gridView")}
              title={t("finder.gridView")}
              onClick={() => store.getState().setViewMode("grid")}
            >
              <LayoutGrid size={14} aria-hidden="true" />
            </button>
            <div className="vd-seg-divider" />
            <button
              type="button"
              className={`vd-seg-btn${viewMode === "list" ? " active" : ""}`}
              aria-pressed={viewMode === "list"}
              aria-label={t("finder.listView")}
              title={t("finder.listView")}
              onClick={() => store.getState().setViewMode("list")}
            >
              <List size={14} aria-hidden="true" />
            </button>
          </div>
        </div>
      </div>
      <div className="vd-explorer-toolbar">
        <div className="vd-row vd-nav-row">
          <button
            type="button"
            className="vd-btn sm icon"
            aria-label={t("finder.back")}
            title={`${t("finder.back")} (${shortcutLabel("⌘[")})`}
            disabled={!canBack}
            onClick={() => void store.getState().goBack()}
          >
            <ArrowLeft size={14} aria-hidden="true" />
          </button>
          <button
            type="button"
            className="vd-btn sm icon"
            aria-label={t("finder.forward")}
            title={`${t("finder.forward")} (${shortcutLabel("⌘]")})`}
            disabled={!canForward}
            onClick={() => void store.getState().goForward()}
          >
            <ArrowRight size={14} aria-hidden="true" />
          </button>
          <button
            type="button"
            className="vd-btn sm icon"
            aria-label={t("finder.up")}
            title={t("finder.up")}
            disabled={currentPath === "/"}
            onClick={() => void store.getState().navigateTo(parentPath(currentPath))}
          >
            <ArrowUp size={14} aria-hidden="true" />
          </button>
          <nav className="vd-breadcrumbs" aria-label={t("explorer.breadcrumbs")}>
            {crumbs.map((crumb, index) => (
              <span key={crumb.path} className="vd-row-tight">
                {index > 0 && <ChevronRight size={12} aria-hidden="true" />}
                <button
                  type="button"
                  className={`vd-crumb${index === crumbs.length - 1 ? " current" : ""}`}
                  aria-current={index === crumbs.length - 1 ? "location" : undefined}
                  title={crumb.label}
                  onClick={() => void store.getState().navigateTo(crumb.path)}
                >
                  {crumb.label}
                </button>
              </span>
            ))}
          </nav>
        </div>
        <form className="vd-search-bar vd-push-right" role="search" onSubmit={submitSearch}>
          <input
            className="vd-input vd-search-input"
            aria-label={t("explorer.searchPlaceholder")}
            placeholder={t("explorer.searchPlaceholder")}
            value={searchText}
            onChange={(event) => setSearchText(event.target.value)}
          />
          <input
            className="vd-input vd-ext-input"
            aria-label={t("explorer.extPlaceholder")}
            placeholder={t("explorer.extPlaceholder")}
            value={extensionText}
            onChange={(event) => setExtensionText(event.target.value)}
          />
          <label className="vd-check">
            <input type="checkbox" checked={useRegex} onChange={(event) => setUseRegex(event.target.checked)} />
            {t("explorer.regex")}
          </label>
          <button type="submit" className="vd-btn sm">
            <Search size={13} aria-hidden="true" />
            <span className="vd-btn-label">{t("actions.search")}</span>
          </button>
          {searching && (
            <button
              type="button"
              className="vd-btn sm"
              onClick={() => {
                setSearchText("");
                setExtensionText("");
                store.getState().clearSearch();
              }}
            >
              <X size={13} aria-hidden="true" />
              <span className="vd-btn-label">{t("actions.clearSearch")}</span>
            </button>
          )}
        </form>
      </div>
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
          />
        </div>
        <InspectorDrawer
          onRename={selectedEntry ? () => openRename(selectedEntry) : undefined}
          onDelete={selectedEntry ? () => setDeleteTarget({ paths: [selectedEntry.path], label: selectedEntry.name }) : undefined}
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
        newFolder={newFolder}
        setNewFolder={setNewFolder}
        newFile={newFile}
        setNewFile={setNewFile}
        renameTarget={renameTarget}
        renameDraft={renameDraft}
        setRenameDraft={setRenameDraft}
        closeRename={() => setRenameTarget(null)}
        deleteTarget={deleteTarget}
        closeDelete={() => setDeleteTarget(null)}
        createFolder={(name) => store.getState().createFolder(name)}
        createFile={(name) => store.getState().createNewTextFile(name, "")}
        rename={(path, name) => store.getState().renameItem(path, name)}
        remove={(paths) => store.getState().deleteMultipleItems(paths)}
      />
    </div>
  );
}
