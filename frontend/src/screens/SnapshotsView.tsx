import { useTranslation } from "react-i18next";
import { Clock, Info, RotateCcw } from "lucide-react";
import { formatDate } from "../format/format";
import { currentLanguage } from "../i18n/i18n";
import { useAppStore, useStoreApi } from "../store";
import { Card } from "./common";

export function SnapshotsView() {
  const { t, i18n } = useTranslation();
  const language = currentLanguage(i18n);
  const store = useStoreApi();
  const mounted = useAppStore((s) => s.source?.sourceKind === "mounted-apfs");
  const snapshots = useAppStore((s) => s.snapshots);
  const active = useAppStore((s) => s.activeSnapshot);
  return (
    <div className="vd-scroll-panel">
      <Card
        icon={Clock}
        title={
          <>
            {t("snapshots.title")} <span className="vd-pill">{snapshots.length}</span>
          </>
        }
        actions={
          active !== null && (
            <button type="button" className="vd-btn sm primary" onClick={() => void store.getState().activateSnapshot(null)}>
              <RotateCcw size={13} aria-hidden="true" />
              {t("explorer.returnLive")}
            </button>
          )
        }
      >
        <p className="vd-muted">{t("snapshots.subtitle")}</p>
        {mounted && snapshots.length > 0 && (
          <div className="vd-banner vd-rounded" role="note">
            <Info size={15} aria-hidden="true" />
            {t("snapshots.mountedHint")}
          </div>
        )}
        {snapshots.length === 0 ? (
          <p className="vd-muted">{t("snapshots.none")}</p>
        ) : (
          <div className="vd-stack">
            {snapshots.map((snapshot) => {
              const isActive = snapshot.name === active;
              return (
                <div key={`${snapshot.name}-${snapshot.xid}`} className="vd-disk-card" data-testid="snapshot">
                  <div className="vd-row vd-spread">
                    <div className="vd-row">
                      <strong>{snapshot.name}</strong>
                      <span className="vd-pill accent">{`XID #${snapshot.xid}`}</span>
                      {snapshot.dataless && <span className="vd-pill warning">{t("snapshots.dataless")}</span>}
                      {isActive && <span className="vd-pill success">{t("snapshots.active")}</span>}
                    </div>
                    {!mounted && (
                      <button
                        type="button"
                        className={`vd-btn sm${isActive ? "" : " primary"}`}
                        onClick={() => void store.getState().activateSnapshot(snapshot.name)}
                      >
                        {t("snapshots.browseSnapshot")}
                      </button>
                    )}
                  </div>
                  <div className="vd-row">
                    <span className="vd-muted">{`${t("snapshots.created")}: ${formatDate(snapshot.createTimeIso, language)}`}</span>
                    <span className="vd-mono vd-muted">{`sblock OID: ${snapshot.sblockOid}`}</span>
                  </div>
                </div>
              );
            })}
          </div>
        )}
      </Card>
    </div>
  );
}
