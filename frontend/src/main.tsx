import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import { AppShell } from "./frame/AppShell";
import { startI18n } from "./i18n/i18n";
import "./styles/app.css";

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
