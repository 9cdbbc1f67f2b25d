import type { FileEntry } from "../backend/types";
import { isHiddenName } from "../entries/nameRules";

export type SortColumn = "name" | "kind" | "size" | "modified";
export type SortDirection = "ascending" | "descending";

export interface Paging {
  key: string;
  limit: number;
}

export const kFirstPage = 250;
export const kScrollStep = 300;
export const kButtonStep = 500;
// Scrolling to within this distance of the listing's bottom draws the next part.
export const kScrollMargin = 360;

export const kEntryMenuBox = { width: 220, height: 310 };
export const kBackgroundMenuBox = { width: 210, height: 230 };

const kCollators = new Map<string, Intl.Collator>();
export function collatorFor(language: string): Intl.Collator {
  let collator = kCollators.get(language);
  if (!collator) {
    collator = new Intl.Collator(language, { numeric: true, sensitivity: "base" });
    kCollators.set(language, collator);
  }
  return collator;
}

function modifiedTime(entry: FileEntry): number {
  if (!entry.modifiedIso) return 0;
  const time = Date.parse(entry.modifiedIso);
  return Number.isNaN(time) ? 0 : time;
}

// The base list without hidden names (unless shown), in the chosen order. The sort is stable, so
// entries that compare equal keep the back end's order.
export function visibleEntries(
  base: readonly FileEntry[],
  showHidden: boolean,
  column: SortColumn,
  direction: SortDirection,
  collator: Intl.Collator,
): FileEntry[] {
  const list = showHidden ? [...base] : base.filter((entry) => !isHiddenName(entry.name));
  const d = direction === "ascending" ? 1 : -1;
  switch (column) {
    case "name":
      return list.sort((a, b) => {
        const folderA = a.kind === "directory" ? 0 : 1;
        const folderB = b.kind === "directory" ? 0 : 1;
        return folderA !== folderB ? folderA - folderB : d * collator.compare(a.name, b.name);
      });
    case "size":
      return list.sort((a, b) => d * (a.sizeBytes - b.sizeBytes));
    case "kind":
      return list.sort((a, b) => d * collator.compare(a.kind, b.kind));
    case "modified": {
      const times = new Map(list.map((entry) => [entry, modifiedTime(entry)]));
      return list.sort((a, b) => d * (times.get(a)! - times.get(b)!));
    }
  }
}

export function hiddenCount(base: readonly FileEntry[]): number {
  let count = 0;
  for (const entry of base) if (isHiddenName(entry.name)) count += 1;
  return count;
}

export function pageKey(volumeIndex: number, path: string, searching: boolean): string {
  return `${volumeIndex}:${path}:${searching ? "s" : "d"}`;
}

export function limitInForce(paging: Paging, key: string): number {
  return paging.key === key ? paging.limit : kFirstPage;
}

export function showMore(paging: Paging, key: string, visibleLength: number, step: number): Paging {
  return { key, limit: Math.min(visibleLength, limitInForce(paging, key) + step) };
}

// A menu box placed at the pointer, moved left or up so that it stays inside the window.
export function placeMenu(x: number, y: number, box: { width: number; height: number }) {
  return { x: Math.min(x, window.innerWidth - box.width), y: Math.min(y, window.innerHeight - box.height) };
}

// What the clipboard, duplicate and delete shortcuts act on.
export function targetPaths(selectedPaths: readonly string[], selectedEntry: FileEntry | null): string[] {
  if (selectedPaths.length > 0) return [...selectedPaths];
  return selectedEntry ? [selectedEntry.path] : [];
}
