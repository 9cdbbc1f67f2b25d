export function DisksView() {
  return null;
}
