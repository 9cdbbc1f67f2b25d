import { BackendApi } from "../src/backend/api";
import type { ShellBridge, ShellEvent } from "../src/backend/shell";
import type {
  ContainerSummary,
  FileEntry,
  OpenedSourceSummary,
  OverlaySummary,
  VolumeSummary,
  WriteActionResult,
} from "../src/backend/types";
import { createAppStore, type AppStore } from "../src/store/appStore";
import type { KeyValueStorage } from "../src/settings/storage";

// An answer is a value, or a function of the call's arguments that returns a value or a promise,
// or throws the error text.
export type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export interface Call {
  command: string;
  args: Record<string, unknown>; // as sent, copied at the moment of the call
  sent: Record<string, unknown>; // the very object the client handed over
}

export function fakeShell(table: Record<string, Answer> = {}) {
  const calls: Call[] = [];
  const answer = async (command: string, args: Record<string, unknown>) => {
    calls.push({ command, args: JSON.parse(JSON.stringify(args)), sent: args });
    if (!(command in table)) throw `Command ${command} not found`;
    const entry = table[command];
    return typeof entry === "function" ? (entry as (a: Record<string, unknown>) => unknown)(args) : entry;
  };
  const listeners = new Map<ShellEvent, Set<(payload: unknown) => void>>();
  const bridge: ShellBridge = {
    invoke: answer,
    openDialog: (options) => answer("shell:open_dialog", { ...options }),
    saveDialog: (options) => answer("shell:save_dialog", { ...options }),
    listen: (event, handler) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    },
  };
  // Delivers a window event of the shell to the page.
  const emit = (event: ShellEvent, payload: unknown = null) => listeners.get(event)?.forEach((handler) => handler(payload));
  const listening = (event: ShellEvent) => listeners.get(event)?.size ?? 0;
  const commands = () => calls.map((call) => call.command);
  const argsOf = (command: string) => calls.filter((call) => call.command === command).map((call) => call.args);
  return { bridge, table, calls, commands, argsOf, emit, listening, api: new BackendApi(bridge) };
}

export function memoryStorage(initial: Record<string, string> = {}): KeyValueStorage & { data: Record<string, string> } {
  const data = { ...initial };
  return {
    data,
    getItem: (key) => (key in data ? data[key] : null),
    setItem: (key, value) => {
      data[key] = value;
    },
  };
}

export interface Harness {
  store: AppStore;
  shell: ReturnType<typeof fakeShell>;
  storage: ReturnType<typeof memoryStorage>;
  root: HTMLElement;
  timers: Array<{ callback: () => void; ms: number }>;
}

export function harness(table: Record<string, Answer> = {}, stored: Record<string, string> = {}, inShell = true): Harness {
  const shell = fakeShell(table);
  const storage = memoryStorage(stored);
  const root = document.createElement("html");
  const timers: Harness["timers"] = [];
  const store = createAppStore({
    api: inShell ? shell.api : null,
    storage,
    root,
    setTimer: (callback, ms) => timers.push({ callback, ms }),
  });
  return { store, shell, storage, root, timers };
}

// A promise the test settles by hand, to deliver replies in a chosen order.
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function volume(index: number, name: string, more: Partial<VolumeSummary> = {}): VolumeSummary {
  return {
    index, oid: 1026 + index, name, uuid: `UUID-${index}`, role: "Data", isEncrypted: false, isUnlocked: false,
    isCaseInsensitive: false, isSealed: false, usedBytes: 1000, quotaBytes: 0, reserveBytes: 0, numFiles: 3,
    numDirectories: 2, numSymlinks: 0, numSnapshots: 0, formattedBy: "apfs", lastModIso: null, ...more,
  };
}

export function container(volumes: VolumeSummary[]): ContainerSummary {
  return {
    uuid: "C0FFEE00-0000-4000-8000-000000000001", blockSize: 4096, blockCount: 1000, totalBytes: 4096000,
    freeBytes: 2048000, usedBytes: 2048000, latestXid: 42, checkpointCount: 2, hasKeylocker: false,
    sourceKind: "raw", volumes,
  };
}

export function opened(path: string, volumes: VolumeSummary[], sourceKind = "raw"): OpenedSourceSummary {
  return {
    sourcePath: path, sourceKind,
    partitionMap: { scheme: "gpt", sectorSize: 512, diskGuid: null, totalSizeBytes: 4096000, partitions: [] },
    selectedPartitionIndex: 1, container: container(volumes), checkpoints: [],
  };
}

export function entry(path: string, kind: FileEntry["kind"] = "file"): FileEntry {
  const name = path.split("/").pop() || "/";
  return {
    inode: 100, privateId: 100, name, path, kind, sizeBytes: 10, allocedBytes: 4096, mode: 0o100644,
    permissions: "-rw-r--r--", uid: 501, gid: 20, createdIso: null, modifiedIso: null, accessedIso: null,
    isCompressed: false, compressionLabel: null, symlinkTarget: null, xattrCount: 0,
  };
}

export function overlay(changeCount: number): OverlaySummary {
  return {
    active: changeCount > 0, stagingDir: "/tmp/vandrel-overlay/1", changeCount,
    changes: Array.from({ length: changeCount }, (_, i) => ({ path: `/new${i}`, action: "added" as const, sizeBytes: 1, renamedFrom: null })),
  };
}

export function written(mode: WriteActionResult["mode"], affectedPath: string, count = 1, staged = 1): WriteActionResult {
  return { mode, affectedPath, count, overlay: mode === "native-rw" ? null : overlay(staged) };
}

// Opens a source with the given volumes through the store, listing "/" with rootEntries.
export async function openWith(h: Harness, volumes: VolumeSummary[], rootEntries: FileEntry[] = [], sourceKind = "raw") {
  h.shell.table.open_apfs_source = opened("/images/disk.dmg", volumes, sourceKind);
  h.shell.table.list_apfs_dir = (args: Record<string, unknown>) => (args.path === "/" ? rootEntries : []);
  h.shell.table.list_apfs_snapshots = [];
  await h.store.getState().openSourcePath("/images/disk.dmg");
  h.shell.calls.length = 0;
  h.store.setState({ toasts: [] });
}

export const toastTexts = (h: Harness) => h.store.getState().toasts.map((toast) => [toast.kind, toast.text]);
