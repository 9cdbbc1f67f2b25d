import { useTranslation } from "react-i18next";
import { Check, Copy, Play, ShieldAlert, ShieldCheck } from "lucide-react";
import type { IntegrityCheckItem } from "../backend/types";
import { useAppStore, useStoreApi } from "../store";
import { Card, useCopyMark } from "./common";

function statusTone(status: IntegrityCheckItem["status"]): string {
  if (status === "pass") return "success";
  if (status === "fail") return "danger";
  return "warning";
}

export function IntegrityView() {
  const { t } = useTranslation();
  const store = useStoreApi();
  const report = useAppStore((s) => s.integrityReport);
  const loading = useAppStore((s) => s.integrityLoading);
  const { marked, copy } = useCopyMark();
  return (
    <div className="vd-scroll-panel">
      <Card
        icon={ShieldCheck}
        title={t("integrity.title")}
        actions={
          <>
            {report && (
              <button type="button" className="vd-btn sm" onClick={() => void copy("report", JSON.stringify(report, null, 2))}>
                {marked === "report" ? <Check size={13} aria-hidden="true" /> : <Copy size={13} aria-hidden="true" />}
                {marked === "report" ? t("actions.copied") : t("integrity.copyJson")}
              </button>
            )}
            <button type="button" className="vd-btn primary" disabled={loading} onClick={() => void store.getState().runIntegrityAudit()}>
              <Play size={14} aria-hidden="true" />
              {t("actions.runAudit")}
            </button>
          </>
        }
      >
        <p className="vd-muted">{t("integrity.subtitle")}</p>
        {report && (
          <div className="vd-stack">
            <div className="vd-row">
              {report.healthy ? (
                <span className="vd-pill success">
                  <ShieldCheck size={13} aria-hidden="true" />
                  {t("integrity.healthy")}
                </span>
              ) : (
                <span className="vd-pill danger">
                  <ShieldAlert size={13} aria-hidden="true" />
                  {t("integrity.issues")}
                </span>
              )}
              <span className="vd-pill">{`${t("integrity.checked")}: ${report.totalBlocksChecked}`}</span>
              <span className={`vd-pill ${report.totalBlocksFailed > 0 ? "danger" : "success"}`}>
                {`${t("integrity.failed")}: ${report.totalBlocksFailed}`}
              </span>
            </div>
            {report.checks.map((check, index) => (
              <div key={`${check.scope}-${index}`} className="vd-disk-card" data-testid="check">
                <div className="vd-row">
                  <strong>{check.scope}</strong>
                  <span className={`vd-pill ${statusTone(check.status)}`}>{check.status.toUpperCase()}</span>
                </div>
                <span className="vd-muted">{check.message}</span>
              </div>
            ))}
          </div>
        )}
      </Card>
    </div>
  );
}
