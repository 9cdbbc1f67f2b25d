import i18next, { type i18n as I18n } from "i18next";
import { initReactI18next } from "react-i18next";
import { en } from "./en";
import { tr } from "./tr";
import { startupLanguage, storeLanguage, type Language } from "./languages";
import { browserStorage, type KeyValueStorage } from "../settings/storage";

export const kTextTables = { en, tr } as const;

// The translator knows the table's keys, so a key that is not in it fails the type check.
declare module "i18next" {
  interface CustomTypeOptions {
    defaultNS: "translation";
    resources: { translation: typeof en };
  }
}

// Builds a translator over both tables. Values are put into texts unchanged: the page renders
// texts as text, never as markup, so escaping here would show entities to the user.
export function createTranslator(language: Language): I18n {
  const instance = i18next.createInstance();
  void instance.use(initReactI18next).init({
    resources: { en: { translation: en }, tr: { translation: tr } },
    lng: language,
    fallbackLng: "en",
    interpolation: { escapeValue: false },
    initAsync: false,
    returnNull: false,
  });
  return instance;
}

// Sets up the page's language once, before the first render, and marks the document with it so
// that language-sensitive styling (upper case of Turkish or English text) is right from the start.
export function startI18n(
  storage: KeyValueStorage | null = browserStorage(),
  preferred: string | undefined = typeof navigator !== "undefined" ? navigator.language : undefined,
  root: HTMLElement = document.documentElement,
): I18n {
  const language = startupLanguage(storage, preferred);
  root.lang = language;
  return createTranslator(language);
}

export function chooseLanguage(
  translator: I18n,
  language: Language,
  storage: KeyValueStorage | null = browserStorage(),
  root: HTMLElement = document.documentElement,
): void {
  void translator.changeLanguage(language);
  storeLanguage(storage, language);
  root.lang = language;
}

export function currentLanguage(translator: I18n): Language {
  return translator.language === "tr" ? "tr" : "en";
}
