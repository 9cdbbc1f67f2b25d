import { useTranslation } from "react-i18next";
import { ChartPie, Clock, FolderOpen, HardDrive, Lock, LockOpen, Network, ShieldCheck, type LucideIcon } from "lucide-react";
import type { ContainerSummary, OpenedSourceSummary, VolumeSummary } from "../backend/types";
import { formatBytes } from "../format/format";
import { DiskGlyph } from "../glyphs/DiskGlyph";
import { currentLanguage } from "../i18n/i18n";
import type { TextKey } from "../i18n/en";
import type { Language } from "../i18n/languages";
import { useAppStore, useStoreApi } from "../store";
import type { Tab } from "../store/state";

const kSections: ReadonlyArray<[Tab, TextKey, LucideIcon]> = [
  ["explorer", "nav.explorer", FolderOpen],
  ["mount", "nav.mount", Network],
  ["snapshots", "nav.snapshots", Clock],
  ["disks", "nav.disks", HardDrive],
  ["space", "nav.space", ChartPie],
  ["integrity", "nav.integrity", ShieldCheck],
];

// Per cent of the container in use, rounded half up and capped at 100; 0 when unknown.
export function usedPercent(container: ContainerSummary): number {
  if (container.totalBytes === 0 || container.usedBytes === null) return 0;
  return Math.min(100, Math.floor((container.usedBytes / container.totalBytes) * 100 + 0.5));
}

function volumeDiskKind(source: OpenedSourceSummary): string {
  if (source.sourceKind !== "mounted-apfs") return "image";
  return source.sourcePath.startsWith("/Volumes/") ? "external" : "internal";
}

export function Sidebar() {
  const { t, i18n } = useTranslation();
  const language = currentLanguage(i18n);
  const store = useStoreApi();
  const source = useAppStore((s) => s.source);
  const activeTab = useAppStore((s) => s.activeTab);
  const activeVolumeIndex = useAppStore((s) => s.activeVolumeIndex);
  const drives = useAppStore((s) => s.webdavDrives.length);
  if (!source) return null;
  const { container } = source;

  return (
    <aside className="vd-sidebar">
      <nav aria-label="Main sections">
        <div className="vd-section-label">{t("app.name")}</div>
        <div className="vd-nav-list">
          {kSections.map(([id, key, Icon]) => (
            <button
              key={id}
              type="button"
              className={`vd-nav-btn${activeTab === id ? " active" : ""}`}
              aria-current={activeTab === id ? "page" : undefined}
              onClick={() => store.getState().setActiveTab(id)}
            >
              <Icon size={15} aria-hidden="true" />
              <span>{t(key)}</span>
              {id === "mount" && drives > 0 && <span className="vd-pill success">{drives}</span>}
            </button>
          ))}
        </div>
      </nav>
      <section>
        <div className="vd-section-label">{t("sidebar.container")}</div>
        <ContainerCard container={container} language={language} />
      </section>
      <section>
        <div className="vd-section-label">{`${t("sidebar.volumes")} (${container.volumes.length})`}</div>
        <div className="vd-nav-list">
          {container.volumes.map((volume) => (
            <VolumeCard
              key={volume.index}
              volume={volume}
              active={volume.index === activeVolumeIndex}
              diskKind={volumeDiskKind(source)}
              mounted={source.sourceKind === "mounted-apfs"}
              language={language}
              onSelect={() => void store.getState().selectVolume(volume.index)}
            />
          ))}
        </div>
      </section>
    </aside>
  );
}

function ContainerCard({ container, language }: { container: ContainerSummary; language: Language }) {
  const { t } = useTranslation();
  let line = formatBytes(container.totalBytes, language);
  if (container.latestXid > 0) line += ` · XID #${container.latestXid}`;
  line += ` · ${container.blockSize}B`;
  return (
    <div className="vd-vol-card" data-testid="container-card">
      <div className="vd-vol-name vd-mono" title={container.uuid}>
        {`${container.uuid.slice(0, 18)}…`}
      </div>
      <div className="vd-vol-meta">{line}</div>
      {container.freeBytes !== null && (
        <>
          <div className="vd-bar-track">
            <div className="vd-bar-fill" style={{ width: `${usedPercent(container)}%` }} />
          </div>
          <div className="vd-vol-meta">
            {`${t("sidebar.usedSpace")}: ${formatBytes(container.usedBytes ?? 0, language)} · ${t("sidebar.freeSpace")}: ${formatBytes(container.freeBytes, language)}`}
          </div>
        </>
      )}
    </div>
  );
}

interface VolumeCardProps {
  volume: VolumeSummary;
  active: boolean;
  diskKind: string;
  mounted: boolean;
  language: Language;
  onSelect: () => void;
}

function VolumeCard({ volume, active, diskKind, mounted, language, onSelect }: VolumeCardProps) {
  const { t } = useTranslation();
  const counts =
    volume.numFiles > 0 || volume.numDirectories > 0
      ? `${volume.numFiles} F · ${volume.numDirectories} D`
      : mounted
        ? t("finder.modeNativeRw")
        : "APFS";
  return (
    <button type="button" className={`vd-vol-card${active ? " active" : ""}`} aria-pressed={active} onClick={onSelect}>
      <div className="vd-vol-row">
        <div className="vd-vol-title-group">
          <DiskGlyph size={22} kind={diskKind} />
          <span className="vd-vol-name">{volume.name}</span>
        </div>
        {volume.isEncrypted &&
          (volume.isUnlocked ? (
            <LockOpen size={14} style={{ color: "var(--success)" }} aria-label={t("sidebar.unlocked")} role="img" />
          ) : (
            <Lock size={14} style={{ color: "var(--warning)" }} aria-label={t("sidebar.locked")} role="img" />
          ))}
      </div>
      <div className="vd-vol-meta">{`${volume.role} · ${formatBytes(volume.usedBytes, language)}`}</div>
      <div className="vd-vol-meta">{`${counts} · ${volume.isCaseInsensitive ? "CI" : "CS"}`}</div>
    </button>
  );
}
