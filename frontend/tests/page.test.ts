import { existsSync, readdirSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { beforeAll, describe, expect, it } from "vitest";

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));
const kStyleSheet = readFileSync(here("../src/styles/app.css"), "utf8");
const kBuiltPage = here("../dist/index.html");

function parsePage(html: string): Document {
  return new DOMParser().parseFromString(html, "text/html");
}

function checkStaticPage(page: Document) {
  expect(page.doctype?.name).toBe("html");
  const root = page.documentElement;
  expect(root.getAttribute("lang")).toBe("tr");
  expect(root.getAttribute("data-theme")).toBe("deep-sea-dark");
  expect(page.querySelector("meta[charset]")?.getAttribute("charset")).toBe("UTF-8");
  expect(page.querySelector("meta[name=viewport]")?.getAttribute("content")).toBe("width=device-width, initial-scale=1.0");
  expect(page.querySelector("meta[name=color-scheme]")?.getAttribute("content")).toBe("dark light");
  expect(page.title).toBe("Vandrel — Tamberlyn");
  const styles = page.querySelectorAll("style");
  expect(styles).toHaveLength(1);
  expect(styles[0].getAttribute("nonce")).toBe("__VANDREL_STYLE_NONCE__");
  expect(styles[0].textContent).toBe("html,body{color:#eaf4fb;background:#060d16;margin:0}");
  for (const script of page.querySelectorAll("script")) {
    expect(script.getAttribute("type")).toBe("module");
    expect(script.getAttribute("src")).toBeTruthy();
    expect(script.textContent).toBe("");
  }
  expect([...page.body.children].map((node) => node.outerHTML)).toEqual(['<div id="root"></div>']);
}

describe("the page", () => {
  it("is an empty frame with the language, theme, title, nonced paint style and root", () => {
    checkStaticPage(parsePage(readFileSync(here("../index.html"), "utf8")));
  });

  it.skipIf(!existsSync(kBuiltPage))("keeps that frame when built, with one script bundle and one style sheet", () => {
    const page = parsePage(readFileSync(kBuiltPage, "utf8"));
    checkStaticPage(page);
    const scripts = page.querySelectorAll("script");
    const sheets = page.querySelectorAll("link[rel=stylesheet]");
    expect(scripts).toHaveLength(1);
    expect(sheets).toHaveLength(1);
    expect(scripts[0].getAttribute("src")).toMatch(/^\/assets\/index-[\w-]+\.js$/);
    expect(scripts[0].getAttribute("crossorigin")).toBe("");
    expect(sheets[0].getAttribute("href")).toMatch(/^\/assets\/index-[\w-]+\.css$/);
    expect(sheets[0].getAttribute("crossorigin")).toBe("");
    expect(readdirSync(here("../dist/assets")).sort()).toEqual(
      [scripts[0].getAttribute("src")!, sheets[0].getAttribute("href")!].map((p) => p.slice("/assets/".length)).sort(),
    );
  });
});

// The theme table: dark, light, high contrast.
const kThemeColours: Record<string, [string, string, string]> = {
  "--bg": ["#06131f", "#eaf4fb", "#000"],
  "--bg-gradient": [
    "radial-gradient(1200px 680px at 15% -10%, #0ea5e938, transparent 60%), radial-gradient(900px 560px at 90% 10%, #14b8a629, transparent 60%), linear-gradient(180deg, #06131f 0%, #040d17 100%)",
    "radial-gradient(1100px 600px at 15% -10%, #0ea5e926, transparent 60%), linear-gradient(180deg, #edf6fc 0%, #dfeef8 100%)",
    "#000",
  ],
  "--surface": ["#0c1d2ec7", "#ffffffe0", "#0b0f14"],
  "--surface-solid": ["#0c1d2e", "#fff", "#0b0f14"],
  "--surface-elevated": ["#122940e6", "#fff", "#111820"],
  "--surface-subtle": ["#0f24388f", "#eff6fc", "#06090d"],
  "--border": ["#7dd3fc29", "#c2dae9", "#55d6ff"],
  "--border-strong": ["#7dd3fc57", "#8fb8d4", "#8ce7ff"],
  "--fg": ["#ecf6ff", "#0a1f33", "#fff"],
  "--fg-secondary": ["#b1cde4", "#34526e", "#e2f6ff"],
  "--fg-muted": ["#7898b5", "#587590", "#a6d5ec"],
  "--accent": ["#38bdf8", "#0284c7", "#55d6ff"],
  "--accent-hover": ["#0ea5e9", "#0369a1", "#8ce7ff"],
  "--accent-soft": ["#38bdf829", "#0284c71f", "#55d6ff33"],
  "--accent-fg": ["#031522", "#fff", "#000"],
  "--primary-btn-bg": ["#f1f8ff", "#0c4a6e", "#fff"],
  "--primary-btn-fg": ["#051624", "#fff", "#000"],
  "--hover": ["#38bdf81a", "#0284c714", "#55d6ff2e"],
  "--active": ["#2dd4bf2e", "#0d948824", "#55d6ff47"],
  "--focus-ring": ["#38bdf88c", "#0284c773", "#fff"],
  "--success": ["#2dd4bf", "#0d9488", "#4ade80"],
  "--success-soft": ["#2dd4bf26", "#0d94881f", "#4ade8033"],
  "--warning": ["#fbbf24", "#b45309", "#fde047"],
  "--warning-soft": ["#fbbf2426", "#b453091f", "#fde04733"],
  "--danger": ["#fb7185", "#dc2626", "#ff6b81"],
  "--danger-soft": ["#fb718529", "#dc26261f", "#ff6b813d"],
  "--scrollbar-thumb": ["#7dd3fc52", "#0f4c754d", "#55d6ff"],
  "--scrollbar-track": ["transparent", "transparent", "#000"],
  "--logo-stop-1": ["#fff", "#0ea5e9", "#fff"],
  "--logo-stop-2": ["#dff2ff", "#0284c7", "#c4f0ff"],
  "--logo-stop-3": ["#6cc9f7", "#0369a1", "#55d6ff"],
  "--finder-sel-pill": ["#0a84ff", "#007aff", "#06f"],
  "--finder-icon-halo": ["#8ed6ff29", "#007aff1f", "#55d6ff3d"],
  "--finder-icon-halo-ring": ["#8ed6ff4d", "#007aff42", "#55d6ff"],
  "--finder-row-sel": ["#0a84ff3d", "#007aff24", "#0066ff61"],
  "--finder-row-stripe": ["#7dd3fc07", "#0c4a6e08", "#55d6ff0f"],
};
const kFonts = {
  "--font-ui": '-apple-system, BlinkMacSystemFont, "SF Pro Text", "Segoe UI", Inter, system-ui, sans-serif',
  "--font-mono": 'ui-monospace, "SF Mono", Menlo, Consolas, monospace',
};

describe("the style sheet", () => {
  let rules: CSSRule[] = [];
  beforeAll(() => {
    const element = document.createElement("style");
    element.textContent = kStyleSheet;
    document.head.append(element);
    rules = [...element.sheet!.cssRules];
  });

  const styleRules = (list: CSSRule[]) => list.filter((rule): rule is CSSStyleRule => "selectorText" in rule);
  const declared = (rule: CSSStyleRule) =>
    Object.fromEntries([...Array(rule.style.length).keys()].map((i) => rule.style[i]).map((p) => [p, rule.style.getPropertyValue(p).trim()]));
  const ruleFor = (selector: string, list = rules) =>
    styleRules(list).find((rule) => rule.selectorText.split(",").map((s) => s.trim()).includes(selector));

  it("defines three themes; an unknown or missing theme attribute shows the dark one", () => {
    const dark = ruleFor(":root")!;
    expect(dark, "the bare root rule").toBeDefined();
    expect(ruleFor(':root[data-theme="deep-sea-dark"]')).toBe(dark);
    const themes = [dark, ruleFor(':root[data-theme="deep-sea-light"]')!, ruleFor(':root[data-theme="high-contrast"]')!];
    const schemes = ["dark", "light", "dark"];
    themes.forEach((rule, index) => {
      const values = declared(rule);
      const expected: Record<string, string> = Object.fromEntries(
        Object.entries(kThemeColours).map(([property, colours]) => [property, colours[index]]),
      );
      if (index === 0) Object.assign(expected, kFonts);
      const custom = Object.fromEntries(Object.entries(values).filter(([p]) => p.startsWith("--")));
      expect(custom, `theme ${index}`).toEqual(expected);
      expect(values["color-scheme"]).toBe(schemes[index]);
      expect(values["accent-color"]).toBe("var(--accent)");
      expect(values["scrollbar-color"]).toBe("var(--scrollbar-thumb) var(--scrollbar-track)");
    });
  });

  it("styles every class of the vocabulary", () => {
    const vocabulary = `shell titlebar brand kelvo-logo hero-emblem pill titlebar-actions btn seg-group seg-btn seg-divider body
      sidebar section-label nav-list nav-btn vol-card vol-row vol-name vol-meta vol-title-group main scroll-panel card
      card-header card-title muted mono hero dropzone hero-actions disk-grid disk-card disk-card-head disk-card-info
      inspector-head inspector-head-text explorer-toolbar breadcrumbs crumb search-bar input explorer-split table-region
      table sort-btn sort-indicator file-cell file-name drawer drawer-tabs drawer-body code-box preview-img
      preview-img-btn lightbox-img kv-grid kv-key bar-track bar-fill banner cmd-box statusbar dialog dialog-header
      dialog-body dialog-footer toasts toast finder-grid grid-tile grid-icon-wrap grid-label grid-sub ctx-menu ctx-item
      ctx-divider drop-overlay drop-overlay-card spin top-progress top-progress-bar loading-state skeleton-card
      skeleton-line editor-area`.split(/\s+/);
    const selectors = styleRules(rules).map((rule) => rule.selectorText).join(" ");
    for (const name of vocabulary) expect(selectors, name).toMatch(new RegExp(`\\.vd-${name}(?![\\w-])`));
    for (const modifier of [".vd-toast.error", ".vd-body.landing", ".vd-crumb.current", ".vd-grid-tile.cut", ".sr-only"])
      expect(selectors).toContain(modifier);
  });

  it("animates the spinner, progress bar and shimmer, and stops them when less motion is asked for", () => {
    const animations: Array<[string, string]> = [
      [".vd-spin", "vd-spin 0.85s linear infinite"],
      [".vd-top-progress-bar", "vd-indeterminate 1.15s ease-in-out infinite"],
      [".vd-skeleton-line", "vd-shimmer 1.3s ease-in-out infinite"],
    ];
    for (const [selector, animation] of animations) expect(declared(ruleFor(selector)!).animation).toBe(animation);
    const keyframes = rules.filter((rule) => rule.constructor.name === "CSSKeyframesRule").map((r) => (r as CSSKeyframesRule).name);
    expect(keyframes.sort()).toEqual(["vd-indeterminate", "vd-shimmer", "vd-spin"]);

    const reduced = rules.find((rule): rule is CSSMediaRule => "media" in rule && (rule as CSSMediaRule).media.mediaText.includes("prefers-reduced-motion: reduce"))!;
    expect(reduced).toBeDefined();
    for (const [selector] of animations) expect(declared(ruleFor(selector, [...reduced.cssRules])!).animation, selector).toBe("none");
    // The progress strip itself stays visible.
    expect(ruleFor(".vd-top-progress", [...reduced.cssRules])).toBeUndefined();
  });

  it("puts the inspector below the listing at a window width of 1020 px and less", () => {
    const narrow = rules.find((rule): rule is CSSMediaRule => "media" in rule && (rule as CSSMediaRule).media.mediaText.includes("max-width: 1020px"))!;
    expect(narrow).toBeDefined();
    expect(declared(ruleFor(".vd-explorer-split")!)["grid-template-columns"]).toBe("1fr 370px");
    expect(declared(ruleFor(".vd-explorer-split", [...narrow.cssRules])!)["grid-template-columns"]).toBe("1fr");
    const drawer = declared(ruleFor(".vd-explorer-split .vd-drawer", [...narrow.cssRules])!);
    expect(drawer).toMatchObject({ "border-left": "none", "border-top": "1px solid var(--border)", "max-height": "42vh" });
  });
});
