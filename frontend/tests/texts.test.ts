import { describe, expect, it } from "vitest";
import { en } from "../src/i18n/en";
import { tr } from "../src/i18n/tr";
import { chooseLanguage, createTranslator, startI18n } from "../src/i18n/i18n";
import { startupLanguage } from "../src/i18n/languages";
import { shortcutLabel } from "../src/i18n/keys";
import { kFixedTexts, shownText } from "../src/i18n/fixedTexts";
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

describe("fixed texts in the interface's language", () => {
  it("shows the back end's and the store's Turkish texts in English, values carried over, and leaves Turkish as made", () => {
    const cases: Array<[string, string]> = [
      ["Geçersiz dosya/klasör adı: 'a/b.txt'", "Invalid file or folder name: 'a/b.txt'"],
      ["'notes' adında bir öğe zaten var.", "An item named 'notes' already exists."],
      ["Klasör silinemedi: Permission denied", "Could not delete the folder: Permission denied"],
      ["3 öğe taşındı → /a → b/c", "3 item(s) moved → /a → b/c"],
      ["2 öğe taslaktan kaldırıldı", "2 item(s) removed from the overlay"],
      ["1 öğe diske eklendi (/Users/x (copy))", "1 item(s) added to the disk (/Users/x (copy))"],
      ["4 taslak değişiklik → /tmp/out konumuna uygulandı", "4 staged change(s) applied → /tmp/out"],
      ["Taslak (Overlay) değişiklikleri temizlendi", "Overlay changes discarded"],
      [
        "Bağlı APFS diskleri doğrudan açılır; bağlanmamış ham /dev/rdisk* okuma için yalnızca disk imajı (.img/.dmg/.sparsebundle) veya yönetici izni (sudo) gerekir.",
        "Mounted APFS disks open directly; reading an unmounted raw /dev/rdisk* needs only a disk image (.img/.dmg/.sparsebundle) or administrator rights (sudo).",
      ],
      // Not fixed texts: left as they are.
      ["Volume index 4 not found", "Volume index 4 not found"],
      ["Silindi", "Silindi"],
    ];
    for (const [turkish, english] of cases) {
      expect(shownText(turkish, "en"), turkish).toBe(english);
      expect(shownText(turkish, "tr"), turkish).toBe(turkish);
    }
  });

  it("gives every table entry the same number of values in both languages", () => {
    for (const text of kFixedTexts) expect(text.en.split("{}").length, text.tr).toBe(text.tr.split("{}").length);
  });

  it("reads a bad search pattern as a mistake in the search, not as damage, in either language", () => {
    const reply = "Invalid APFS structure: Invalid regex: regex parse error: unclosed group";
    expect(shownText(reply, "en")).toBe("The search pattern is not a valid regular expression: regex parse error: unclosed group");
    expect(shownText(reply, "tr")).toBe("Arama deseni geçerli bir düzenli ifade değil: regex parse error: unclosed group");
    expect(shownText(reply, "en")).not.toMatch(/APFS structure/);
  });
});
