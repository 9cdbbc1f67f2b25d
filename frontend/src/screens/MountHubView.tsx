export function MountHubView() {
  return null;
}
