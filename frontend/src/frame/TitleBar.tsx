import { useState } from "react";
import { useTranslation } from "react-i18next";
import { RefreshCw, Settings, ShieldCheck, X } from "lucide-react";
import { Logo } from "../glyphs/Logo";
import { useAppStore, useStoreApi } from "../store";
import { ModalDialog } from "./ModalDialog";
import { OpenSourceButtons } from "./OpenSourceButtons";

export function TitleBar() {
  const { t } = useTranslation();
  const store = useStoreApi();
  const [guardOpen, setGuardOpen] = useState(false);
  const source = useAppStore((s) => s.source);
  const overlay = useAppStore((s) => s.overlay);
  const appInfo = useAppStore((s) => s.appInfo);
  const disksLoading = useAppStore((s) => s.disksLoading);
  const drives = useAppStore((s) => s.webdavDrives.length);
  const pending = useAppStore((s) => s.pendingSource);
  const overlayActive = overlay?.active ?? false;

  let mode = { text: t("app.readOnlyShield"), tone: "success" };
  if (source?.sourceKind === "mounted-apfs") mode = { text: t("finder.modeNativeRw"), tone: "success" };
  else if (overlayActive) mode = { text: t("finder.modeSafeOverlay"), tone: "warning" };

  const requestClose = () => {
    if (overlayActive || drives > 0) setGuardOpen(true);
    else void store.getState().closeSource();
  };
  const guardBody = (driveCount: number) =>
    t("finder.closeGuardBody", { changes: overlay?.changeCount ?? 0, drives: driveCount });

  return (
    <header className="vd-titlebar">
      <div className="vd-brand">
        <Logo size={25} />
        <span>{t("app.name")}</span>
        <span className={`vd-pill ${mode.tone}`}>
          <ShieldCheck size={13} aria-hidden="true" />
          {mode.text}
        </span>
        {appInfo && <span className="vd-pill">v{appInfo.version}</span>}
      </div>
      <div className="vd-titlebar-actions">
        <OpenSourceButtons />
        <button
          type="button"
          className="vd-btn icon"
          aria-label={t("actions.refreshDisks")}
          title={t("actions.refreshDisks")}
          disabled={disksLoading}
          onClick={() => void store.getState().refreshDisks(true)}
        >
          <RefreshCw size={15} aria-hidden="true" className={disksLoading ? "vd-spin" : undefined} />
        </button>
        {source && (
          <button type="button" className="vd-btn" onClick={requestClose}>
            <X size={15} aria-hidden="true" />
            {t("actions.closeSource")}
          </button>
        )}
        <button
          type="button"
          className="vd-btn icon"
          aria-label={t("actions.settings")}
          title={t("actions.settings")}
          onClick={() => store.getState().setSettingsOpen(true)}
        >
          <Settings size={15} aria-hidden="true" />
        </button>
      </div>
      <ModalDialog
        open={guardOpen}
        title={t("finder.closeGuardTitle")}
        onClose={() => setGuardOpen(false)}
        footer={
          <>
            <button type="button" className="vd-btn" data-autofocus onClick={() => setGuardOpen(false)}>
              {t("actions.cancel")}
            </button>
            {overlayActive && (
              <button
                type="button"
                className="vd-btn primary"
                onClick={() => {
                  setGuardOpen(false);
                  void store.getState().applyOverlayToFolder();
                }}
              >
                {t("finder.applyOverlay")}
              </button>
            )}
            <button
              type="button"
              className="vd-btn danger"
              onClick={() => {
                setGuardOpen(false);
                void store.getState().closeSource();
              }}
            >
              {t("actions.closeSource")}
            </button>
          </>
        }
      >
        <p>{guardBody(drives)}</p>
      </ModalDialog>
      {/* Opening another source drops the staged changes of this one (its drives keep running). */}
      <ModalDialog
        open={pending !== null}
        title={t("finder.closeGuardTitle")}
        onClose={() => store.getState().cancelPendingSource()}
        footer={
          <>
            <button type="button" className="vd-btn" data-autofocus onClick={() => store.getState().cancelPendingSource()}>
              {t("actions.cancel")}
            </button>
            <button
              type="button"
              className="vd-btn primary"
              onClick={() => {
                store.getState().cancelPendingSource();
                void store.getState().applyOverlayToFolder();
              }}
            >
              {t("finder.applyOverlay")}
            </button>
            <button type="button" className="vd-btn danger" onClick={() => void store.getState().confirmPendingSource()}>
              {t("finder.open")}
            </button>
          </>
        }
      >
        <p>{guardBody(0)}</p>
        {pending && <p className="vd-mono">{pending.path}</p>}
      </ModalDialog>
    </header>
  );
}
