import type { AppState } from "../store/state";

const kImagePattern = /\.(dmg|img|raw|dd|bin|sparsebundle|sparseimage)$/i;

export function looksLikeImage(path: string): boolean {
  return kImagePattern.test(path);
}

// Host paths dropped on the window: without a source the first one is opened, whatever it is; one
// disk image replaces the open source; anything else is imported into the folder shown, except
// while a snapshot (which cannot change) is browsed.
export function applyDrop(state: AppState, paths: string[]): void {
  if (paths.length === 0) return;
  const first = paths[0];
  if (!state.source) {
    void state.openSourcePath(first);
    return;
  }
  if (paths.length === 1 && looksLikeImage(first)) {
    void state.openSourcePath(first);
    return;
  }
  if (state.activeSnapshot !== null) return;
  void state.importHostPaths(paths);
}

// The shell's drop event carries {paths}; anything else counts as no paths.
export function droppedPaths(payload: unknown): string[] {
  const paths = (payload as { paths?: unknown } | null)?.paths;
  return Array.isArray(paths) ? paths.filter((item): item is string => typeof item === "string") : [];
}
