import { describe, expect, it } from "vitest";
import { en } from "../src/i18n/en";
import { tr } from "../src/i18n/tr";
import { chooseLanguage, createTranslator, startI18n } from "../src/i18n/i18n";
import { startupLanguage } from "../src/i18n/languages";
import { shortcutLabel } from "../src/i18n/keys";
import type { KeyValueStorage } from "../src/settings/storage";
import { memoryStorage } from "./fakeShell";

const kPlaceholderWords = new Set([
  "changes", "column", "count", "dest", "device", "direction", "drives", "files", "name", "path", "scheme", "shown",
  "size", "total", "url", "volume", "volumes",
]);

function flatten(table: Record<string, Record<string, string>>): Map<string, string> {
  const out = new Map<string, string>();
  for (const [section, texts] of Object.entries(table))
    for (const [name, text] of Object.entries(texts)) out.set(`${section}.${name}`, text);
  return out;
}

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();
}

describe("text tables", () => {
  it("hold the same keys and placeholders in both languages, with known placeholder names", () => {
    const english = flatten(en);
    const turkish = flatten(tr);
    expect([...turkish.keys()].sort()).toEqual([...english.keys()].sort());
    for (const [key, text] of english) {
      const other = turkish.get(key)!;
      expect(other.trim(), key).not.toBe("");
      expect(placeholders(other), key).toEqual(placeholders(text));
      for (const word of placeholders(text)) expect(kPlaceholderWords.has(word), `${key}: ${word}`).toBe(true);
    }
  });

  it("fill placeholders by name, unescaped, in either language", () => {
    const translator = createTranslator("en");
    expect(translator.t("explorer.itemsCount", { count: 1 })).toBe("1 items");
    expect(translator.t("finder.deleteConfirmNative", { name: "<b>a&b</b>.txt" })).toBe(
      "Permanently delete '<b>a&b</b>.txt' from this APFS volume?",
    );
    void translator.changeLanguage("tr");
    expect(translator.t("explorer.sortedStatus", { column: "Ad", direction: "artan", count: 3 })).toBe(
      "Ad sütununa göre artan sıralandı, 3 satır",
    );
  });
});

describe("language choice", () => {
  it("starts from the stored choice, else from the preferred language", () => {
    const cases: Array<[Record<string, string>, string | undefined, "tr" | "en"]> = [
      [{}, "tr-TR", "tr"],
      [{}, "TR", "tr"],
      [{}, "en-US", "en"],
      [{}, "de-DE", "en"],
      [{}, undefined, "en"],
      [{ "vandrel.language": "en" }, "tr-TR", "en"],
      [{ "vandrel.language": "tr" }, "en-US", "tr"],
      [{ "vandrel.language": "fr" }, "tr-TR", "tr"],
    ];
    for (const [stored, preferred, expected] of cases)
      expect(startupLanguage(memoryStorage(stored), preferred), JSON.stringify([stored, preferred])).toBe(expected);
    const failing: KeyValueStorage = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("denied");
      },
    };
    expect(startupLanguage(failing, "tr")).toBe("tr");
  });

  it("marks the page with the language from the start and on every choice, and keeps the choice", () => {
    const root = document.createElement("html");
    root.lang = "tr";
    const storage = memoryStorage();
    const translator = startI18n(storage, "en-GB", root);
    expect(root.lang).toBe("en");
    expect(translator.t("actions.cancel")).toBe("Cancel");

    chooseLanguage(translator, "tr", storage, root);
    expect(root.lang).toBe("tr");
    expect(storage.data["vandrel.language"]).toBe("tr");
    expect(translator.t("actions.cancel")).toBe("İptal");
    expect(startI18n(storage, "en-GB", root).t("actions.cancel")).toBe("İptal");
  });

  it("writes shortcut hints with this platform's modifier names", () => {
    const cases: Array<[string, string]> = [
      ["⌘S", "Ctrl+S"],
      ["⌘[", "Ctrl+["],
      ["⇧⌘.", "Ctrl+Shift+."],
      ["⌘K", "Ctrl+K"],
      ["F2", "F2"],
    ];
    for (const [mac, here] of cases) expect(shortcutLabel(mac)).toBe(here);
  });
});
