import { useEffect, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { Download, ExternalLink, FileCode, FolderSearch, HardDrive, Info, LoaderCircle, Pencil, Trash2 } from "lucide-react";
import type { FileEntry, FilePreviewPayload, FileStat } from "../backend/types";
import { formatBytes, formatDate } from "../format/format";
import { isCmd } from "../frame/keys";
import { ModalDialog } from "../frame/ModalDialog";
import { LineView } from "./LineView";
import { EntryGlyph } from "../glyphs/EntryGlyph";
import { currentLanguage } from "../i18n/i18n";
import { shortcutLabel } from "../i18n/keys";
import { previewIsEditable } from "../store/appStore";
import { useAppStore, useStoreApi } from "../store";

type InspectorTab = "content" | "hex" | "meta";

export interface InspectorDrawerProps {
  onRename?: () => void;
  onDelete?: () => void;
}

const kShownExtents = 30;

export function InspectorDrawer({ onRename, onDelete }: InspectorDrawerProps) {
  const { t, i18n } = useTranslation();
  const language = currentLanguage(i18n);
  const store = useStoreApi();
  const entry = useAppStore((s) => s.selectedEntry);
  const stat = useAppStore((s) => s.selectedStat);
  const preview = useAppStore((s) => s.preview);
  const previewLoading = useAppStore((s) => s.previewLoading);
  const snapshot = useAppStore((s) => s.activeSnapshot);
  const autoEditPath = useAppStore((s) => s.autoEditPath);
  const mounted = useAppStore((s) => s.source?.sourceKind === "mounted-apfs");
  const [tab, setTab] = useState<InspectorTab>("content");
  const [digest, setDigest] = useState(true);
  const [editing, setEditing] = useState(false);
  const selectedPath = entry?.path ?? null;
  const previewText = preview?.text ?? "";
  const live = snapshot === null;
  const canEdit = live && entry?.kind === "file" && previewIsEditable(preview);

  const [draft, setDraft] = useState(previewText);
  const [saving, setSaving] = useState(false);
  const [imageOpen, setImageOpen] = useState(false);

  // A new selection, or a fresh preview of it, ends editing without saving.
  const [shown, setShown] = useState({ path: selectedPath, text: previewText });
  if (shown.path !== selectedPath || shown.text !== previewText) {
    setShown({ path: selectedPath, text: previewText });
    setDraft(previewText);
    if (selectedPath !== null) {
      setEditing(false);
      setImageOpen(false);
    }
  }

  // The editor opens by itself once the preview of a requested file has arrived; the request is
  // then cleared.
  const autoEdit = autoEditPath !== null && autoEditPath === selectedPath && !previewLoading && previewIsEditable(preview);
  if (autoEdit && !(editing && tab === "content" && draft === previewText)) {
    setTab("content");
    setDraft(previewText);
    setEditing(true);
  }
  useEffect(() => {
    if (autoEdit) store.getState().requestAutoEdit(null);
  }, [autoEdit, store]);

  const save = async () => {
    if (!entry || saving) return;
    setSaving(true);
    const done = await store.getState().saveTextContent(entry.path, draft);
    setSaving(false);
    if (done) setEditing(false);
  };

  const onEditorKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (isCmd(event) && event.key.toLowerCase() === "s") {
      event.preventDefault();
      void save();
    }
  };

  if (!entry) {
    return (
      <aside className="vd-drawer" aria-label={t("preview.title")}>
        <div className="vd-loading-state vd-drawer-empty">
          <Info size={28} aria-hidden="true" />
          <p>{t("preview.selectHint")}</p>
        </div>
      </aside>
    );
  }

  const tabs: Array<[InspectorTab, string, typeof FileCode | null]> = [
    ["content", t("preview.tabContent"), null],
    ["hex", t("preview.tabHex"), FileCode],
    ["meta", t("preview.tabMeta"), HardDrive],
  ];

  return (
    <aside className="vd-drawer" aria-label={t("preview.title")}>
      <div className="vd-drawer-tabs" role="tablist">
        {tabs.map(([id, label, Icon]) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            className={`vd-btn sm${tab === id ? " primary" : ""}`}
            onClick={() => setTab(id)}
          >
            {Icon && <Icon size={13} aria-hidden="true" />}
            {label}
          </button>
        ))}
      </div>
      <div className="vd-drawer-body">
        <div className="vd-inspector-head">
          <EntryGlyph entry={entry} size={46} />
          <div className="vd-inspector-head-text">
            <strong className="vd-wrap">{entry.name}</strong>
            <span className="vd-mono vd-muted vd-wrap">{entry.path}</span>
            <span className="vd-muted">
              {(entry.kind === "directory" ? t("explorer.kindDirectory") : formatBytes(entry.sizeBytes, language)) +
                (entry.modifiedIso ? ` · ${formatDate(entry.modifiedIso, language)}` : "")}
            </span>
          </div>
        </div>
        <div className="vd-row">
          <button type="button" className="vd-btn sm primary" onClick={() => void store.getState().exportItem(entry.path, digest)}>
            <Download size={13} aria-hidden="true" />
            {t("actions.export")}
          </button>
          {mounted && (
            <>
              <button type="button" className="vd-btn sm" onClick={() => void store.getState().openInOs(entry.path, false)}>
                <ExternalLink size={13} aria-hidden="true" />
                {t("finder.openInOs")}
              </button>
              <button
                type="button"
                className="vd-btn sm icon"
                aria-label={t("finder.revealInOs")}
                title={t("finder.revealInOs")}
                onClick={() => void store.getState().openInOs(entry.path, true)}
              >
                <FolderSearch size={13} aria-hidden="true" />
              </button>
            </>
          )}
          {canEdit && !editing && (
            <button
              type="button"
              className="vd-btn sm"
              onClick={() => {
                setDraft(previewText);
                setTab("content");
                setEditing(true);
              }}
            >
              <Pencil size={13} aria-hidden="true" />
              {t("finder.edit")}
            </button>
          )}
          {live && onRename && (
            <button type="button" className="vd-btn sm" onClick={onRename}>
              {t("finder.rename")}
            </button>
          )}
          {live && onDelete && (
            <button type="button" className="vd-btn sm danger" onClick={onDelete}>
              <Trash2 size={13} aria-hidden="true" />
              {t("finder.delete")}
            </button>
          )}
          <label className="vd-check">
            <input type="checkbox" checked={digest} onChange={(event) => setDigest(event.target.checked)} />
            {t("explorer.verifySha")}
          </label>
        </div>
        {previewLoading && (
          <div className="vd-loading-state">
            <LoaderCircle size={20} className="vd-spin" aria-label="Loading" role="img" />
          </div>
        )}
        {tab === "content" && (
          <ContentTab
            entry={entry}
            preview={preview}
            editing={editing}
            draft={draft}
            saving={saving}
            onDraft={setDraft}
            onSave={() => void save()}
            onCancel={() => setEditing(false)}
            onEditorKey={onEditorKey}
            onZoom={() => setImageOpen(true)}
          />
        )}
        {tab === "hex" && (
          preview && preview.hexLines.length > 0 ? (
            <LineView className="vd-code-box" lines={preview.hexLines} />
          ) : (
            <p className="vd-muted">{t("preview.noExtents")}</p>
          )
        )}
        {tab === "meta" && stat && <MetaTab stat={stat} />}
      </div>
      {preview?.kind === "image" && preview.dataUrl && (
        <ModalDialog
          open={imageOpen}
          title={entry.name}
          onClose={() => setImageOpen(false)}
          footer={
            <button type="button" className="vd-btn" data-autofocus onClick={() => setImageOpen(false)}>
              {t("actions.close")}
            </button>
          }
        >
          <img className="vd-lightbox-img" src={preview.dataUrl} alt={entry.name} />
        </ModalDialog>
      )}
    </aside>
  );
}

interface ContentTabProps {
  entry: FileEntry;
  preview: FilePreviewPayload | null;
  editing: boolean;
  draft: string;
  saving: boolean;
  onDraft: (text: string) => void;
  onSave: () => void;
  onCancel: () => void;
  onEditorKey: (event: KeyboardEvent<HTMLTextAreaElement>) => void;
  onZoom: () => void;
}

function ContentTab({ entry, preview, editing, draft, saving, onDraft, onSave, onCancel, onEditorKey, onZoom }: ContentTabProps) {
  const { t, i18n } = useTranslation();
  const language = currentLanguage(i18n);
  if (editing) {
    return (
      <div className="vd-editor">
        <textarea
          className="vd-editor-area"
          aria-label={entry.name}
          value={draft}
          spellCheck={false}
          onChange={(event) => onDraft(event.target.value)}
          onKeyDown={onEditorKey}
        />
        <div className="vd-row">
          <button type="button" className="vd-btn sm primary" disabled={saving} onClick={onSave}>
            {`${t("finder.save")} (${shortcutLabel("⌘S")})`}
          </button>
          <button type="button" className="vd-btn sm" onClick={onCancel}>
            {t("actions.cancel")}
          </button>
          {draft !== (preview?.text ?? "") && <span className="vd-pill warning">{t("finder.unsavedChanges")}</span>}
        </div>
      </div>
    );
  }
  if (entry.kind === "file" && preview) {
    if (preview.kind === "image" && preview.dataUrl) {
      return (
        <button type="button" className="vd-preview-img-btn" title={t("finder.zoomImage")} onClick={onZoom}>
          <img className="vd-preview-img" src={preview.dataUrl} alt={entry.name} />
        </button>
      );
    }
    if (preview.kind === "text" && preview.text !== null) return <LineView className="vd-code-box vd-text-box" text={preview.text} />;
    return (
      <>
        <p className="vd-muted">
          {t("preview.binaryNotice", {
            shown: formatBytes(preview.previewBytes, language),
            total: formatBytes(preview.totalSize, language),
          })}
        </p>
        <LineView className="vd-code-box" lines={preview.hexLines} />
      </>
    );
  }
  return (
    <div className="vd-kv-grid">
      <span className="vd-kv-key">{t("preview.inode")}</span>
      <span className="vd-mono">{entry.inode}</span>
      <span className="vd-kv-key">{t("explorer.colPerms")}</span>
      <span className="vd-mono">{entry.permissions}</span>
      {entry.symlinkTarget !== null && (
        <>
          <span className="vd-kv-key">{t("preview.symlink")}</span>
          <span className="vd-mono vd-wrap">{entry.symlinkTarget}</span>
        </>
      )}
      <span className="vd-kv-key">{t("explorer.colModified")}</span>
      <span>{formatDate(entry.modifiedIso, language)}</span>
    </div>
  );
}

function MetaTab({ stat }: { stat: FileStat }) {
  const { t, i18n } = useTranslation();
  const language = currentLanguage(i18n);
  const { entry, xattrs, extents } = stat;
  return (
    <>
      <div className="vd-kv-grid">
        <span className="vd-kv-key">{t("preview.inode")}</span>
        <span className="vd-mono">{entry.inode}</span>
        <span className="vd-kv-key">{t("preview.privateId")}</span>
        <span className="vd-mono">{entry.privateId}</span>
        <span className="vd-kv-key">{t("preview.size")}</span>
        <span>{formatBytes(entry.sizeBytes, language)}</span>
        <span className="vd-kv-key">{t("preview.alloced")}</span>
        <span>{formatBytes(entry.allocedBytes, language)}</span>
        <span className="vd-kv-key">UID / GID</span>
        <span className="vd-mono">{`${entry.uid} : ${entry.gid}`}</span>
        {entry.compressionLabel !== null && (
          <>
            <span className="vd-kv-key">{t("preview.compression")}</span>
            <span>
              <span className="vd-pill accent">{entry.compressionLabel}</span>
            </span>
          </>
        )}
      </div>
      <h3 className="vd-subheading">{t("preview.xattrs", { count: xattrs.length })}</h3>
      {xattrs.length === 0 ? (
        <p className="vd-muted">{t("preview.noXattrs")}</p>
      ) : (
        xattrs.map((xattr, index) => (
          <div key={`${xattr.name}-${index}`} className="vd-disk-card" data-testid="xattr">
            <strong>{`${xattr.name} (${xattr.sizeBytes}B, ${xattr.inline ? "inline" : "stream"})`}</strong>
            <span className="vd-mono vd-wrap">{xattr.previewUtf8 ?? xattr.previewHex}</span>
          </div>
        ))
      )}
      <h3 className="vd-subheading">{t("preview.extents", { count: extents.length })}</h3>
      {extents.length === 0 ? (
        <p className="vd-muted">{t("preview.noExtents")}</p>
      ) : (
        extents.slice(0, kShownExtents).map((extent, index) => (
          <div key={index} className="vd-disk-card vd-mono" data-testid="extent">
            <span>{`@${extent.logicalOffset}`}</span>
            <span>{`block ${extent.physBlock} (${formatBytes(extent.lengthBytes, language)})`}</span>
          </div>
        ))
      )}
    </>
  );
}
