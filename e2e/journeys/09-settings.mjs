// Settings: both languages and the three themes, chosen in the dialog, applied at once and kept
// across a reload of the page.
import assert from "node:assert/strict";
import { Key } from "../lib/app.mjs";
import { Select } from "selenium-webdriver/lib/select.js";

const kOpenImage = { en: "Open Disk Image", tr: "Disk İmajı Aç" };

async function look(app) {
  return app.run(`return {theme: document.documentElement.dataset.theme, lang: document.documentElement.lang,
    background: getComputedStyle(document.body).backgroundColor,
    text: getComputedStyle(document.body).color,
    open: document.querySelector('.vd-titlebar .vd-btn.primary')?.textContent.trim()}`);
}

export default {
  name: "settings",
  async run(app, ctx) {
    await app.idle();
    assert.equal((await look(app)).open, kOpenImage.en, "English by default here");
    await app.click("button", "Settings");
    const dialog = await app.find("dialog[open]", null);
    const [language, theme] = await dialog.findElements({ css: "select" });
    const seen = new Map();
    for (const code of ["tr", "en"]) {
      await new Select(language).selectByValue(code);
      for (const id of ["deep-sea-dark", "deep-sea-light", "high-contrast"]) {
        await new Select(theme).selectByValue(id);
        const now = await look(app);
        assert.equal(now.theme, id);
        assert.equal(now.lang, code);
        assert.equal(now.open, kOpenImage[code]);
        seen.set(id, now.background + " " + now.text);
        await app.screenshot(ctx.shots, `settings.${code}.${id}`);
      }
    }
    assert.equal(new Set(seen.values()).size, 3, `three different looks: ${[...seen.values()]}`);

    // Escape closes the dialog; the last choice stays after a reload.
    await new Select(language).selectByValue("tr");
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await app.waitFor("return !document.querySelector('dialog[open]')", "the dialog closed by Escape");
    const stored = await app.run("return [localStorage.getItem('vandrel.theme'), localStorage.getItem('vandrel.language')]");
    assert.deepEqual(stored, ["high-contrast", "tr"], "the choices are stored");
    // The web view hands local storage to its storage process on its own schedule, so a reload at
    // once can outrun the write on a loaded machine. Nothing is written at start, so a reload that
    // came too early loses nothing: reload until the choices come back, within a limit.
    const deadline = Date.now() + 60_000;
    let after;
    for (;;) {
      await app.driver.navigate().refresh();
      await app.waitFor("return document.querySelector('#root')?.children.length > 0", "the page again");
      // The stored theme is on the document from the first draw on: no flash of the default one.
      after = await look(app);
      if ((after.theme === "high-contrast" && after.lang === "tr") || Date.now() > deadline) break;
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    assert.deepEqual([after.theme, after.lang, after.open], ["high-contrast", "tr", kOpenImage.tr]);
    await app.screenshot(ctx.shots, "welcome.after-reload");
  },
};
