// A folder of 100,000 entries: it lists in pages, pages on by scrolling and by the button, sorts
// by name and by size, and is searched by name, regular expression and extension.
import assert from "node:assert/strict";

export const kBigCount = 100_000;
const kExtensions = ["txt", "log", "dat", "md"];

export function bigName(index) {
  return `item-${String(index).padStart(6, "0")}.${kExtensions[index % kExtensions.length]}`;
}

// Every 997th file has a size (a hole, so the image stays small); the largest is item-099700.
export function bigFolderDescription() {
  const entries = [{ path: "/big", kind: "directory" }, { path: "/readme.txt", kind: "file", text: "a big folder\n" }];
  for (let index = 0; index < kBigCount; index += 1) {
    const entry = { path: `/big/${bigName(index)}`, kind: "file" };
    if (index % 997 === 0 && index > 0) entry.segments = [{ hole: 4096 * (index / 997) }];
    entries.push(entry);
  }
  return { seed: 30, volumes: [{ name: "Big", role: 64, caseSensitive: false, entries }] };
}

// The window takes long for a folder this big (most of it carrying the reply to the page): the
// limit only ends a hung run.
const kListingLimitMs = 400_000;

async function rows(app) {
  return app.run("return document.querySelectorAll('tr[data-path]').length");
}

async function search(app, { name = "", extension = "", regex = false }) {
  await app.type("input", name, { label: "Search files in volume..." });
  await app.type("input", extension, { label: "ext (e.g. pdf)" });
  const box = await app.find("label.vd-check input[type=checkbox]", null);
  if ((await box.isSelected()) !== regex) await box.click();
  await app.click("form[role=search] button[type=submit]");
  await app.idle(kListingLimitMs);
  return app.waitFor(async () => {
    const shown = await app.listing();
    return shown.length > 0 && shown.every((item) => item.startsWith("/")) ? shown : null;
  }, `results of ${name} ${extension}`);
}

export default {
  name: "big-folder",
  setup(ctx) {
    return { image: ctx.images.described("big-folder", bigFolderDescription()), answers: [] };
  },
  async run(app, ctx, { image }) {
    app.driver.manage().setTimeouts({ script: 120000 });
    await app.idle();
    // Opened by a drop, as most people would.
    await app.run(
      "window.dispatchEvent(new CustomEvent('vandrel:drag-drop', {detail: {paths: [arguments[0]]}}))",
      image,
    );
    await app.idle();
    await app.listView();
    // The one listing of the folder: sorting, paging and clearing a search work on what it brought.
    await app.openEntry("big", kListingLimitMs);
    await app.waitFor(async () => new RegExp(`${kBigCount} items`).test(await app.statusText()), "the count of the big folder",
      kListingLimitMs);
    // Rows out of sight are drawn a moment after those in sight.
    await app.waitFor(async () => (await rows(app)) === 250, "the first page");
    assert.deepEqual((await app.listing()).slice(0, 2), [bigName(0), bigName(1)]);
    await app.find("button", `Show more (250 / ${kBigCount})`);
    await app.screenshot(ctx.shots, "big.first-page");

    // Scrolling near the end draws the next page; the button draws more.
    await app.run("const r = document.querySelector('.vd-table-region'); r.scrollTop = r.scrollHeight;");
    await app.waitFor(async () => (await rows(app)) === 550, "the page drawn by scrolling");
    await app.button(`Show more (550 / ${kBigCount})`);
    await app.waitFor(async () => (await rows(app)) === 1050, "the page drawn by the button");

    // Sorting: by name descending, then by size largest first.
    await app.click(".vd-sort-btn", "Name▲");
    await app.waitFor(async () => (await app.listing())[0] === bigName(kBigCount - 1), "name descending");
    await app.click(".vd-sort-btn", "Size↕");
    await app.click(".vd-sort-btn", "Size▲");
    const largest = bigName(997 * Math.floor((kBigCount - 1) / 997));
    await app.waitFor(async () => (await app.listing())[0] === largest, `size descending starts with ${largest}`);
    await app.run("document.querySelector('.vd-table-region').scrollTop = 0");
    await app.screenshot(ctx.shots, "big.sorted-by-size");

    // Search by name, by a regular expression, and by extension.
    const byName = await search(app, { name: "item-04242" });
    assert.deepEqual([...byName].sort(), [0, 1, 2, 3, 4, 5, 6, 7, 8, 9].map((d) => `/big/${bigName(42420 + d)}`));
    const byRegex = await search(app, { name: "^item-09999[0-4]\\.", regex: true });
    assert.deepEqual([...byRegex].sort(), [0, 1, 2, 3, 4].map((d) => `/big/${bigName(99990 + d)}`));
    const byExtension = await search(app, { name: "item-00000", extension: "log" });
    assert.deepEqual([...byExtension].sort(), [1, 5, 9].map((d) => `/big/${bigName(d)}`));
    await app.screenshot(ctx.shots, "search");
    await app.button("Clear");
    await app.waitFor(async () => (await rows(app)) >= 250 && (await app.listing())[0] === largest, "the sorted folder back after the search");
  },
};
