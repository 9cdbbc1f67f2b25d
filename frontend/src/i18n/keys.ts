// Shortcut hints are written with this platform's modifier names: Ctrl where a Mac shows ⌘.
const kModifiers: ReadonlyArray<[string, string]> = [
  ["⌃", "Ctrl"],
  ["⌥", "Alt"],
  ["⇧", "Shift"],
  ["⌘", "Ctrl"],
];

// "⇧⌘." becomes "Ctrl+Shift+.", "⌘S" becomes "Ctrl+S".
export function shortcutLabel(keys: string): string {
  const names: string[] = [];
  let rest = keys;
  for (;;) {
    const found = kModifiers.find(([symbol]) => rest.startsWith(symbol));
    if (!found) break;
    names.push(found[1]);
    rest = rest.slice(found[0].length);
  }
  const ordered = [...new Set(names)].sort((a, b) => kModifierOrder.indexOf(a) - kModifierOrder.indexOf(b));
  return [...ordered, rest].join("+");
}

const kModifierOrder = ["Ctrl", "Alt", "Shift"];
