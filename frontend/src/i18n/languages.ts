import { readSetting, writeSetting, type KeyValueStorage } from "../settings/storage";

export type Language = "tr" | "en";

// In the order in which the settings dialog lists them.
export const kLanguages: ReadonlyArray<{ code: Language; label: string }> = [
  { code: "tr", label: "Türkçe" },
  { code: "en", label: "English" },
];

export const kLanguageKey = "vandrel.language";

export function isLanguage(value: unknown): value is Language {
  return value === "tr" || value === "en";
}

// A stored choice wins; otherwise the web view's preferred language decides.
export function startupLanguage(storage: KeyValueStorage | null, preferred: string | null | undefined): Language {
  const stored = readSetting(storage, kLanguageKey);
  if (isLanguage(stored)) return stored;
  return (preferred || "en").toLowerCase().startsWith("tr") ? "tr" : "en";
}

export function storeLanguage(storage: KeyValueStorage | null, language: Language): void {
  writeSetting(storage, kLanguageKey, language);
}
