export function StorageMapView() {
  return null;
}
