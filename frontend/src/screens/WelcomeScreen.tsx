import { useState } from "react";
import { useTranslation } from "react-i18next";
import { ChevronDown, ChevronRight, Clock, LoaderCircle, Package, RefreshCw, ShieldCheck, Trash2, Usb } from "lucide-react";
import type { PhysicalDiskInfo } from "../backend/types";
import { formatBytes } from "../format/format";
import { OpenSourceButtons } from "../frame/OpenSourceButtons";
import { DiskGlyph } from "../glyphs/DiskGlyph";
import { Logo } from "../glyphs/Logo";
import { shownText } from "../i18n/fixedTexts";
import { currentLanguage } from "../i18n/i18n";
import { useAppStore, useStoreApi } from "../store";
import { Card, diskName, physicalDisks, virtualDisks } from "./common";

export function WelcomeScreen() {
  const { t, i18n } = useTranslation();
  const store = useStoreApi();
  const report = useAppStore((s) => s.disksReport);
  const loading = useAppStore((s) => s.disksLoading);
  const recent = useAppStore((s) => s.recentSources);
  const [virtualOpen, setVirtualOpen] = useState(false);
  const physical = physicalDisks(report);
  const virtual = virtualDisks(report);
  const scanning = report === null || (loading && physical.length === 0);

  return (
    <div className="vd-scroll-panel">
      <section className="vd-hero">
        <div className="vd-dropzone">
          <div className="vd-hero-emblem vd-center-self">
            <Logo size={38} />
          </div>
          <span className="vd-pill accent">
            <ShieldCheck size={13} aria-hidden="true" />
            {["Linux", "Windows", "macOS", "APFS Engine"].join(" · ")}
          </span>
          <h1>{t("empty.title")}</h1>
          <p className="vd-muted vd-narrow">{t("empty.subtitle")}</p>
          <div className="vd-hero-actions">
            <OpenSourceButtons />
          </div>
          <p className="vd-muted" style={{ fontSize: 12 }}>
            {t("empty.dropHint")}
          </p>
        </div>

        {recent.length > 0 && (
          <Card
            icon={Clock}
            title={
              <>
                {t("empty.recentSources")} <span className="vd-pill">{recent.length}</span>
              </>
            }
            actions={
              <button type="button" className="vd-btn sm" onClick={() => store.getState().clearRecentSources()}>
                <Trash2 size={13} aria-hidden="true" />
                {t("actions.clearSearch")}
              </button>
            }
          >
            <div className="vd-disk-grid">
              {recent.map((item) => (
                <div key={item.path} className="vd-disk-card" data-testid="recent-source">
                  <div className="vd-disk-card-head">
                    <DiskGlyph size={36} kind={item.sourceKind === "mounted-apfs" ? "external" : "image"} />
                    <div className="vd-disk-card-info">
                      <strong className="vd-ellipsis">{item.label}</strong>
                      <span className="vd-pill accent">{item.sourceKind}</span>
                      <span className="vd-mono vd-muted vd-ellipsis">{item.path}</span>
                    </div>
                    <button
                      type="button"
                      className="vd-btn sm primary vd-push-right"
                      onClick={() => void store.getState().openSourcePath(item.path)}
                    >
                      {t("finder.open")}
                    </button>
                  </div>
                </div>
              ))}
            </div>
          </Card>
        )}

        <Card
          icon={Usb}
          title={
            <>
              {t("empty.connectedDisks")}{" "}
              {scanning ? (
                <span className="vd-pill accent">
                  <LoaderCircle size={12} className="vd-spin" aria-hidden="true" />
                  {t("empty.scanningDisks")}
                </span>
              ) : (
                <span className="vd-pill">{physical.length}</span>
              )}
            </>
          }
          actions={
            <button type="button" className="vd-btn sm" disabled={loading} onClick={() => void store.getState().refreshDisks(true)}>
              <RefreshCw size={13} aria-hidden="true" className={loading ? "vd-spin" : undefined} />
              {loading ? t("empty.scanningDisks") : t("actions.refreshDisks")}
            </button>
          }
        >
          {report?.elevatedHint && <p className="vd-muted">{shownText(report.elevatedHint, currentLanguage(i18n))}</p>}
          {scanning ? (
            <div aria-busy="true" aria-live="polite">
              <div className="vd-disk-grid">
                {[0, 1, 2].map((index) => (
                  <div key={index} className="vd-disk-card vd-skeleton-card" data-testid="disk-placeholder">
                    <div className="vd-skeleton-line" style={{ width: "68%", height: 15 }} />
                    <div className="vd-skeleton-line" style={{ width: "90%" }} />
                    <div className="vd-skeleton-line" style={{ width: "42%", height: 24, marginTop: 4 }} />
                  </div>
                ))}
              </div>
              <div className="vd-loading-state vd-row">
                <LoaderCircle size={16} className="vd-spin" aria-hidden="true" />
                {t("empty.scanningHint")}
              </div>
            </div>
          ) : physical.length === 0 ? (
            <p className="vd-muted">{t("empty.noDisks")}</p>
          ) : (
            <div className="vd-disk-grid">
              {physical.map((disk) => (
                <WelcomeDiskCard key={disk.identifier} disk={disk} />
              ))}
            </div>
          )}
          {virtual.length > 0 && (
            <>
              <button
                type="button"
                className="vd-btn sm"
                style={{ marginTop: 14 }}
                aria-expanded={virtualOpen}
                onClick={() => setVirtualOpen(!virtualOpen)}
              >
                {virtualOpen ? <ChevronDown size={13} aria-hidden="true" /> : <ChevronRight size={13} aria-hidden="true" />}
                {t("empty.virtualDisks", { count: virtual.length })}
              </button>
              {virtualOpen && (
                <div className="vd-disk-grid" style={{ marginTop: 10 }}>
                  {virtual.map((disk) => (
                    <WelcomeDiskCard key={disk.identifier} disk={disk} />
                  ))}
                </div>
              )}
            </>
          )}
        </Card>
      </section>
    </div>
  );
}

function WelcomeDiskCard({ disk }: { disk: PhysicalDiskInfo }) {
  const { t, i18n } = useTranslation();
  const store = useStoreApi();
  const kind = disk.isDiskImage ? "image" : disk.isInternal ? "internal" : "external";
  return (
    <div className="vd-disk-card" data-testid="disk-card">
      <div className="vd-disk-card-head">
        <DiskGlyph size={44} kind={kind} />
        <div className="vd-disk-card-info">
          <strong className="vd-ellipsis">{diskName(disk)}</strong>
          <div className="vd-row">
            {disk.hasApfs && <span className="vd-pill accent">{t("empty.apfsBadge")}</span>}
            <span className="vd-pill">{disk.isInternal ? t("empty.internalBadge") : t("empty.externalBadge")}</span>
          </div>
        </div>
      </div>
      <div className="vd-row vd-spread">
        <span className="vd-mono vd-muted vd-ellipsis">{disk.primaryMountPoint ?? disk.devicePath}</span>
        <span className="vd-muted">{`${disk.transport} · ${formatBytes(disk.sizeBytes, currentLanguage(i18n))}`}</span>
      </div>
      <div className="vd-row">
        {disk.hasApfs ? (
          <button type="button" className="vd-btn sm primary" onClick={() => void store.getState().openSourcePath(disk.devicePath)}>
            {t("empty.openDevice")}
          </button>
        ) : (
          <button type="button" className="vd-btn sm" onClick={() => void store.getState().generatePortableKit()}>
            <Package size={13} aria-hidden="true" />
            {t("actions.portableKit")}
          </button>
        )}
      </div>
    </div>
  );
}
