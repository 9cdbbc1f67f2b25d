import { errorText, type ShellBridge } from "./shell";
import type {
  AppInfo,
  ContainerSummary,
  DiskDiscoveryReport,
  ExportReport,
  FileEntry,
  FilePreviewPayload,
  FileStat,
  ImageCloneReport,
  IntegrityReport,
  OpenedSourceSummary,
  OsMountResult,
  OverlaySummary,
  SnapshotInfo,
  SpaceAnalysisReport,
  StartedWebDavPayload,
  TransferMode,
  WebDavServerInfo,
  WriteActionResult,
} from "./types";

// One asynchronous operation per back-end command, plus the four native pickers. Every operation
// resolves with the reply's JSON value and rejects with the error text. Optional arguments are sent
// as null, never left out, and keys go in the order the back end decodes them.
export class BackendApi {
  constructor(private readonly shell: ShellBridge) {}

  private async call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    try {
      return (await this.shell.invoke(command, args)) as T;
    } catch (reason) {
      throw errorText(reason);
    }
  }

  // A passphrase or token goes into this one call only; once the call has settled the argument
  // object lets go of it, so no copy outlives the request.
  private async callWithSecret<T>(command: string, args: Record<string, unknown>, secrets: string[]): Promise<T> {
    try {
      return await this.call<T>(command, args);
    } finally {
      for (const key of secrets) args[key] = null;
    }
  }

  getAppInfo = () => this.call<AppInfo>("get_app_info");
  discoverDisks = (force = false) => this.call<DiskDiscoveryReport>("discover_disks", { force });
  openSource = (path: string, partitionIndex: number | null = null) =>
    this.call<OpenedSourceSummary>("open_apfs_source", { path, partitionIndex });
  closeSource = () => this.call<null>("close_apfs_source");
  unlockVolume = (volumeIndex: number, passphrase: string) =>
    this.callWithSecret<ContainerSummary>("unlock_apfs_volume", { volumeIndex, passphrase }, ["passphrase"]);
  listDir = (volumeIndex: number, path: string, snapshot: string | null = null) =>
    this.call<FileEntry[]>("list_apfs_dir", { volumeIndex, path, snapshot });
  statEntry = (volumeIndex: number, path: string, snapshot: string | null = null) =>
    this.call<FileStat>("stat_apfs_entry", { volumeIndex, path, snapshot });
  previewFile = (
    volumeIndex: number,
    path: string,
    snapshot: string | null = null,
    offset = 0,
    maxBytes: number | null = null,
  ) => this.call<FilePreviewPayload>("preview_apfs_file", { volumeIndex, path, snapshot, offset, maxBytes });
  searchVolume = (
    volumeIndex: number,
    startPath: string,
    query: string,
    useRegex: boolean,
    extension: string | null = null,
    snapshot: string | null = null,
  ) =>
    this.call<FileEntry[]>("search_apfs_volume", { volumeIndex, startPath, query, useRegex, extension, snapshot });
  listSnapshots = (volumeIndex: number) => this.call<SnapshotInfo[]>("list_apfs_snapshots", { volumeIndex });
  analyzeSpace = (volumeIndex: number, startPath: string, snapshot: string | null = null) =>
    this.call<SpaceAnalysisReport>("analyze_apfs_space", { volumeIndex, startPath, snapshot });
  verifyIntegrity = () => this.call<IntegrityReport>("verify_apfs_integrity");
  exportPath = (
    volumeIndex: number,
    apfsPath: string,
    destDir: string,
    verifySha256: boolean,
    snapshot: string | null = null,
  ) => this.call<ExportReport>("export_apfs_path", { volumeIndex, apfsPath, destDir, verifySha256, snapshot });
  startWebDav = (volumeIndex: number, snapshot: string | null, port: number, requireAuth: boolean) =>
    this.call<StartedWebDavPayload>("start_webdav_drive", { volumeIndex, snapshot, port, requireAuth });
  stopWebDav = (id: string) => this.call<boolean>("stop_webdav_drive", { id });
  listWebDav = () => this.call<WebDavServerInfo[]>("list_webdav_drives");
  attachWebDavOs = (
    url: string | null = null,
    driveOrMountpoint: string | null = null,
    username: string | null = null,
    token: string | null = null,
  ) =>
    this.callWithSecret<OsMountResult>("attach_webdav_os", { url, driveOrMountpoint, username, token }, ["token"]);
  safeEjectDisk = (devicePath: string) => this.call<string>("safe_eject_physical_disk", { devicePath });
  cloneImage = (sourcePath: string, destPath: string, verifySha256: boolean) =>
    this.call<ImageCloneReport>("clone_apfs_image", { sourcePath, destPath, verifySha256 });
  createPortableKit = (destDir: string) => this.call<string[]>("create_portable_access_kit", { destDir });
  createFolder = (volumeIndex: number, parentPath: string, name: string) =>
    this.call<WriteActionResult>("create_apfs_folder", { volumeIndex, parentPath, name });
  importFiles = (volumeIndex: number, destDir: string, hostPaths: string[]) =>
    this.call<WriteActionResult>("import_files_to_apfs", { volumeIndex, destDir, hostPaths });
  saveTextFile = (volumeIndex: number, path: string, content: string) =>
    this.call<WriteActionResult>("save_apfs_text_file", { volumeIndex, path, content });
  renameEntry = (volumeIndex: number, oldPath: string, newName: string) =>
    this.call<WriteActionResult>("rename_apfs_entry", { volumeIndex, oldPath, newName });
  deleteEntry = (volumeIndex: number, path: string) =>
    this.call<WriteActionResult>("delete_apfs_entry", { volumeIndex, path });
  transferEntries = (volumeIndex: number, sources: string[], destDir: string, mode: TransferMode) =>
    this.call<WriteActionResult>("transfer_apfs_entries", { volumeIndex, sources, destDir, mode });
  openEntryInOs = (volumeIndex: number, path: string, revealOnly: boolean) =>
    this.call<null>("open_apfs_entry_in_os", { volumeIndex, path, revealOnly });
  getOverlaySummary = () => this.call<OverlaySummary | null>("get_overlay_summary");
  applyOverlayToDir = (destDir: string) => this.call<number>("apply_overlay_to_dir", { destDir });
  clearOverlay = () => this.call<null>("clear_overlay");

  async pickFilesToUpload(): Promise<string[]> {
    const chosen = await this.dialog(() => this.shell.openDialog({ multiple: true, directory: false, filters: [] }));
    if (typeof chosen === "string") return [chosen];
    return Array.isArray(chosen) ? chosen.filter((item): item is string => typeof item === "string") : [];
  }

  async pickSourceImage(): Promise<string | null> {
    const filters = [{ name: "APFS Disk Images", extensions: ["dmg", "img", "raw", "dd", "bin", "sparseimage"] }];
    return onePath(await this.dialog(() => this.shell.openDialog({ multiple: false, directory: false, filters })));
  }

  async pickSparsebundleOrFolder(): Promise<string | null> {
    return onePath(await this.dialog(() => this.shell.openDialog({ multiple: false, directory: true, filters: [] })));
  }

  async pickSaveImagePath(defaultPath: string): Promise<string | null> {
    const filters = [{ name: "Raw Disk Image", extensions: ["img"] }];
    return onePath(await this.dialog(() => this.shell.saveDialog({ defaultPath, filters })));
  }

  private async dialog(open: () => Promise<unknown>): Promise<unknown> {
    try {
      return await open();
    } catch (reason) {
      throw errorText(reason);
    }
  }
}

function onePath(chosen: unknown): string | null {
  if (typeof chosen === "string") return chosen;
  if (Array.isArray(chosen) && typeof chosen[0] === "string") return chosen[0];
  return null;
}
