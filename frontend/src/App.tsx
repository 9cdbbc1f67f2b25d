import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { FolderOpen, HardDrive, RefreshCw, ShieldCheck } from "lucide-react";
import { Logo } from "./glyphs/Logo";
import { appStore, useAppStore } from "./store";

// The window's frame with the welcome screen; the screens fill it in.
export function App() {
  const { t } = useTranslation();
  const disksLoading = useAppStore((state) => state.disksLoading);
  useEffect(() => {
    void appStore.getState().init();
  }, []);
  const actions = appStore.getState();
  return (
    <div className="vd-shell">
      <header className="vd-titlebar">
        <div className="vd-brand">
          <Logo />
          <span>{t("app.name")}</span>
          <span className="vd-pill success">
            <ShieldCheck size={13} aria-hidden="true" />
            {t("app.readOnlyShield")}
          </span>
        </div>
        <div className="vd-titlebar-actions" />
      </header>
      <div className="vd-body landing">
        <main className="vd-main">
          <div className="vd-scroll-panel">
            <section className="vd-hero">
              <div className="vd-hero-emblem">
                <Logo size={40} />
              </div>
              <div className="vd-dropzone">
                <h1>{t("empty.title")}</h1>
                <p className="vd-muted">{t("empty.subtitle")}</p>
                <p className="vd-muted">{t("empty.dropHint")}</p>
              </div>
              <div className="vd-hero-actions">
                <button type="button" className="vd-btn primary" onClick={() => void actions.openImageDialog()}>
                  <FolderOpen size={15} aria-hidden="true" />
                  {t("actions.openImage")}
                </button>
                <button type="button" className="vd-btn" onClick={() => void actions.openBundleDialog()}>
                  <HardDrive size={15} aria-hidden="true" />
                  {t("actions.openBundle")}
                </button>
                <button
                  type="button"
                  className="vd-btn"
                  disabled={disksLoading}
                  onClick={() => void actions.refreshDisks(true)}
                >
                  <RefreshCw size={15} aria-hidden="true" className={disksLoading ? "vd-spin" : undefined} />
                  {t("actions.refreshDisks")}
                </button>
              </div>
            </section>
          </div>
        </main>
      </div>
      <footer className="vd-statusbar">
        <span>{t("app.tagline")}</span>
        <span />
      </footer>
    </div>
  );
}
