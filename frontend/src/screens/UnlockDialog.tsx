export function UnlockDialog() {
  return null;
}
