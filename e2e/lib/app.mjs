// One window of the test build, driven through WebKitWebDriver with selenium-webdriver: started
// fresh for each journey (its own dialog answers and its own settings folders), and the helpers a
// journey uses to act on the page the way a person does.
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { Builder, By, Key, until } from "selenium-webdriver";
import { Select } from "selenium-webdriver/lib/select.js";

export { By, Key };

export const kThemes = ["deep-sea-dark", "deep-sea-light", "high-contrast"];
export const kLanguages = ["en", "tr"];
export const kWindow = { width: 1340, height: 860 };
export const kNarrow = { width: 760, height: 760 };

// A journey that cannot run here says why and is counted as skipped.
export class Skip extends Error {}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForDriver(port, limitMs) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    try {
      const reply = await fetch(`http://127.0.0.1:${port}/status`);
      if (reply.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error("WebKitWebDriver did not answer");
}

// Starts WebKitWebDriver (which hands its environment to the window it starts) and a session on
// the test build. `answers` are the open and save dialogs' answers, in the order they are asked.
export async function startApp({ binary, driverExe, home, answers = [], log }) {
  mkdirSync(home, { recursive: true });
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_RUNTIME_DIR: path.join(home, "runtime"),
    LANG: "en_US.UTF-8",
    LANGUAGE: "en",
    VANDREL_TEST_DIALOG_ANSWERS: JSON.stringify(answers),
  };
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  const port = await freePort();
  const server = spawn(driverExe, [`--port=${port}`], { env, stdio: ["ignore", log, log] });
  await waitForDriver(port, 120000);
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({
      browserName: "Vandrel",
      "webkitgtk:browserOptions": { binary, args: ["--automation"] },
    })
    .build();
  // Limits only end a hung run; they are sized for a loaded two-core machine.
  await driver.manage().setTimeouts({ script: 120000 });
  const app = new App(driver, server);
  await app.waitFor("return document.querySelector('#root')?.children.length > 0", "the page rendered");
  return app;
}

export class App {
  constructor(driver, server) {
    this.driver = driver;
    this.server = server;
    this.shots = [];
  }

  async stop() {
    try {
      await this.driver.quit();
    } catch {
      // the window may already be gone
    }
    this.server.kill("SIGTERM");
    await new Promise((resolve) => (this.server.exitCode !== null ? resolve() : this.server.once("exit", resolve)));
  }

  run(script, ...args) {
    return this.driver.executeScript(script, ...args);
  }

  // Waits for a condition of the page (a script returning a truthy value, or a function of the
  // app); the limit only ends a hung run.
  async waitFor(condition, what, limitMs = 120000) {
    const end = Date.now() + limitMs;
    let last;
    for (;;) {
      last = typeof condition === "string" ? await this.run(condition) : await condition(this);
      if (last) return last;
      if (Date.now() > end) throw new Error(`never happened: ${what}`);
      await new Promise((resolve) => setTimeout(resolve, 60));
    }
  }

  // Policy violations, console errors, uncaught errors and unhandled rejections seen so far.
  async pageProblems() {
    return this.run("return [...(window.__vandrelPolicyViolations || []).map((v) => 'policy: ' + v), ...(window.__vandrelPageErrors || [])]");
  }

  // The visible element with `text` (exactly, after trimming) among `selector`.
  async find(selector, text, limitMs = 60000) {
    const element = await this.waitFor(
      () =>
        this.run(
          `const [selector, text] = arguments;
           return [...document.querySelectorAll(selector)].find((e) => e.getClientRects().length > 0 &&
             (text === null || e.textContent.trim() === text || e.getAttribute('aria-label') === text)) || null;`,
          selector,
          text,
        ),
      `${selector} "${text}"`,
      limitMs,
    );
    return element;
  }

  async click(selector, text = null) {
    const element = await this.find(selector, text);
    await this.driver.wait(until.elementIsEnabled(element), 15000, `${selector} "${text}" enabled`);
    await element.click();
    return element;
  }

  button(text) {
    return this.click("button", text);
  }

  async type(selector, text, { clear = true, label = null } = {}) {
    const element = await this.find(selector, label);
    if (clear) await this.clearField(element);
    if (text !== "") await element.sendKeys(text);
    return element;
  }

  // Empties a field as a person does (select all, delete), so the page hears the change.
  async clearField(element) {
    await element.click();
    await this.chord("a");
    await this.driver.actions().sendKeys(Key.BACK_SPACE).perform();
  }

  // Control and a key, pressed and released.
  async chord(key) {
    await this.driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
  }

  async select(selector, value, label = null) {
    const element = await this.find(selector, label);
    await new Select(element).selectByValue(value);
  }

  // The texts of the notices shown now.
  toasts() {
    return this.run("return [...document.querySelectorAll('.vd-toast')].map((e) => e.textContent)");
  }

  // Waits for a notice whose text matches, and returns it.
  async toast(pattern, what = String(pattern)) {
    return this.waitFor(async () => (await this.toasts()).find((text) => pattern.test(text)) ?? null, `a notice ${what}`);
  }

  // Waits for an error notice and returns its text.
  async errorToast(what) {
    return this.waitFor(() => this.run("return document.querySelector('.vd-toast.error')?.textContent ?? null"), `an error notice ${what}`);
  }

  async dismissToasts() {
    await this.run("document.querySelectorAll('.vd-toast').forEach((e) => e.click())");
  }

  // Waits until nothing loads: no progress line and no loading text.
  async idle(limitMs = 240000) {
    await this.waitFor(
      "return !document.querySelector('.vd-top-progress') && !document.querySelector('.vd-loading-state .vd-spin')",
      "the page to be idle",
      limitMs,
    );
  }

  // The names (or, while searching, the paths) of the listing's entries as drawn.
  listing() {
    return this.run(
      "return [...document.querySelectorAll('[data-path]')].map((e) => e.querySelector('.vd-file-name, .vd-grid-label')?.textContent ?? '')",
    );
  }

  statusText() {
    return this.run("return document.querySelector('.vd-statusbar span')?.textContent ?? ''");
  }

  async openSection(label) {
    await this.click(".vd-nav-btn", label);
  }

  async listView() {
    await this.click(".vd-seg-btn", "Details List");
  }

  // The name of an entry as drawn in the listing (clicks on it reach the entry's row or tile).
  async entry(name) {
    return this.waitFor(
      () =>
        this.run(
          `return [...document.querySelectorAll('[data-path] .vd-file-name, [data-path] .vd-grid-label')]
             .find((e) => e.textContent === arguments[0])?.closest('.vd-grid-tile, td') || null`,
          name,
        ),
      `the entry ${name}`,
    );
  }

  async selectEntry(name) {
    const row = await this.entry(name);
    await row.click();
    await this.idle();
  }

  async openEntry(name, limitMs = 240000) {
    const row = await this.entry(name);
    await this.driver.actions().doubleClick(row).perform();
    await this.idle(limitMs);
  }

  // Theme and language, chosen in the settings dialog as a person does (Ctrl+, opens it).
  async setLook(theme, language) {
    await this.chord(",");
    const kSettings = "return [...document.querySelectorAll('dialog[open]')].find((d) => d.querySelector('select')) || null";
    const dialog = await this.waitFor(kSettings, "the settings dialog");
    const selects = await dialog.findElements(By.css("select"));
    await new Select(selects[0]).selectByValue(language);
    await new Select(selects[1]).selectByValue(theme);
    const close = await dialog.findElements(By.css(".vd-btn.primary"));
    await close[close.length - 1].click();
    await this.waitFor(
      () =>
        this.run(
          `return document.documentElement.dataset.theme === arguments[0] && document.documentElement.lang === arguments[1] &&
             ![...document.querySelectorAll('dialog[open]')].some((d) => d.querySelector('select'))`,
          theme,
          language,
        ),
      `theme ${theme} and language ${language}`,
    );
  }

  async resize({ width, height }) {
    await this.driver.manage().window().setRect({ width, height });
    await new Promise((resolve) => setTimeout(resolve, 300));
  }

  async screenshot(folder, name) {
    // Two frames and a moment, so that what changed last is painted. The driver now and then fails to
    // read back the result of this wait, which says nothing about the page: that one wait is tried again.
    const paint =
      "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(null), 250)))";
    for (let attempt = 1; ; attempt += 1) {
      try {
        await this.driver.executeAsyncScript(paint);
        break;
      } catch (error) {
        if (attempt >= 3 || !String(error?.message).includes("Could not parse script result")) throw error;
      }
    }
    const file = path.join(folder, `${name}.png`);
    writeFileSync(file, Buffer.from(await this.driver.takeScreenshot(), "base64"));
    this.shots.push(file);
    return file;
  }

  // A screenshot of the screen shown in each theme and language, back in the first look after.
  async screenshotLooks(folder, name) {
    for (const language of kLanguages)
      for (const theme of kThemes) {
        await this.setLook(theme, language);
        await this.screenshot(folder, `${name}.${language}.${theme}`);
      }
    await this.setLook(kThemes[0], "en");
  }
}

// The window's drop of host paths, as the shell delivers it to the page.
export async function dropPaths(app, paths) {
  await app.run(
    `window.dispatchEvent(new CustomEvent('vandrel:drag-enter'));
     window.dispatchEvent(new CustomEvent('vandrel:drag-drop', {detail: {paths: arguments[0]}}));`,
    paths,
  );
}

export function writeJson(file, value) {
  writeFileSync(file, JSON.stringify(value));
}
