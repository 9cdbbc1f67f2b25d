import { describe, expect, it, vi } from "vitest";
import { render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { AppShell as App } from "../src/frame/AppShell";
import { createTranslator } from "../src/i18n/i18n";

describe("the application frame", () => {
  it("renders the welcome frame in either language and applies the stored theme outside the shell", () => {
    for (const [language, title, button] of [
      ["en", "Open Any Apple APFS Disk on Linux, Windows & macOS", "Open Disk Image"],
      ["tr", "Her Apple APFS Diskini Linux, Windows ve macOS'ta Açın", "Disk İmajı Aç"],
    ] as const) {
      const { unmount } = render(
        <I18nextProvider i18n={createTranslator(language)}>
          <App />
        </I18nextProvider>,
      );
      expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(title);
      expect(screen.getAllByRole("button", { name: button }).length).toBeGreaterThan(0);
      unmount();
    }
    expect(document.documentElement.dataset.theme).toBe("deep-sea-dark");
  });

  it("sets inline styles only through the style object, which the shell's policy allows", () => {
    const setAttribute = vi.spyOn(Element.prototype, "setAttribute");
    const stylesBefore = document.querySelectorAll("style").length;
    const { container, unmount } = render(
      <I18nextProvider i18n={createTranslator("en")}>
        <App />
      </I18nextProvider>,
    );
    const styleWrites = setAttribute.mock.calls.filter(([name]) => name.toLowerCase() === "style");
    setAttribute.mockRestore();
    expect(styleWrites).toEqual([]);
    expect(document.querySelectorAll("style").length).toBe(stylesBefore);
    // The logo's gradient stops do carry styles: they were set, just not as attributes.
    expect(container.querySelector("stop")?.getAttribute("style")).toContain("--logo-stop-1");
    unmount();
  });
});
