import { ExplorerView } from "../src/explorer/ExplorerView";
import type { FileEntry, VolumeSummary } from "../src/backend/types";
import { entry, harness, openWith, volume, type Answer } from "./fakeShell";
import { renderWith } from "./render";

export const file = (path: string, more: Partial<FileEntry> = {}): FileEntry => ({ ...entry(path), ...more });
export const folder = (path: string): FileEntry => entry(path, "directory");

export interface Options {
  sourceKind?: string;
  volumes?: VolumeSummary[];
  snapshot?: string | null;
  table?: Record<string, Answer>;
  view?: "grid" | "list";
}

export async function drawExplorer(rootEntries: FileEntry[], options: Options = {}) {
  const h = harness({
    stat_apfs_entry: (args: Record<string, unknown>) => ({
      entry: rootEntries.find((item) => item.path === args.path) ?? entry(String(args.path)),
      nlinkOrChildren: 1, bsdFlags: 0, internalFlags: 0, xattrs: [], extents: [],
    }),
    preview_apfs_file: (args: Record<string, unknown>) => ({
      path: args.path, totalSize: 5, previewBytes: 5, kind: "text", mime: "text/plain", text: "hello", dataUrl: null, hexLines: ["68 65"],
    }),
    ...options.table,
  });
  await openWith(h, options.volumes ?? [volume(0, "Data")], rootEntries, options.sourceKind ?? "raw");
  h.store.setState({ activeSnapshot: options.snapshot ?? null, viewMode: options.view ?? "list" });
  const view = renderWith(h, <ExplorerView />);
  return { h, ...view };
}

