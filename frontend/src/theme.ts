import { readSetting, writeSetting, type KeyValueStorage } from "./settings/storage";

export type ThemeId = "deep-sea-dark" | "deep-sea-light" | "high-contrast";
export const kThemes: readonly ThemeId[] = ["deep-sea-dark", "deep-sea-light", "high-contrast"];
export const kThemeKey = "vandrel.theme";

export function storedTheme(storage: KeyValueStorage | null): ThemeId {
  const value = readSetting(storage, kThemeKey);
  return kThemes.find((theme) => theme === value) ?? "deep-sea-dark";
}

export function applyTheme(theme: ThemeId, storage: KeyValueStorage | null, root: HTMLElement): void {
  root.dataset.theme = theme;
  writeSetting(storage, kThemeKey, theme);
}
