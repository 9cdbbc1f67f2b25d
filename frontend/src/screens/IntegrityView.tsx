export function IntegrityView() {
  return null;
}
