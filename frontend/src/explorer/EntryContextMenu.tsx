import { useEffect, useRef, type KeyboardEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import {
  ClipboardPaste, Copy, Download, Eye, EyeOff, ExternalLink, FilePlus, FolderOpen, FolderPlus, FolderSearch, Pencil,
  RefreshCw, Scissors, Files, Trash2, Upload, type LucideIcon,
} from "lucide-react";
import type { FileEntry } from "../backend/types";
import { shortcutLabel } from "../i18n/keys";
import type { Clipboard } from "../store/state";

export type MenuRecord =
  | { kind: "entry"; x: number; y: number; entry: FileEntry; targetPaths: string[] }
  | { kind: "background"; x: number; y: number };

export interface MenuActions {
  addFiles(): void;
  newFolder(): void;
  newFile(): void;
  paste(): void;
  refresh(): void;
  toggleHidden(): void;
  open(path: string): void;
  openInOs(path: string, revealOnly: boolean): void;
  exportTargets(paths: string[]): void;
  copy(paths: string[]): void;
  cut(paths: string[]): void;
  duplicate(paths: string[]): void;
  rename(entry: FileEntry): void;
  remove(paths: string[], label: string): void;
}

export interface EntryContextMenuProps {
  menu: MenuRecord;
  live: boolean;
  mounted: boolean;
  showHidden: boolean;
  clipboard: Clipboard | null;
  actions: MenuActions;
  onClose: () => void;
}

export function EntryContextMenu({ menu, live, mounted, showHidden, clipboard, actions, onClose }: EntryContextMenuProps) {
  const { t } = useTranslation();
  const box = useRef<HTMLDivElement>(null);
  // The menu takes the focus while open, so it works from the keyboard, and gives it back after.
  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    box.current?.querySelector<HTMLElement>(".vd-ctx-item")?.focus();
    return () => {
      if (before?.isConnected) before.focus();
    };
  }, []);
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    event.preventDefault();
    event.stopPropagation();
    const items = [...box.current!.querySelectorAll<HTMLElement>(".vd-ctx-item")];
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next = event.key === "ArrowDown" ? (at + 1) % items.length : (at - 1 + items.length) % items.length;
    items[next]?.focus();
  };
  const item = (key: string, label: string, Icon: LucideIcon, run: () => void, danger = false): ReactNode => (
    <button
      key={key}
      type="button"
      role="menuitem"
      className={`vd-ctx-item${danger ? " danger" : ""}`}
      onClick={() => {
        run();
        onClose();
      }}
    >
      <Icon size={14} aria-hidden="true" />
      {label}
    </button>
  );
  const divider = (key: string) => <div key={key} className="vd-ctx-divider" role="separator" />;
  const items: ReactNode[] = [];

  if (menu.kind === "background") {
    const pasteCount = clipboard?.paths.length ?? 0;
    if (live) {
      items.push(item("add", t("finder.addFiles"), Upload, actions.addFiles));
      items.push(item("mkdir", t("finder.newFolder"), FolderPlus, actions.newFolder));
      items.push(item("mkfile", t("finder.newFile"), FilePlus, actions.newFile));
      if (pasteCount > 0) items.push(item("paste", t("finder.pasteCount", { count: pasteCount }), ClipboardPaste, actions.paste));
      items.push(divider("d1"));
    }
    items.push(item("refresh", t("finder.refresh"), RefreshCw, actions.refresh));
    items.push(
      item("hidden", showHidden ? t("finder.hideHidden") : t("finder.showHidden"), showHidden ? EyeOff : Eye, actions.toggleHidden),
    );
  } else {
    const { entry, targetPaths } = menu;
    const several = targetPaths.length > 1;
    const count = several ? ` (${targetPaths.length})` : "";
    if (!several && entry.kind === "directory") items.push(item("open", t("finder.open"), FolderOpen, () => actions.open(entry.path)));
    if (!several && mounted) {
      items.push(item("os", t("finder.openInOs"), ExternalLink, () => actions.openInOs(entry.path, false)));
      items.push(item("reveal", t("finder.revealInOs"), FolderSearch, () => actions.openInOs(entry.path, true)));
      items.push(divider("d0"));
    }
    items.push(item("export", `${t("actions.export")}${count}`, Download, () => actions.exportTargets(targetPaths)));
    if (live) {
      items.push(divider("d1"));
      items.push(item("copy", `${t("actions.copy")} (${shortcutLabel("⌘C")})`, Copy, () => actions.copy(targetPaths)));
      items.push(item("cut", `${t("finder.cut")} (${shortcutLabel("⌘X")})`, Scissors, () => actions.cut(targetPaths)));
      items.push(item("dup", `${t("finder.duplicate")} (${shortcutLabel("⌘D")})`, Files, () => actions.duplicate(targetPaths)));
      if (!several) items.push(item("rename", `${t("finder.rename")} (F2)`, Pencil, () => actions.rename(entry)));
      items.push(divider("d2"));
      const label = several ? t("finder.selectedCount", { count: targetPaths.length }) : entry.name;
      items.push(item("delete", `${t("finder.delete")}${count}`, Trash2, () => actions.remove(targetPaths, label), true));
    }
  }

  return (
    <div
      ref={box}
      className="vd-ctx-menu"
      role="menu"
      onKeyDown={onKeyDown}
      style={{ left: menu.x, top: menu.y }}
      onPointerDown={(event) => event.stopPropagation()}
      onMouseDown={(event) => event.stopPropagation()}
      onContextMenu={(event) => event.preventDefault()}
    >
      {items}
    </div>
  );
}
