import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import {
  ArrowLeft, ArrowRight, ArrowUp, ChevronRight, ClipboardPaste, Copy, Download, Eye, EyeOff, FilePlus, FolderPlus,
  LayoutGrid, List, RefreshCw, Scissors, Search, Trash2, Upload, X,
} from "lucide-react";
import { breadcrumbs, parentPath } from "../format/format";
import { shortcutLabel } from "../i18n/keys";
import { useAppStore, useStoreApi } from "../store";
import type { MenuActions } from "./EntryContextMenu";

export interface ActionToolbarProps {
  mounted: boolean;
  live: boolean;
  // Entries with hidden names in the folder shown.
  hidden: number;
  actions: MenuActions;
  exportPaths: (paths: string[]) => void;
  remove: (paths: string[], label: string) => void;
}

// The first toolbar: the mode, the file actions, and the view controls on the right.
export function ActionToolbar({ mounted, live, hidden, actions, exportPaths, remove }: ActionToolbarProps) {
  const { t } = useTranslation();
  const store = useStoreApi();
  const currentPath = useAppStore((s) => s.currentPath);
  const viewMode = useAppStore((s) => s.viewMode);
  const showHidden = useAppStore((s) => s.showHidden);
  const clipboardCount = useAppStore((s) => s.clipboard?.paths.length ?? 0);
  const selectedPaths = useAppStore((s) => s.selectedPaths);
  const several = selectedPaths.length > 1;
  const selectedCount = t("finder.selectedCount", { count: selectedPaths.length });
  const exportLabel = currentPath === "/" ? t("actions.exportVolume") : t("actions.exportFolder");
  const modeLabel = mounted ? t("finder.modeNativeRw") : t("finder.modeSafeOverlay");
  return (
    <div className={`vd-explorer-toolbar${several || clipboardCount > 0 ? " crowded" : ""}`} role="toolbar" aria-label={t("nav.explorer")}>
      <div className="vd-row">
        <span className={`vd-pill vd-mode-pill ${mounted ? "success" : "accent"}`} title={modeLabel}>
          {modeLabel}
        </span>
        {live && (
          <>
            <button type="button" className="vd-btn sm primary" onClick={actions.addFiles} title={t("finder.addFiles")}>
              <Upload size={13} aria-hidden="true" />
              <span className="vd-btn-label">{t("finder.addFiles")}</span>
            </button>
            <button type="button" className="vd-btn sm" onClick={actions.newFolder} title={t("finder.newFolder")}>
              <FolderPlus size={13} aria-hidden="true" />
              <span className="vd-btn-label">{t("finder.newFolder")}</span>
            </button>
            <button type="button" className="vd-btn sm" onClick={actions.newFile} title={t("finder.newFile")}>
              <FilePlus size={13} aria-hidden="true" />
              <span className="vd-btn-label">{t("finder.newFile")}</span>
            </button>
            {clipboardCount > 0 && (
              <button type="button" className="vd-btn sm primary" onClick={actions.paste} title={t("finder.pasteCount", { count: clipboardCount })}>
                <ClipboardPaste size={13} aria-hidden="true" />
                {t("finder.pasteCount", { count: clipboardCount })}
              </button>
            )}
          </>
        )}
        {several ? (
          <>
            <span className="vd-pill accent">{selectedCount}</span>
            {live && (
              <>
                <button type="button" className="vd-btn sm" title={t("actions.copy")} onClick={() => actions.copy([...selectedPaths])}>
                  <Copy size={13} aria-hidden="true" />
                  <span className="vd-btn-label">{t("actions.copy")}</span>
                </button>
                <button type="button" className="vd-btn sm" title={t("finder.cut")} onClick={() => actions.cut([...selectedPaths])}>
                  <Scissors size={13} aria-hidden="true" />
                  <span className="vd-btn-label">{t("finder.cut")}</span>
                </button>
                <button type="button" className="vd-btn sm danger" title={t("finder.delete")} onClick={() => remove([...selectedPaths], selectedCount)}>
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
          <button type="button" className="vd-btn sm" title={exportLabel} onClick={() => void store.getState().exportItem(currentPath, true)}>
            <Download size={13} aria-hidden="true" />
            <span className="vd-btn-label">{exportLabel}</span>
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
  );
}

// The second toolbar: history, the way up, the breadcrumbs and the search form.
export function NavToolbar() {
  const { t } = useTranslation();
  const store = useStoreApi();
  const currentPath = useAppStore((s) => s.currentPath);
  const canBack = useAppStore((s) => s.navIndex > 0);
  const canForward = useAppStore((s) => s.navIndex < s.navHistory.length - 1);
  const crumbs = breadcrumbs(currentPath);
  return (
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
      <SearchForm />
    </div>
  );
}

// The search fields live here: they start empty whenever the explorer is shown again.
function SearchForm() {
  const { t } = useTranslation();
  const store = useStoreApi();
  const searching = useAppStore((s) => s.searchResults !== null);
  const [searchText, setSearchText] = useState("");
  const [extensionText, setExtensionText] = useState("");
  const [useRegex, setUseRegex] = useState(false);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (searchText.trim() !== "" || extensionText.trim() !== "") void store.getState().runSearch(searchText, useRegex, extensionText);
    else store.getState().clearSearch();
  };
  return (
    <form className="vd-search-bar vd-push-right" role="search" onSubmit={submit}>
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
  );
}
