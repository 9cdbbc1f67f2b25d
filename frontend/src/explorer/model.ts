import type { FileEntry } from "../backend/types";
import { isHiddenName } from "../entries/nameRules";
import { nameCompareFor } from "./nameCompare";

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

// Orders by name are costly over a big folder, so each listing's order by name is worked out once
// per collator and kept while the listing lives; the other direction and the other columns come
// from it or from cheap number comparisons.
interface NameOrders {
  ascending: FileEntry[];
  descending: FileEntry[] | null;
}
const kNameOrders = new WeakMap<readonly FileEntry[], Map<Intl.Collator, NameOrders>>();

// The value kept under `key`, made and kept on first use.
function keptOr<K, V>(kept: { get(key: K): V | undefined; set(key: K, value: V): unknown }, key: K, make: () => V): V {
  let value = kept.get(key);
  if (value === undefined) {
    value = make();
    kept.set(key, value);
  }
  return value;
}

// What is kept for one listing and one collator, made on first use.
function keptFor<V>(
  kept: WeakMap<readonly FileEntry[], Map<Intl.Collator, V>>,
  base: readonly FileEntry[],
  collator: Intl.Collator,
  make: () => V,
): V {
  return keptOr(keptOr(kept, base, () => new Map()), collator, make);
}

function isFolder(entry: FileEntry): boolean {
  return entry.kind === "directory";
}

// A stable merge sort that starts from the runs already in order: the back end lists folders first
// and then by name, so a listing is mostly in order already and costs few comparisons.
export function naturalMergeSort<T>(items: readonly T[], compare: (a: T, b: T) => number): T[] {
  const count = items.length;
  let from = [...items];
  if (count < 2) return from;
  let runs = [0];
  for (let index = 1; index < count; index += 1) if (compare(items[index - 1], items[index]) > 0) runs.push(index);
  runs.push(count);
  let to = new Array<T>(count);
  while (runs.length > 2) {
    const merged = [0];
    for (let run = 0; run + 1 < runs.length; run += 2) {
      const low = runs[run];
      const middle = runs[run + 1];
      const high = run + 2 < runs.length ? runs[run + 2] : middle;
      let left = low;
      let right = middle;
      let out = low;
      // Equal entries take the left one first, which keeps the sort stable.
      while (left < middle && right < high) to[out++] = compare(from[right], from[left]) < 0 ? from[right++] : from[left++];
      while (left < middle) to[out++] = from[left++];
      while (right < high) to[out++] = from[right++];
      merged.push(high);
    }
    [from, to] = [to, from];
    runs = merged;
  }
  return from;
}

// Folders first, then by name; entries that compare equal keep the back end's order.
function byName(base: readonly FileEntry[], collator: Intl.Collator): NameOrders {
  return keptFor(kNameOrders, base, collator, () => {
    const compare = nameCompareFor(collator);
    const ascending = naturalMergeSort(base, (a, b) => {
      const folderA = isFolder(a) ? 0 : 1;
      const folderB = isFolder(b) ? 0 : 1;
      return folderA !== folderB ? folderA - folderB : compare(a.name, b.name);
    });
    return { ascending, descending: null };
  });
}

// The reverse of an ascending run of one group, where runs of equal names keep their order.
function reversedKeepingTies(list: readonly FileEntry[], collator: Intl.Collator, out: FileEntry[]) {
  const compare = nameCompareFor(collator);
  let end = list.length;
  while (end > 0) {
    let start = end - 1;
    while (start > 0 && compare(list[start - 1].name, list[start].name) === 0) start -= 1;
    for (let index = start; index < end; index += 1) out.push(list[index]);
    end = start;
  }
}

function nameOrder(base: readonly FileEntry[], collator: Intl.Collator, direction: SortDirection): FileEntry[] {
  const orders = byName(base, collator);
  if (direction === "ascending") return orders.ascending;
  if (!orders.descending) {
    const { ascending } = orders;
    let firstFile = ascending.findIndex((entry) => !isFolder(entry));
    if (firstFile < 0) firstFile = ascending.length;
    const descending: FileEntry[] = [];
    reversedKeepingTies(ascending.slice(0, firstFile), collator, descending);
    reversedKeepingTies(ascending.slice(firstFile), collator, descending);
    orders.descending = descending;
  }
  return orders.descending;
}

// A number per entry, sorted by as numbers; equal numbers keep the back end's order.
function byNumber(list: readonly FileEntry[], value: (entry: FileEntry) => number, d: number): FileEntry[] {
  const keyed = list.map((entry, index) => ({ entry, key: value(entry), index }));
  keyed.sort((a, b) => d * (a.key - b.key) || a.index - b.index);
  return keyed.map((item) => item.entry);
}

// The orders by size, kind and date of each listing, kept while it lives, so that going back to an
// order already shown costs nothing.
const kNumberOrders = new WeakMap<readonly FileEntry[], Map<string, FileEntry[]>>();

function numberOrder(base: readonly FileEntry[], key: string, compute: () => FileEntry[]): FileEntry[] {
  return keptOr(keptOr(kNumberOrders, base, () => new Map()), key, compute);
}

// The count of hidden names of each listing, kept while it lives; a visible list that leaves them
// out counts them on the way.
const kHiddenCounts = new WeakMap<readonly FileEntry[], number>();

// The base list in the chosen order, hidden names left out unless shown. The order is stable, so
// entries that compare equal keep the back end's order.
function computeVisible(
  base: readonly FileEntry[],
  showHidden: boolean,
  column: SortColumn,
  direction: SortDirection,
  collator: Intl.Collator,
): FileEntry[] {
  // Every order holds all of the base list, so what the filter leaves out is the count of hidden
  // names, kept for `hiddenCount`; with none left out, the order itself is the visible list.
  const keep = (list: FileEntry[]) => {
    if (showHidden) return list;
    const kept = list.filter((entry) => !isHiddenName(entry.name));
    kHiddenCounts.set(base, list.length - kept.length);
    return kept.length === list.length ? list : kept;
  };
  const d = direction === "ascending" ? 1 : -1;
  switch (column) {
    case "name":
      return keep(nameOrder(base, collator, direction));
    case "size":
      return keep(numberOrder(base, `size:${direction}`, () => byNumber(base, (entry) => entry.sizeBytes, d)));
    case "kind": {
      // The few kinds are ranked once, so the entries compare by rank.
      const locale = collator.resolvedOptions().locale;
      return keep(
        numberOrder(base, `kind:${direction}:${locale}`, () => {
          const kinds = [...new Set(base.map((entry) => entry.kind))].sort(collator.compare);
          const rank = new Map(kinds.map((kind, index) => [kind, index]));
          return byNumber(base, (entry) => rank.get(entry.kind)!, d);
        }),
      );
    }
    case "modified":
      return keep(numberOrder(base, `modified:${direction}`, () => byNumber(base, modifiedTime, d)));
  }
}

// The visible lists of each listing, kept while it lives: a header clicked again, or an order
// already made ahead of the click (below), costs no sorting.
const kVisibleLists = new WeakMap<readonly FileEntry[], Map<Intl.Collator, Map<string, FileEntry[]>>>();

function visibleListsOf(base: readonly FileEntry[], collator: Intl.Collator): Map<string, FileEntry[]> {
  return keptFor(kVisibleLists, base, collator, () => new Map());
}

// The visible list: the base list without hidden names (unless shown), in the chosen order. The
// list returned is shared between callers and must not be changed.
export function visibleEntries(
  base: readonly FileEntry[],
  showHidden: boolean,
  column: SortColumn,
  direction: SortDirection,
  collator: Intl.Collator,
): FileEntry[] {
  const key = `${column}:${direction}:${showHidden ? "all" : "shown"}`;
  const make = () => computeVisible(base, showHidden, column, direction, collator);
  return keptOr(visibleListsOf(base, collator), key, make);
}

// Below this many entries every order is quick enough to make on the click.
export const kOrdersAheadFrom = 5000;
const kColumnsAhead: readonly SortColumn[] = ["name", "size", "modified", "kind"];

// One step per order of the listing not made yet, each making that order, so that a big folder's
// orders can be made while the page is idle and a click on a header finds its order ready.
export function ordersAhead(base: readonly FileEntry[], showHidden: boolean, collator: Intl.Collator): Array<() => void> {
  if (base.length < kOrdersAheadFrom) return [];
  const lists = visibleListsOf(base, collator);
  const steps: Array<() => void> = [];
  for (const column of kColumnsAhead)
    for (const direction of ["ascending", "descending"] as const)
      if (!lists.has(`${column}:${direction}:${showHidden ? "all" : "shown"}`))
        steps.push(() => void visibleEntries(base, showHidden, column, direction, collator));
  return steps;
}

export function hiddenCount(base: readonly FileEntry[]): number {
  return keptOr(kHiddenCounts, base, () => {
    let count = 0;
    for (const entry of base) if (isHiddenName(entry.name)) count += 1;
    return count;
  });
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
