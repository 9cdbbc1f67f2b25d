import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { ChartPie, Play } from "lucide-react";
import type { SpaceEntry } from "../backend/types";
import { formatBytes, parentPath } from "../format/format";
import { FolderGlyph } from "../glyphs/FolderGlyph";
import { currentLanguage } from "../i18n/i18n";
import type { Language } from "../i18n/languages";
import { useAppStore, useStoreApi } from "../store";
import type { AppStore } from "../store/appStore";
import { Card } from "./common";

// Percentages are written with one decimal and a point in every language.
export function percentText(percent: number | null): string {
  return (percent ?? 0).toFixed(1);
}

// Shows a file of the report in the explorer: its folder first, then the file selected as a plain
// click would, when the listing holds it.
export async function revealInExplorer(store: AppStore, path: string): Promise<void> {
  store.getState().setActiveTab("explorer");
  await store.getState().navigateTo(parentPath(path));
  const entry = store.getState().entries.find((item) => item.path === path);
  if (entry) await store.getState().selectFileEntry(entry);
}

function BarRow({ label, size, percent, language }: { label: ReactNode; size: number; percent: number | null; language: Language }) {
  return (
    <div className="vd-stack" style={{ gap: 4 }} data-testid="space-row">
      <div className="vd-row vd-spread">
        {label}
        <span className="vd-muted vd-space-size">{`${formatBytes(size, language)} (${percentText(percent)}%)`}</span>
      </div>
      <div className="vd-bar-track">
        <div className="vd-bar-fill" style={{ width: `${Math.min(100, Math.max(0, percent ?? 0))}%` }} />
      </div>
    </div>
  );
}

export function StorageMapView() {
  const { t, i18n } = useTranslation();
  const language = currentLanguage(i18n);
  const store = useStoreApi();
  const report = useAppStore((s) => s.spaceReport);
  const loading = useAppStore((s) => s.spaceLoading);
  const digits = new Intl.NumberFormat(language);
  const showFolder = (folder: SpaceEntry) => {
    store.getState().setActiveTab("explorer");
    void store.getState().navigateTo(folder.path);
  };
  return (
    <div className="vd-scroll-panel">
      <Card
        icon={ChartPie}
        title={t("space.title")}
        actions={
          <button type="button" className="vd-btn primary" disabled={loading} onClick={() => void store.getState().runSpaceAnalysis()}>
            <Play size={14} aria-hidden="true" />
            {loading ? "…" : t("actions.runSpace")}
          </button>
        }
      >
        <p className="vd-muted">{t("space.subtitle")}</p>
        {report && (
          <div className="vd-row">
            <span className="vd-pill accent">{`${t("space.totalSize")}: ${formatBytes(report.totalBytes, language)}`}</span>
            <span className="vd-pill">{`${t("space.files")}: ${digits.format(report.totalFiles)}`}</span>
            <span className="vd-pill">{`${t("space.folders")}: ${digits.format(report.totalDirs)}`}</span>
          </div>
        )}
      </Card>
      {report && (
        <div className="vd-space-grid">
          <Card icon={ChartPie} title={t("space.topFolders")}>
            <div className="vd-stack">
              {report.topFolders.map((folder) => (
                <BarRow
                  key={folder.path}
                  language={language}
                  size={folder.sizeBytes}
                  percent={folder.percent}
                  label={
                    <button type="button" className="vd-link-btn" title={folder.path} onClick={() => showFolder(folder)}>
                      <FolderGlyph size={18} name={folder.name} />
                      <span className="vd-ellipsis">{folder.name}</span>
                    </button>
                  }
                />
              ))}
            </div>
          </Card>
          <Card icon={ChartPie} title={t("space.topFiles")}>
            <div className="vd-stack">
              {report.topFiles.map((file) => (
                <BarRow
                  key={file.path}
                  language={language}
                  size={file.sizeBytes}
                  percent={file.percent}
                  label={
                    <button type="button" className="vd-link-btn" title={file.path} onClick={() => void revealInExplorer(store, file.path)}>
                      <span className="vd-ellipsis">{file.name}</span>
                    </button>
                  }
                />
              ))}
            </div>
          </Card>
          <Card icon={ChartPie} title={t("space.byExtension")}>
            <div className="vd-stack">
              {report.byExtension.map((item) => (
                <BarRow
                  key={item.extension}
                  language={language}
                  size={item.totalBytes}
                  percent={item.percent}
                  label={<span className="vd-mono">{`${item.extension} (${item.count})`}</span>}
                />
              ))}
            </div>
          </Card>
        </div>
      )}
    </div>
  );
}
