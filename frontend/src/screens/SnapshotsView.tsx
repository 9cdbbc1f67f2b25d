export function SnapshotsView() {
  return null;
}
