import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Check, Copy, Eye, EyeOff, HardDrive, Network, Play, Square, Terminal } from "lucide-react";
import type { WebDavServerInfo } from "../backend/types";
import { isLocked } from "../store/appStore";
import { useAppStore, useStoreApi } from "../store";
import { Card, useCopyMark } from "./common";

export const kDefaultPort = "18443";
const kMaskedToken = "••••••••••••••••••••";

// The port field as the back end takes it: blank, not a number, or 0 lets it choose a free port;
// any other number goes as typed, for the back end to accept or refuse.
export function portValue(text: string): number {
  const value = Number(text.trim());
  return text.trim() === "" || Number.isNaN(value) ? 0 : value;
}

export function MountHubView() {
  const { t } = useTranslation();
  const store = useStoreApi();
  const source = useAppStore((s) => s.source);
  const appInfo = useAppStore((s) => s.appInfo);
  const activeVolumeIndex = useAppStore((s) => s.activeVolumeIndex);
  const activeSnapshot = useAppStore((s) => s.activeSnapshot);
  const drives = useAppStore((s) => s.webdavDrives);
  const tokens = useAppStore((s) => s.webdavTokens);
  const [target, setTarget] = useState(activeVolumeIndex);
  const [port, setPort] = useState(kDefaultPort);
  const [requireAuth, setRequireAuth] = useState(true);
  const [osTarget, setOsTarget] = useState("");
  const [revealed, setRevealed] = useState<Record<string, boolean>>({});
  const { marked, copy } = useCopyMark();

  // Another active volume becomes the drive's target.
  const [targetFor, setTargetFor] = useState(activeVolumeIndex);
  if (targetFor !== activeVolumeIndex) {
    setTargetFor(activeVolumeIndex);
    setTarget(activeVolumeIndex);
  }

  const start = () =>
    void store.getState().startWebDav(target, target === activeVolumeIndex ? activeSnapshot : null, portValue(port), requireAuth);

  const mountInOs = (drive: WebDavServerInfo) => {
    const where = osTarget.trim() === "" ? null : osTarget.trim();
    const username = drive.requireAuth ? drive.username : null;
    const token = drive.requireAuth ? (tokens[drive.id] ?? null) : null;
    void store.getState().attachWebDavOs(drive.url, where, username, token);
  };

  const copyButton = (key: string, text: string) => (
    <button
      type="button"
      className="vd-btn sm icon"
      aria-label={t("actions.copy")}
      title={t("actions.copy")}
      onClick={() => void copy(key, text)}
    >
      {marked === key ? <Check size={13} aria-hidden="true" /> : <Copy size={13} aria-hidden="true" />}
    </button>
  );

  return (
    <div className="vd-scroll-panel">
      <Card icon={Network} title={t("mount.title")}>
        <div className="vd-stack">
          <span className="vd-pill accent vd-fit">127.0.0.1 · RFC 4918 WebDAV</span>
          <p className="vd-muted">{t("mount.subtitle")}</p>
          <div className="vd-row vd-align-end">
            <label className="vd-stack vd-field-group">
              <span className="vd-muted">{t("mount.selectVolume")}</span>
              <select className="vd-input" value={target} onChange={(event) => setTarget(Number(event.target.value))}>
                {(source?.container.volumes ?? []).map((volume) => (
                  <option key={volume.index} value={volume.index}>
                    {`[${volume.index}] ${volume.name} ${isLocked(volume) ? `(${t("sidebar.locked")})` : ""}`}
                  </option>
                ))}
              </select>
            </label>
            <label className="vd-stack vd-field-group">
              <span className="vd-muted">{t("mount.portLabel")}</span>
              <input
                type="number"
                className="vd-input"
                style={{ width: 120 }}
                min={0}
                max={65535}
                value={port}
                onChange={(event) => setPort(event.target.value)}
              />
            </label>
            <label className="vd-check">
              <input type="checkbox" checked={requireAuth} onChange={(event) => setRequireAuth(event.target.checked)} />
              {t("mount.requireAuth")}
            </label>
            <button type="button" className="vd-btn primary" onClick={start}>
              <Play size={14} aria-hidden="true" />
              {t("actions.startDrive")}
            </button>
          </div>
        </div>
      </Card>

      <Card
        icon={HardDrive}
        title={
          <>
            {t("mount.activeDrives")} <span className="vd-pill success">{drives.length}</span>
          </>
        }
      >
        {drives.length === 0 ? (
          <p className="vd-muted">{t("mount.noActive")}</p>
        ) : (
          <div className="vd-stack">
            {drives.map((drive) => {
              const token = tokens[drive.id];
              const shown = revealed[drive.id] ?? false;
              return (
                <div key={drive.id} className="vd-disk-card" data-testid="drive">
                  <div className="vd-row vd-spread">
                    <div className="vd-row">
                      <strong>{drive.volumeName}</strong>
                      <span className="vd-pill success">{drive.url}</span>
                      {drive.snapshotName !== null && <span className="vd-pill warning">{drive.snapshotName}</span>}
                    </div>
                    <button type="button" className="vd-btn sm danger" onClick={() => void store.getState().stopWebDav(drive.id)}>
                      <Square size={12} aria-hidden="true" />
                      {t("actions.stopDrive")}
                    </button>
                  </div>
                  {token !== undefined && drive.requireAuth && (
                    <div className="vd-row">
                      <span className="vd-cmd-box" data-testid="token">
                        <strong>{`${t("mount.tokenLabel")}:`}</strong>
                        {` ${drive.username} / ${shown ? token : kMaskedToken}`}
                      </span>
                      <button
                        type="button"
                        className="vd-btn sm icon"
                        aria-label={shown ? t("mount.hideToken") : t("mount.showToken")}
                        title={shown ? t("mount.hideToken") : t("mount.showToken")}
                        onClick={() => setRevealed({ ...revealed, [drive.id]: !shown })}
                      >
                        {shown ? <EyeOff size={13} aria-hidden="true" /> : <Eye size={13} aria-hidden="true" />}
                      </button>
                      <button type="button" className="vd-btn sm" onClick={() => void copy(`tok-${drive.id}`, token)}>
                        {marked === `tok-${drive.id}` ? <Check size={13} aria-hidden="true" /> : <Copy size={13} aria-hidden="true" />}
                        {marked === `tok-${drive.id}` ? t("actions.copied") : t("actions.copy")}
                      </button>
                    </div>
                  )}
                  <div className="vd-row">
                    <input
                      className="vd-input"
                      style={{ minWidth: 200, flex: 1 }}
                      aria-label={t("mount.osMountTarget")}
                      placeholder={t("mount.osMountPlaceholder")}
                      value={osTarget}
                      onChange={(event) => setOsTarget(event.target.value)}
                    />
                    <button type="button" className="vd-btn sm primary" onClick={() => mountInOs(drive)}>
                      {t("actions.mountOs")}
                    </button>
                  </div>
                  <div className="vd-columns">
                    {(
                      [
                        ["win", "mount.windowsHint", drive.windowsCmd],
                        ["lin", "mount.linuxHint", drive.linuxCmd],
                        ["mac", "mount.macosHint", drive.macosCmd],
                      ] as const
                    ).map(([prefix, key, command]) => (
                      <div key={prefix} className="vd-stack" style={{ gap: 4 }}>
                        <span className="vd-muted" style={{ fontSize: 11.5 }}>
                          {t(key)}
                        </span>
                        <div className="vd-row vd-spread">
                          <span className="vd-cmd-box vd-ellipsis" title={command}>
                            {command}
                          </span>
                          {copyButton(`${prefix}-${drive.id}`, command)}
                        </div>
                      </div>
                    ))}
                  </div>
                </div>
              );
            })}
          </div>
        )}
      </Card>

      {appInfo && (
        <Card icon={Terminal} title={`${t("mount.doctorTitle")} (${appInfo.capabilities.os} / ${appInfo.capabilities.arch})`}>
          <p className="vd-muted">{appInfo.capabilities.mountGuidance}</p>
          <div className="vd-row">
            <span className="vd-pill success">{t("mount.webdavReady")}</span>
            <span className={`vd-pill${appInfo.capabilities.fuseAvailable ? " success" : ""}`}>
              {`FUSE: ${appInfo.capabilities.fuseAvailable ? t("mount.available") : t("mount.optional")}`}
            </span>
            <span className={`vd-pill${appInfo.capabilities.winfspAvailable ? " success" : ""}`}>
              {`WinFsp: ${appInfo.capabilities.winfspAvailable ? t("mount.available") : t("mount.optional")}`}
            </span>
            {appInfo.capabilities.nativeMountTool && (
              <span className="vd-pill accent">{`${t("mount.bridgeLabel")}: ${appInfo.capabilities.nativeMountTool}`}</span>
            )}
          </div>
        </Card>
      )}
    </div>
  );
}
