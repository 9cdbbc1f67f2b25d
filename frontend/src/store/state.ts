import type {
  AppInfo,
  DiskDiscoveryReport,
  FileEntry,
  FilePreviewPayload,
  FileStat,
  IntegrityReport,
  OpenedSourceSummary,
  OverlaySummary,
  SnapshotInfo,
  SpaceAnalysisReport,
  WebDavServerInfo,
} from "../backend/types";
import type { ThemeId } from "../theme";

export type Tab = "explorer" | "mount" | "snapshots" | "disks" | "space" | "integrity";
export type ViewMode = "grid" | "list";
export type ToastKind = "success" | "error" | "warning" | "info";

export interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
}

export interface Clipboard {
  mode: "copy" | "move";
  paths: string[];
}

export interface RecentSource {
  path: string;
  label: string;
  sourceKind: string;
}

// A source waiting to replace the open one until the user has confirmed the loss of staged changes.
export interface PendingSource {
  path: string;
  partitionIndex: number | null;
}

export interface SelectOptions {
  rangeList?: FileEntry[];
  multi?: boolean;
}

export interface AppFields {
  appInfo: AppInfo | null;
  theme: ThemeId;
  activeTab: Tab;
  disksReport: DiskDiscoveryReport | null;
  disksLoading: boolean;
  recentSources: RecentSource[];
  source: OpenedSourceSummary | null;
  activeVolumeIndex: number;
  activeSnapshot: string | null;
  currentPath: string;
  navHistory: string[];
  navIndex: number;
  viewMode: ViewMode;
  showHidden: boolean;
  entries: FileEntry[];
  searchResults: FileEntry[] | null;
  entriesLoading: boolean;
  overlay: OverlaySummary | null;
  clipboard: Clipboard | null;
  selectedPaths: string[];
  autoEditPath: string | null;
  dragHovering: boolean;
  selectedEntry: FileEntry | null;
  selectedStat: FileStat | null;
  preview: FilePreviewPayload | null;
  previewLoading: boolean;
  snapshots: SnapshotInfo[];
  spaceReport: SpaceAnalysisReport | null;
  spaceLoading: boolean;
  integrityReport: IntegrityReport | null;
  integrityLoading: boolean;
  webdavDrives: WebDavServerInfo[];
  webdavTokens: Record<string, string>;
  unlockModalVolumeIndex: number | null;
  settingsOpen: boolean;
  busyMessage: string | null;
  toasts: Toast[];
  pendingSource: PendingSource | null;
}

// Start-up: the theme, then the disks, the application information and the drives.
export interface StartActions {
  init(): Promise<void>;
}

// The window around the screens: theme, main screen, layout, dialogs and notices.
export interface ViewActions {
  setTheme(theme: ThemeId): void;
  setActiveTab(tab: Tab): void;
  setViewMode(mode: ViewMode): void;
  setDragHovering(flag: boolean): void;
  setSettingsOpen(flag: boolean): void;
  openUnlockModal(index: number | null): void;
  toggleShowHidden(): void;
  pushToast(kind: ToastKind, text: string): void;
  dismissToast(id: number): void;
}

// The disk list, recent sources, and opening, closing and unlocking the source and its volumes.
export interface SourceActions {
  refreshDisks(force?: boolean): Promise<void>;
  clearRecentSources(): void;
  openSourcePath(path: string, partitionIndex?: number | null): Promise<void>;
  confirmPendingSource(): Promise<void>;
  cancelPendingSource(): void;
  openImageDialog(): Promise<void>;
  openBundleDialog(): Promise<void>;
  closeSource(): Promise<void>;
  selectVolume(index: number): Promise<void>;
  unlockVolume(index: number, passphrase: string): Promise<boolean>;
}

// The folder shown, its history, the selection, the clipboard and searches.
export interface BrowseActions {
  requestAutoEdit(path: string | null): void;
  selectAllPaths(paths: string[]): void;
  setClipboard(clipboard: Clipboard | null): void;
  clearSearch(): void;
  navigateTo(path: string, push?: boolean): Promise<void>;
  goBack(): Promise<void>;
  goForward(): Promise<void>;
  refreshCurrentDir(): Promise<void>;
  selectFileEntry(entry: FileEntry | null, options?: SelectOptions): Promise<void>;
  runSearch(query: string, useRegex: boolean, extension: string | null): Promise<void>;
}

// Snapshots, the space analysis and the integrity audit.
export interface ReportActions {
  loadSnapshots(index: number): Promise<void>;
  activateSnapshot(name: string | null): Promise<void>;
  runSpaceAnalysis(): Promise<void>;
  runIntegrityAudit(): Promise<void>;
}

// Virtual drives, ejecting disks, cloning the source and the portable kit.
export interface DriveActions {
  refreshWebDav(): Promise<void>;
  startWebDav(volumeIndex: number, snapshot: string | null, port: number, requireAuth: boolean): Promise<void>;
  stopWebDav(id: string): Promise<void>;
  attachWebDavOs(
    url: string,
    driveOrMountpoint?: string | null,
    username?: string | null,
    token?: string | null,
  ): Promise<void>;
  ejectDisk(devicePath: string): Promise<void>;
  cloneSourceToImg(sourcePath: string, verifySha256: boolean): Promise<void>;
  generatePortableKit(): Promise<void>;
}

export interface CoreActions
  extends StartActions, ViewActions, SourceActions, BrowseActions, ReportActions, DriveActions {}

export interface FileActions {
  pasteClipboard(): Promise<void>;
  duplicateItems(paths: string[]): Promise<void>;
  openInOs(path: string, revealOnly: boolean): Promise<void>;
  exportItem(path: string, verifySha256: boolean): Promise<void>;
  exportMultipleItems(paths: string[], verifySha256: boolean): Promise<void>;
  createFolder(name: string): Promise<boolean>;
  createNewTextFile(name: string, content?: string): Promise<boolean>;
  importHostPaths(hostPaths: string[]): Promise<void>;
  pickAndImportFiles(): Promise<void>;
  saveTextContent(path: string, content: string): Promise<boolean>;
  renameItem(oldPath: string, newName: string): Promise<boolean>;
  deleteItem(path: string): Promise<boolean>;
  deleteMultipleItems(paths: string[]): Promise<boolean>;
  applyOverlayToFolder(): Promise<void>;
  discardOverlay(): Promise<void>;
}

export type AppState = AppFields & CoreActions & FileActions;
