import { readSetting, writeSetting, type KeyValueStorage } from "../settings/storage";
import type { RecentSource } from "./state";

export const kShowHiddenKey = "vandrel.showHidden";
export const kRecentSourcesKey = "vandrel.recentSources";
export const kMaxRecentSources = 6;

export function readShowHidden(storage: KeyValueStorage | null): boolean {
  return readSetting(storage, kShowHiddenKey) === "1";
}

export function writeShowHidden(storage: KeyValueStorage | null, flag: boolean): void {
  writeSetting(storage, kShowHiddenKey, flag ? "1" : "0");
}

// A damaged value reads as an empty list; records of the wrong shape are dropped one by one.
export function readRecentSources(storage: KeyValueStorage | null): RecentSource[] {
  const raw = readSetting(storage, kRecentSourcesKey);
  if (!raw) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed
    .filter(
      (item): item is RecentSource =>
        typeof item === "object" &&
        item !== null &&
        typeof item.path === "string" &&
        typeof item.label === "string" &&
        typeof item.sourceKind === "string",
    )
    .map(({ path, label, sourceKind }) => ({ path, label, sourceKind }))
    .slice(0, kMaxRecentSources);
}

export function writeRecentSources(storage: KeyValueStorage | null, list: RecentSource[]): void {
  writeSetting(storage, kRecentSourcesKey, JSON.stringify(list.slice(0, kMaxRecentSources)));
}

// The label of a newly opened source: its first volume's name, else the last part of its path,
// else (a path ending in "/") the whole path.
export function recentLabel(path: string, firstVolumeName: string | undefined): string {
  if (firstVolumeName) return firstVolumeName;
  const last = path.split("/").pop() ?? "";
  return last || path;
}

export function withRecent(list: RecentSource[], record: RecentSource): RecentSource[] {
  return [record, ...list.filter((item) => item.path !== record.path)].slice(0, kMaxRecentSources);
}
