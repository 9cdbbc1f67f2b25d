// The explorer's details list as it fits the window: every row one line of 36 px whatever the
// names (a long one ends in an ellipsis, its full name in the tooltip), no sideways scrolling, the
// toolbars on one line each whatever is selected or offered, and at the smallest window eight rows
// in sight. The page's texts stay English all along.
import assert from "node:assert/strict";
import { kWindow } from "../lib/app.mjs";
import { assertNoTurkish, watchTexts } from "../lib/texts.mjs";

const kLongName = `${"a-very-long-folder-name-".repeat(8)}end`.padEnd(200, "x");
const kSmallest = { width: 920, height: 580 };

function description() {
  const entries = [{ path: `/${kLongName}`, kind: "directory" }];
  for (let index = 0; index < 14; index += 1)
    entries.push({ path: `/file-${String(index).padStart(2, "0")}.txt`, kind: "file", text: `file ${index}\n`.repeat(index * 300 + 1) });
  return { seed: 40, volumes: [{ name: "Layout", role: 64, caseSensitive: false, entries }] };
}

// What the listing looks like now: row heights, whether it scrolls sideways, and the toolbars' heights.
function measure(app) {
  return app.run(`
    const region = document.querySelector('.vd-table-region');
    const box = region.getBoundingClientRect();
    const head = region.querySelector('thead').getBoundingClientRect();
    const rows = [...region.querySelectorAll('tr[data-path]')].map((row) => row.getBoundingClientRect());
    return {
      heights: [...new Set(rows.map((r) => Math.round(r.height)))],
      sideways: region.scrollWidth > region.clientWidth,
      inSight: rows.filter((r) => r.top >= head.bottom - 1 && r.bottom <= box.bottom + 1).length,
      toolbars: [...document.querySelectorAll('.vd-explorer-toolbar')].map((bar) => Math.round(bar.getBoundingClientRect().height)),
      buttonHeights: [...document.querySelectorAll('.vd-explorer-toolbar .vd-btn')].map((b) => Math.round(b.getBoundingClientRect().height)),
    };`);
}

// One line: the toolbar is no taller than its tallest control and its padding.
function assertOneLine(shape, where) {
  for (const height of shape.toolbars) assert.ok(height <= 56, `a toolbar ${height} px tall ${where}`);
  assert.ok(shape.buttonHeights.every((height) => height <= 32), `a button wrapped ${where}: ${shape.buttonHeights}`);
}

export default {
  name: "layout",
  setup(ctx) {
    const image = ctx.images.described("layout", description());
    return { image, answers: [image] };
  },
  async run(app, ctx) {
    await watchTexts(app);
    await app.resize(kWindow);
    await app.idle();
    await app.button("Open Disk Image");
    await app.idle();
    await app.listView();

    const at1340 = await measure(app);
    assert.deepEqual(at1340.heights, [36], "rows of one line");
    assert.equal(at1340.sideways, false, "no sideways scrolling");
    assertOneLine(at1340, "at 1340 px");
    const name = await app.run(
      "const n = document.querySelector('tr[data-path] .vd-file-name'); return {text: n.textContent, title: n.title, cut: n.scrollWidth > n.clientWidth}",
    );
    assert.equal(name.text, kLongName);
    assert.ok(name.cut, "the long name is cut");
    assert.ok(name.title.endsWith(kLongName), "its tooltip carries the full name");
    // Dates, sizes and permissions fit their columns.
    const cut = await app.run(
      "return [...document.querySelectorAll('tr[data-path] td:not(:first-child)')].filter((c) => c.scrollWidth > c.clientWidth).map((c) => c.textContent)",
    );
    assert.deepEqual(cut, [], "cells cut short");
    await app.screenshot(ctx.shots, "layout.long-name");

    await app.resize(kSmallest);
    await app.waitFor(async () => (await app.run("return window.innerWidth")) <= kSmallest.width, "the smallest window");
    const smallest = await measure(app);
    assert.ok(smallest.inSight >= 8, `${smallest.inSight} rows in sight at ${kSmallest.width}x${kSmallest.height}`);
    assert.deepEqual(smallest.heights, [36], "rows of one line in the smallest window");
    assert.equal(smallest.sideways, false, "no sideways scrolling in the smallest window");
    await app.screenshot(ctx.shots, "layout.smallest");
    await app.resize(kWindow);

    // Several entries selected and a paste offered: the toolbars stay on one line.
    await app.selectEntry("file-00.txt");
    await app.run("document.activeElement?.blur()");
    await app.chord("a");
    await app.chord("c");
    await app.waitFor("return [...document.querySelectorAll('.vd-explorer-toolbar button')].some((b) => b.textContent.startsWith('Paste'))", "paste offered");
    assertOneLine(await measure(app), "with a selection and a paste offered");
    await app.screenshot(ctx.shots, "layout.crowded");

    await assertNoTurkish(app, "the layout journey");
  },
};
