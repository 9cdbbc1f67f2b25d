import { useTranslation } from "react-i18next";
import { ModalDialog } from "../frame/ModalDialog";
import { Logo } from "../glyphs/Logo";
import type { TextKey } from "../i18n/en";
import { chooseLanguage, currentLanguage } from "../i18n/i18n";
import { isLanguage, kLanguages } from "../i18n/languages";
import { useAppStore, useStoreApi } from "../store";
import { kThemes, type ThemeId } from "../theme";

const kThemeKeys: Record<ThemeId, TextKey> = {
  "deep-sea-dark": "settings.themeDark",
  "deep-sea-light": "settings.themeLight",
  "high-contrast": "settings.themeContrast",
};

// Examples of the separate command-line companion; shown as text only.
const kCliExamples = [
  "vandrel disks",
  "vandrel inspect disk.dmg",
  "vandrel ls disk.dmg / --passphrase-stdin",
  "vandrel extract disk.dmg /Docs ./out --verify-sha256",
  "vandrel serve disk.dmg --port 18443",
  "vandrel verify disk.dmg",
];

export function SettingsDialog() {
  const { t, i18n } = useTranslation();
  const store = useStoreApi();
  const open = useAppStore((s) => s.settingsOpen);
  const theme = useAppStore((s) => s.theme);
  const appInfo = useAppStore((s) => s.appInfo);
  const close = () => store.getState().setSettingsOpen(false);
  return (
    <ModalDialog
      open={open}
      title={t("settings.title")}
      onClose={close}
      footer={
        <button type="button" className="vd-btn primary" onClick={close}>
          {t("actions.close")}
        </button>
      }
    >
      <label className="vd-stack">
        <span className="vd-section-label">{t("settings.language")}</span>
        <select
          className="vd-input vd-field"
          data-autofocus
          value={currentLanguage(i18n)}
          onChange={(event) => {
            if (isLanguage(event.target.value)) chooseLanguage(i18n, event.target.value);
          }}
        >
          {kLanguages.map((language) => (
            <option key={language.code} value={language.code}>
              {language.label}
            </option>
          ))}
        </select>
      </label>
      <label className="vd-stack">
        <span className="vd-section-label">{t("settings.theme")}</span>
        <select
          className="vd-input vd-field"
          value={theme}
          onChange={(event) => {
            const chosen = kThemes.find((id) => id === event.target.value);
            if (chosen) store.getState().setTheme(chosen);
          }}
        >
          {kThemes.map((id) => (
            <option key={id} value={id}>
              {t(kThemeKeys[id])}
            </option>
          ))}
        </select>
      </label>
      <div className="vd-stack">
        <span className="vd-section-label">{t("settings.cliTitle")}</span>
        <pre className="vd-code-box" style={{ maxHeight: 150 }}>
          {kCliExamples.join("\n")}
        </pre>
      </div>
      {appInfo && (
        <div className="vd-row vd-spread">
          <span className="vd-row">
            <Logo size={18} />
            {`${t("settings.version")}: v${appInfo.version} (build ${appInfo.build})`}
          </span>
          <span className="vd-muted">{`${appInfo.capabilities.os} / ${appInfo.capabilities.arch}`}</span>
        </div>
      )}
    </ModalDialog>
  );
}
