// The back end's reply records as the page reads them (keys in the order the back end writes them).
// tests/replies.test.ts checks them against the command layer's golden replies.

export type FileKind = "directory" | "file" | "symlink" | "other";

export interface FileEntry {
  inode: number;
  privateId: number;
  name: string;
  path: string;
  kind: FileKind;
  sizeBytes: number;
  allocedBytes: number;
  mode: number;
  permissions: string;
  uid: number;
  gid: number;
  createdIso: string | null;
  modifiedIso: string | null;
  accessedIso: string | null;
  isCompressed: boolean;
  compressionLabel: string | null;
  symlinkTarget: string | null;
  xattrCount: number;
}

export interface XattrInfo {
  name: string;
  sizeBytes: number;
  inline: boolean;
  previewUtf8: string | null;
  previewHex: string;
}

export interface ExtentInfo {
  logicalOffset: number;
  lengthBytes: number;
  physBlock: number;
  cryptoId: number;
}

export interface FileStat {
  entry: FileEntry;
  nlinkOrChildren: number;
  bsdFlags: number;
  internalFlags: number;
  xattrs: XattrInfo[];
  extents: ExtentInfo[];
}

export interface PartitionEntry {
  index: number;
  name: string;
  typeGuid: string;
  typeLabel: string;
  uniqueGuid: string;
  startLba: number;
  endLba: number;
  offsetBytes: number;
  sizeBytes: number;
  isApfs: boolean;
}

export interface PartitionMap {
  scheme: "gpt" | "mbr" | "raw-apfs" | "unknown";
  sectorSize: number;
  diskGuid: string | null;
  totalSizeBytes: number;
  partitions: PartitionEntry[];
}

export interface VolumeSummary {
  index: number;
  oid: number;
  name: string;
  uuid: string;
  role: string;
  isEncrypted: boolean;
  isUnlocked: boolean;
  isCaseInsensitive: boolean;
  isSealed: boolean;
  usedBytes: number;
  quotaBytes: number;
  reserveBytes: number;
  numFiles: number;
  numDirectories: number;
  numSymlinks: number;
  numSnapshots: number;
  formattedBy: string;
  lastModIso: string | null;
}

export interface ContainerSummary {
  uuid: string;
  blockSize: number;
  blockCount: number;
  totalBytes: number;
  freeBytes: number | null;
  usedBytes: number | null;
  latestXid: number;
  checkpointCount: number;
  hasKeylocker: boolean;
  sourceKind: string;
  volumes: VolumeSummary[];
}

export interface CheckpointInfo {
  blockPaddr: number;
  xid: number;
  checksumValid: boolean;
  volumeCount: number;
  isLatest: boolean;
}

export interface OpenedSourceSummary {
  sourcePath: string;
  sourceKind: string;
  partitionMap: PartitionMap;
  selectedPartitionIndex: number;
  container: ContainerSummary;
  checkpoints: CheckpointInfo[];
  /** Present only when damaged newer checkpoints were passed over at the open. */
  checkpointFallback?: CheckpointFallback;
}

export interface CheckpointFallback {
  usedXid: number;
  usedBlockPaddr: number;
  reason: string;
  skipped: { blockPaddr: number; xid: number; reason: string }[];
}

export interface PhysicalPartitionInfo {
  identifier: string;
  devicePath: string;
  name: string;
  fsType: string;
  sizeBytes: number;
  mountPoint: string | null;
  isApfs: boolean;
  isEncrypted: boolean;
}

export interface PhysicalDiskInfo {
  identifier: string;
  devicePath: string;
  model: string;
  transport: string;
  sizeBytes: number;
  isInternal: boolean;
  isRemovable: boolean;
  isDiskImage: boolean;
  isSynthesized: boolean;
  hasApfs: boolean;
  primaryMountPoint: string | null;
  primaryVolumeName: string | null;
  partitions: PhysicalPartitionInfo[];
}

export interface DiskDiscoveryReport {
  os: string;
  elevatedHint: string | null;
  disks: PhysicalDiskInfo[];
}

export interface SnapshotInfo {
  name: string;
  xid: number;
  extentrefTreeOid: number;
  sblockOid: number;
  createTimeIso: string | null;
  changeTimeIso: string | null;
  dataless: boolean;
}

export interface SpaceEntry {
  path: string;
  name: string;
  sizeBytes: number;
  fileCount: number;
  percent: number | null;
}

export interface ExtensionStat {
  extension: string;
  count: number;
  totalBytes: number;
  percent: number | null;
}

export interface SpaceAnalysisReport {
  rootPath: string;
  totalBytes: number;
  totalFiles: number;
  totalDirs: number;
  topFolders: SpaceEntry[];
  topFiles: SpaceEntry[];
  byExtension: ExtensionStat[];
}

export interface IntegrityCheckItem {
  scope: string;
  status: "pass" | "warn" | "fail" | "locked";
  blocksChecked: number;
  blocksFailed: number;
  message: string;
}

export interface IntegrityReport {
  healthy: boolean;
  containerUuid: string;
  latestXid: number;
  totalBlocksChecked: number;
  totalBlocksFailed: number;
  checks: IntegrityCheckItem[];
}

export interface ExportReport {
  filesExported: number;
  dirsCreated: number;
  symlinksExported: number;
  bytesWritten: number;
  sha256: string | null;
  destination: string;
  warnings: string[];
}

export interface WebDavServerInfo {
  id: string;
  volumeIndex: number;
  volumeName: string;
  snapshotName: string | null;
  port: number;
  url: string;
  username: string;
  requireAuth: boolean;
  windowsCmd: string;
  linuxCmd: string;
  macosCmd: string;
}

export interface StartedWebDavPayload {
  info: WebDavServerInfo;
  token: string;
}

export interface OsMountResult {
  mounted: boolean;
  target: string;
  message: string;
}

export interface ImageCloneReport {
  sourcePath: string;
  destinationPath: string;
  bytesCopied: number;
  sha256: string | null;
}

export interface EnvironmentCapabilities {
  os: string;
  arch: string;
  webdavSupported: boolean;
  nativeMountTool: string | null;
  fuseAvailable: boolean;
  winfspAvailable: boolean;
  apfsFuseAvailable: boolean;
  mountGuidance: string;
  /** What attaching or ejecting needs and the machine lacks: "rclone", "FUSE", "udisksctl". */
  missingTools: string[];
}

export interface AppInfo {
  version: string;
  build: string;
  capabilities: EnvironmentCapabilities;
}

export interface OverlayChange {
  path: string;
  action: "mkdir" | "deleted" | "added" | "moved" | "renamed" | "modified";
  sizeBytes: number;
  renamedFrom: string | null;
}

export interface OverlaySummary {
  active: boolean;
  stagingDir: string;
  changeCount: number;
  changes: OverlayChange[];
}

export type WriteMode = "safe-overlay" | "native-rw";

export interface WriteActionResult {
  mode: WriteMode;
  affectedPath: string;
  count: number;
  overlay: OverlaySummary | null;
  /** Special entries (FIFOs, devices, sockets) left out of a staged folder copy; absent when none. */
  skippedCount?: number;
}

export interface FilePreviewPayload {
  path: string;
  totalSize: number;
  previewBytes: number;
  kind: "text" | "image" | "binary";
  mime: string;
  text: string | null;
  dataUrl: string | null;
  hexLines: string[];
}

export type TransferMode = "copy" | "move" | "duplicate";
