import { useEffect, type ComponentType } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import { Upload } from "lucide-react";
import { ExplorerView } from "../explorer/ExplorerView";
import { DisksView } from "../screens/DisksView";
import { IntegrityView } from "../screens/IntegrityView";
import { MountHubView } from "../screens/MountHubView";
import { SettingsDialog } from "../screens/SettingsDialog";
import { SnapshotsView } from "../screens/SnapshotsView";
import { StorageMapView } from "../screens/StorageMapView";
import { UnlockDialog } from "../screens/UnlockDialog";
import { WelcomeScreen } from "../screens/WelcomeScreen";
import { useAppStore, useShell, useStoreApi } from "../store";
import type { Tab } from "../store/state";
import { useTopNoticeHolder } from "./dialogLayer";
import { applyDrop, droppedPaths } from "./dropRule";
import { shownText } from "../i18n/fixedTexts";
import { currentLanguage } from "../i18n/i18n";
import { isCmd } from "./keys";
import { Sidebar } from "./Sidebar";
import { TitleBar } from "./TitleBar";

const kScreens: Record<Tab, ComponentType> = {
  explorer: ExplorerView,
  mount: MountHubView,
  snapshots: SnapshotsView,
  disks: DisksView,
  space: StorageMapView,
  integrity: IntegrityView,
};

// The window around the current screen: title bar, progress line, sidebar, main area, status bar,
// notices, the drop veil, and the two window-wide shortcuts.
export function AppShell() {
  const store = useStoreApi();
  const shell = useShell();
  const hasSource = useAppStore((s) => s.source !== null);
  const activeTab = useAppStore((s) => s.activeTab);

  useEffect(() => {
    void store.getState().init();
  }, [store]);

  useEffect(() => {
    if (!shell) return;
    const stops = [
      shell.listen("drag-enter", () => store.getState().setDragHovering(true)),
      shell.listen("drag-leave", () => store.getState().setDragHovering(false)),
      shell.listen("drag-drop", (payload) => {
        store.getState().setDragHovering(false);
        applyDrop(store.getState(), droppedPaths(payload));
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, [shell, store]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isCmd(event)) return;
      if (event.key.toLowerCase() === "o") {
        event.preventDefault();
        void store.getState().openImageDialog();
      } else if (event.key === ",") {
        event.preventDefault();
        store.getState().setSettingsOpen(true);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [store]);

  const Screen = kScreens[activeTab];
  return (
    <div className="vd-shell">
      <TitleBar />
      <ProgressLine />
      <div className={`vd-body${hasSource ? "" : " landing"}`}>
        <Sidebar />
        <main className="vd-main">{hasSource ? <Screen /> : <WelcomeScreen />}</main>
      </div>
      <StatusBar />
      <Toasts />
      <DropVeil />
      <UnlockDialog />
      <SettingsDialog />
    </div>
  );
}

function ProgressLine() {
  const busy = useAppStore(
    (s) => s.busyMessage !== null || s.disksLoading || s.entriesLoading || s.spaceLoading || s.integrityLoading,
  );
  if (!busy) return null;
  return (
    <div className="vd-top-progress" role="progressbar" aria-label="Loading">
      <div className="vd-top-progress-bar" />
    </div>
  );
}

function StatusBar() {
  const { t, i18n } = useTranslation();
  const busyMessage = useAppStore((s) => s.busyMessage);
  const sourcePath = useAppStore((s) => s.source?.sourcePath ?? null);
  const count = useAppStore((s) => (s.searchResults ?? s.entries).length);
  let left: string;
  if (busyMessage !== null) left = `Working: ${shownText(busyMessage, currentLanguage(i18n))}`;
  else if (sourcePath !== null) left = `${sourcePath} · ${t("explorer.itemsCount", { count })}`;
  else left = t("app.tagline");
  return (
    <footer className="vd-statusbar">
      <span>{left}</span>
      <span>Tamberlyn · APFS Engine</span>
    </footer>
  );
}

function Toasts() {
  const { i18n } = useTranslation();
  const language = currentLanguage(i18n);
  const store = useStoreApi();
  const toasts = useAppStore((s) => s.toasts);
  // While a modal dialog is open the notices are drawn inside it, above its backdrop.
  const holder = useTopNoticeHolder();
  const list = (
    <div className="vd-toasts" aria-live="polite">
      {toasts.map((toast) => (
        <div
          key={toast.id}
          className={`vd-toast ${toast.kind}`}
          role="status"
          onClick={() => store.getState().dismissToast(toast.id)}
        >
          {shownText(toast.text, language)}
        </div>
      ))}
    </div>
  );
  return holder ? createPortal(list, holder) : list;
}

function DropVeil() {
  const { t } = useTranslation();
  const hovering = useAppStore((s) => s.dragHovering);
  const hasSource = useAppStore((s) => s.source !== null);
  const currentPath = useAppStore((s) => s.currentPath);
  if (!hovering) return null;
  return (
    <div className="vd-drop-overlay" data-testid="drop-veil">
      <div className="vd-drop-overlay-card">
        <Upload size={36} aria-hidden="true" />
        <h2>{hasSource ? t("finder.dropToAddTitle", { path: currentPath }) : t("finder.dropToOpenTitle")}</h2>
        <p className="vd-muted">{hasSource ? t("finder.dropToAddSub") : t("empty.dropHint")}</p>
      </div>
    </div>
  );
}
