import { useTranslation } from "react-i18next";
import { Clock, RotateCcw, ShieldCheck } from "lucide-react";
import { useAppStore, useStoreApi } from "../store";

// The banners above the toolbars: the snapshot shown, and the changes staged in the overlay.
export function ExplorerBanners() {
  const { t } = useTranslation();
  const store = useStoreApi();
  const snapshot = useAppStore((s) => s.activeSnapshot);
  const overlay = useAppStore((s) => s.overlay);
  return (
    <>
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
    </>
  );
}
