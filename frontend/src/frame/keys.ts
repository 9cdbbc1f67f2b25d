// Cmd in the page's shortcuts is the Meta key or the Control key.
export function isCmd(event: { metaKey: boolean; ctrlKey: boolean }): boolean {
  return event.metaKey || event.ctrlKey;
}
