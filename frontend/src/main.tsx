import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import { AppShell } from "./frame/AppShell";
import { startI18n } from "./i18n/i18n";
import { browserStorage } from "./settings/storage";
import { storedTheme } from "./theme";
import "./styles/app.css";

// The stored theme is on the document before the first draw, so the window never shows the default
// theme first.
document.documentElement.dataset.theme = storedTheme(browserStorage());
const translator = startI18n();
const container = document.getElementById("root");
if (container) {
  createRoot(container).render(
    <StrictMode>
      <I18nextProvider i18n={translator}>
        <AppShell />
      </I18nextProvider>
    </StrictMode>,
  );
}
