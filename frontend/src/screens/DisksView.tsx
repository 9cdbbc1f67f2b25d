import { useTranslation } from "react-i18next";
import { CopyCheck, HardDrive, Layers, Package, RefreshCw, Unplug } from "lucide-react";
import type { OpenedSourceSummary } from "../backend/types";
import { formatBytes } from "../format/format";
import { DiskGlyph } from "../glyphs/DiskGlyph";
import { currentLanguage } from "../i18n/i18n";
import { useAppStore, useStoreApi } from "../store";
import { Card, diskName, physicalDisks } from "./common";

const kShownCheckpoints = 16;

export function DisksView() {
  const { t, i18n } = useTranslation();
  const language = currentLanguage(i18n);
  const store = useStoreApi();
  const source = useAppStore((s) => s.source);
  const report = useAppStore((s) => s.disksReport);
  return (
    <div className="vd-scroll-panel">
      {source && <SourceCards source={source} />}
      <Card
        icon={HardDrive}
        title={t("empty.connectedDisks")}
        actions={
          <button type="button" className="vd-btn sm" onClick={() => void store.getState().refreshDisks()}>
            <RefreshCw size={13} aria-hidden="true" />
            {t("actions.refreshDisks")}
          </button>
        }
      >
        <div className="vd-disk-grid">
          {physicalDisks(report).map((disk) => (
            <div key={disk.identifier} className="vd-disk-card" data-testid="disk-card">
              <div className="vd-disk-card-head">
                <DiskGlyph size={40} kind={disk.isInternal ? "internal" : "external"} />
                <div className="vd-disk-card-info">
                  <strong className="vd-ellipsis">{diskName(disk)}</strong>
                  <span className={`vd-pill${disk.hasApfs ? " accent" : ""}`}>
                    {disk.isInternal ? t("empty.internalBadge") : t("empty.externalBadge")}
                  </span>
                </div>
              </div>
              <div className="vd-row vd-spread">
                <span className="vd-mono vd-muted vd-ellipsis">{disk.primaryMountPoint ?? disk.devicePath}</span>
                <span className="vd-muted">{formatBytes(disk.sizeBytes, language)}</span>
              </div>
              <div className="vd-row">
                {disk.hasApfs && (
                  <button
                    type="button"
                    className="vd-btn sm primary"
                    onClick={() => void store.getState().openSourcePath(disk.devicePath)}
                  >
                    {t("empty.openDevice")}
                  </button>
                )}
                {!disk.isInternal && (
                  <button type="button" className="vd-btn sm danger" onClick={() => void store.getState().ejectDisk(disk.devicePath)}>
                    <Unplug size={13} aria-hidden="true" />
                    {t("actions.eject")}
                  </button>
                )}
              </div>
            </div>
          ))}
        </div>
      </Card>
    </div>
  );
}

function SourceCards({ source }: { source: OpenedSourceSummary }) {
  const { t, i18n } = useTranslation();
  const language = currentLanguage(i18n);
  const store = useStoreApi();
  const raw = source.sourceKind !== "mounted-apfs";
  const map = source.partitionMap;
  return (
    <>
      <Card
        icon={Layers}
        title={t("disks.partitionsTitle", { scheme: map.scheme.toUpperCase() })}
        actions={<span className="vd-mono vd-muted vd-ellipsis">{source.sourcePath}</span>}
      >
        <div className="vd-stack">
          {map.partitions.map((partition) => (
            <div key={partition.index} className="vd-disk-card" data-testid="partition">
              <div className="vd-row vd-spread">
                <div className="vd-row">
                  <strong>{`#${partition.index} ${partition.name}`}</strong>
                  <span className={`vd-pill${partition.isApfs ? " accent" : ""}`}>{partition.typeLabel}</span>
                </div>
                <div className="vd-row">
                  <span className="vd-muted">{formatBytes(partition.sizeBytes, language)}</span>
                  {raw && partition.isApfs && partition.index !== source.selectedPartitionIndex && (
                    <button
                      type="button"
                      className="vd-btn sm primary"
                      onClick={() => void store.getState().openSourcePath(source.sourcePath, partition.index)}
                    >
                      {t("empty.openDevice")}
                    </button>
                  )}
                </div>
              </div>
              <span className="vd-mono vd-muted">
                {`LBA ${partition.startLba} → ${partition.endLba} (offset ${partition.offsetBytes})`}
              </span>
              <span className="vd-mono vd-muted">{partition.typeGuid}</span>
            </div>
          ))}
        </div>
      </Card>
      <Card icon={CopyCheck} title={t("disks.toolsTitle")}>
        <div className="vd-disk-grid">
          <div className="vd-disk-card">
            <strong>{t("actions.cloneImage")}</strong>
            <p className="vd-muted">{raw ? t("disks.cloneDesc") : t("disks.cloneMountedHint")}</p>
            <div className="vd-row">
              <button
                type="button"
                className={`vd-btn sm${raw ? " primary" : ""}`}
                onClick={() =>
                  raw
                    ? void store.getState().cloneSourceToImg(source.sourcePath, true)
                    : store.getState().pushToast("info", t("disks.cloneMountedHint"))
                }
              >
                <HardDrive size={13} aria-hidden="true" />
                {t("actions.cloneImage")}
              </button>
            </div>
          </div>
          <div className="vd-disk-card">
            <strong>{t("actions.portableKit")}</strong>
            <p className="vd-muted">{t("disks.portableDesc")}</p>
            <div className="vd-row">
              <button type="button" className="vd-btn sm primary" onClick={() => void store.getState().generatePortableKit()}>
                <Package size={13} aria-hidden="true" />
                {t("actions.portableKit")}
              </button>
            </div>
          </div>
        </div>
      </Card>
      {raw && (
        <Card
          icon={Layers}
          title={
            <>
              {t("disks.checkpointsTitle")} <span className="vd-pill">{source.checkpoints.length}</span>
            </>
          }
        >
          <div className="vd-row">
            {source.checkpoints.slice(0, kShownCheckpoints).map((checkpoint) => (
              <div key={`${checkpoint.blockPaddr}-${checkpoint.xid}`} className="vd-row" data-testid="checkpoint">
                <span className="vd-cmd-box">{`XID #${checkpoint.xid} @ blk ${checkpoint.blockPaddr}`}</span>
                {checkpoint.isLatest && <span className="vd-pill accent">{t("disks.latest")}</span>}
                <span className={`vd-pill ${checkpoint.checksumValid ? "success" : "danger"}`}>
                  {checkpoint.checksumValid ? t("disks.valid") : t("disks.invalid")}
                </span>
              </div>
            ))}
          </div>
        </Card>
      )}
    </>
  );
}
