import type { ReactElement } from "react";
import { render } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { I18nextProvider } from "react-i18next";
import { createTranslator } from "../src/i18n/i18n";
import type { Language } from "../src/i18n/languages";
import { AppProvider } from "../src/store";
import type { Harness } from "./fakeShell";

// Draws a part of the page against a test store and its fake shell, in one language.
export function renderWith(h: Harness, ui: ReactElement, language: Language = "en") {
  const translator = createTranslator(language);
  // No pause between simulated key presses: the screens do not depend on typing speed.
  const user = userEvent.setup({ delay: null });
  const view = render(
    <I18nextProvider i18n={translator}>
      <AppProvider value={{ store: h.store, shell: h.shell.bridge }}>{ui}</AppProvider>
    </I18nextProvider>,
  );
  return { ...view, user, translator };
}
