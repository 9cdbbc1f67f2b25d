#!/usr/bin/env node
// The real window with a 100,000-entry folder: the time to list and draw it, to draw the next page
// on a scroll, to re-sort it, to switch views and to search it, each beside the time of the command
// alone (called through the same bridge from the page) where there is one, so that the page's share
// shows, and the opening also beside the engine's own listing (`vprobe ls`). Each round prints its
// steps as the page saw them: its script time, the reply's arrival, the parse of its JSON text and
// the moment the drawing was there.
//
// usage: node bench/window_listing_bench.mjs BUILD_DIR   (runs itself under xvfb-run)
import { spawnSync } from "node:child_process";
import { mkdirSync, openSync, rmSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const repo = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const build = path.resolve(process.argv[2] ?? "build");
const kRounds = Number(process.env.VANDREL_BENCH_ROUNDS ?? 3);

if (!process.env.VANDREL_UNDER_XVFB) {
  const child = spawnSync("xvfb-run", ["-a", "-s", "-screen 0 1600x1000x24", process.execPath, ...process.argv.slice(1)], {
    stdio: "inherit",
    env: { ...process.env, VANDREL_UNDER_XVFB: "1" },
  });
  process.exit(child.status ?? 1);
}

const { startApp } = await import(path.join(repo, "e2e/lib/app.mjs"));
const { Images } = await import(path.join(repo, "e2e/lib/images.mjs"));
const { bigFolderDescription, kBigCount } = await import(path.join(repo, "e2e/journeys/02-big-folder.mjs"));

const work = path.join(build, "bench-window-listing");
rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
const images = new Images({ build, fixtures: "", work });
const image = images.described("big-folder", bigFolderDescription());
const driverExe = spawnSync("sh", ["-c", "command -v WebKitWebDriver"], { encoding: "utf8" }).stdout.trim();
const app = await startApp({
  binary: path.join(build, "app/vandrel-test"),
  driverExe,
  home: path.join(work, "home"),
  answers: [image],
  log: openSync(path.join(work, "window.log"), "w"),
});

// Starts, in the page, an action and a check of a condition every 10 ms; the page keeps the time it
// took in window.__benchMs, which the driver then waits for. The time is taken once the condition
// holds and the page's style and then its layout are brought up to date (a read of a computed colour
// forces the first, of a laid-out size the second; each is a step), so it counts the drawing's style
// and layout as well as its script. When the window drew between the check and the condition, both
// steps are already done and take no time. window.__benchScriptMs is the time until the
// first timer after the action, which runs once the action's own script and React's synchronous
// work for it are done. No script of the driver stays pending meanwhile: the window does not draw
// while one does. The code goes into the script itself: the page's policy allows no evaluation of
// strings.
//
// With a second condition `all`, the time is the first one's (what is in sight is drawn) and the
// measurement goes on until `all` holds too (every drawn item is current, the listing no longer
// busy), noted as a step.
function timed(action, condition, all = null) {
  return `window.__benchMs = null;
    window.__benchScriptMs = null;
    window.__benchMarks = [];
    const start = performance.now();
    ${action};
    setTimeout(() => (window.__benchScriptMs = performance.now() - start), 0);
    const holds = () => { ${condition} };
    const allHold = () => { ${all ?? "return true;"} };
    let sightMs = null;
    const check = () => {
      if (sightMs === null) {
        if (!holds()) return setTimeout(check, 10);
        window.__benchMarks.push(["drawn", performance.now()]);
        void getComputedStyle(document.querySelector('tr[data-path]:last-child') ?? document.body).color;
        window.__benchMarks.push(["styled", performance.now()]);
        void document.querySelector('.vd-explorer')?.getBoundingClientRect().height;
        window.__benchMarks.push(["laid out", performance.now()]);
        sightMs = performance.now() - start;
      }
      if (!allHold()) return setTimeout(check, 10);
      if (${all !== null}) {
        void document.querySelector('.vd-explorer')?.getBoundingClientRect().height;
        window.__benchMarks.push(["every drawn item current", performance.now()]);
      }
      window.__benchMarks = window.__benchMarks.map(([what, at]) => [what, at - start]);
      window.__benchMs = sightMs;
    };
    setTimeout(check, 0);`;
}

// The path of the item in sight near the top left of the listing, in the given view.
const kInSight = (selector) => `(() => {
  const box = document.querySelector('.vd-table-region').getBoundingClientRect();
  return document.elementFromPoint(box.left + 60, box.top + 60)?.closest('${selector}[data-path]')?.dataset.path ?? null;
})()`;

// Marks in the page, as times since the start of a measurement: when a bridge call's reply arrives
// (for a long reply that the shell keeps, when its token arrives and when its last part has come),
// when the parse of big JSON texts began and when the last of them ended (the command client parses
// every reply; a kept array reply part by part, as the parts come).
const kMarks = `
  if (!window.__benchMarked) {
    window.__benchMarked = true;
    window.__benchMarks = [];
    // A mark made again (the last part, the last parse) moves to its new time.
    const mark = (what, at) => {
      const marks = window.__benchMarks;
      const made = marks.findIndex(([name]) => name === what);
      if (made >= 0) marks.splice(made, 1);
      marks.push([what, at]);
    };
    const handler = window.webkit.messageHandlers.vandrel;
    const post = handler.postMessage.bind(handler);
    handler.postMessage = (message) =>
      post(message).then((reply) => {
        if (message.command === "shell:reply_part") mark("last part taken", performance.now());
        else window.__benchMarks.push([\`reply of \${message.command}\`, performance.now()]);
        return reply;
      });
    const parse = JSON.parse;
    let parsedLength = 0;
    JSON.parse = (text, reviver) => {
      const begin = performance.now();
      const value = parse(text, reviver);
      if (text.length > 100000) {
        const marks = window.__benchMarks;
        const first = marks.findIndex(([name]) => name.startsWith("parse of"));
        parsedLength = first >= 0 ? parsedLength + text.length : text.length;
        if (first >= 0) marks[first][0] = \`parse of \${(parsedLength / 1e6).toFixed(1)} MB\`;
        else marks.push([\`parse of \${(parsedLength / 1e6).toFixed(1)} MB\`, begin]);
        mark("parsed", performance.now());
      }
      return value;
    };
  }`;

// Starts one bridge call from the page, timed the same way, until its reply's text is in the page
// by the way the command client gets it: a long reply that the shell keeps is taken in parts, all
// asked for at once, and joined when they are pieces of one text (parts of whole array items are
// parsed one by one by the client, so they are left as they came). The parse is left out: it is the
// page's share.
const kCommand = `
  window.__benchMs = null;
  const start = performance.now();
  const handler = window.webkit.messageHandlers.vandrel;
  handler.postMessage(arguments[0])
    .then(async (reply) => {
      if (typeof reply === "string") return reply.length;
      const take = (index) => handler.postMessage({command: "shell:reply_part", args: {token: reply.keptReply, index}});
      const parts = await Promise.all(Array.from({length: reply.parts}, (_, index) => take(index)));
      return reply.items ? parts.reduce((length, part) => length + part.length, 0) : parts.join("").length;
    })
    .then((length) => {
      window.__benchLength = length;
      window.__benchMs = performance.now() - start;
    }, () => (window.__benchMs = -1));`;

// The time that a started measurement took, in milliseconds.
async function finished(what) {
  const ms = await app.waitFor("return window.__benchMs", what, 300000);
  if (ms < 0) throw new Error(`${what}: the command failed`);
  return ms;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

try {
  await app.idle();
  await app.button("Open Disk Image");
  await app.idle();
  await app.listView();
  await app.run(kMarks);
  const rows = "return document.querySelectorAll('tr[data-path]').length";
  const results = [];
  const measure = async (what, page, command) => {
    const pageTimes = [];
    const commandTimes = [];
    for (let round = 0; round < kRounds; round += 1) {
      await page.before?.();
      await app.run(timed(page.action, page.until, page.all));
      const ms = await finished(what);
      pageTimes.push(ms);
      const script = await app.run("return window.__benchScriptMs");
      const marks = await app.run("return window.__benchMarks");
      const steps = [`script ${script.toFixed(1)} ms`, ...marks.map(([mark, at]) => `${mark} at ${at.toFixed(1)} ms`)];
      console.log(`  ${what}, round ${round + 1}: ${ms.toFixed(1)} ms (${steps.join(", ")})`);
      await app.idle(300000);
      if (command) {
        await app.run(kCommand, command);
        const alone = await finished(`${what}, the command alone`);
        commandTimes.push(alone);
        console.log(`  ${what}, round ${round + 1}: the command alone ${alone.toFixed(1)} ms`);
      }
    }
    results.push([what, median(pageTimes), command ? median(commandTimes) : null]);
  };

  const showBig = {
    before: async () => {
      await app.run("document.querySelector('.vd-crumb')?.click()");
      await app.waitFor("return !!document.querySelector('tr[data-path=\"/big\"]')", "the root");
    },
    action: "document.querySelector('tr[data-path=\"/big\"]').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}))",
    until: `return document.querySelectorAll('tr[data-path]').length === 250 && document.querySelector('.vd-statusbar span').textContent.includes('${kBigCount} items')`,
  };
  await measure("list and draw the folder", showBig, { command: "list_apfs_dir", args: { volumeIndex: 0, path: "/big", snapshot: null } });
  await measure("draw the next page on a scroll", {
    before: async () => {
      // Into the folder afresh from the root, then to another tab and back: the explorer's paging
      // starts again when its tab is shown again (a folder left and entered again keeps its pages).
      await showBig.before();
      await app.run(showBig.action);
      await app.idle(300000);
      await app.run("document.querySelectorAll('.vd-nav-btn')[1].click()");
      await app.run("document.querySelectorAll('.vd-nav-btn')[0].click()");
      await app.waitFor(`${rows} === 250`, "the first page only", 300000);
    },
    action: "const r = document.querySelector('.vd-table-region'); r.scrollTop = r.scrollHeight",
    until: "return document.querySelectorAll('tr[data-path]').length > 250",
  }, null);
  // A re-sort or a switch counts until what is in sight shows the new order or view; the step
  // "every drawn item current" tells when the items out of sight are drawn too (the listing is
  // busy until then).
  const notBusy = "!document.querySelector('.vd-table-region [aria-busy=\"true\"]')";
  await measure("re-sort by name", {
    before: () => app.run(`window.__sightBefore = ${kInSight("tr")}`),
    action: "document.querySelector('.vd-sort-btn').click()",
    until: `const sight = ${kInSight("tr")}; return !!sight && sight !== window.__sightBefore`,
    all: `return ${notBusy}`,
  }, null);
  // Many entries share a size, so the row in sight may stay: the drawn header's sort state tells,
  // drawn together with the rows in sight.
  const sizeOrder = "const th = [...document.querySelectorAll('th')].find((h) => h.textContent.startsWith('Size')); return th.getAttribute('aria-sort')";
  await measure("re-sort by size", {
    before: () => app.run(`window.__orderBefore = (() => { ${sizeOrder} })()`),
    action: "[...document.querySelectorAll('.vd-sort-btn')].find((b) => b.textContent.startsWith('Size')).click()",
    until: `const order = (() => { ${sizeOrder} })(); return !!order && order !== window.__orderBefore && !!${kInSight("tr")}`,
    all: `return ${notBusy}`,
  }, null);
  const listPressed = "document.querySelector('.vd-seg-btn[aria-label=\"Details List\"]').getAttribute('aria-pressed') === 'true'";
  await measure("switch to the grid and back", {
    action: "document.querySelector('.vd-seg-btn[aria-label=\"Icon Grid\"]').click()",
    until: `if (${kInSight(".vd-grid-tile")}) {
        document.querySelector('.vd-seg-btn[aria-label="Details List"]').click();
        return false;
      }
      return !!${kInSight("tr")} && ${listPressed}`,
    all: `return ${listPressed} && ${notBusy}`,
  }, null);
  await measure("search by name", {
    before: async () => {
      await app.run("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Clear')?.click()");
      await app.type("input", "item-0424", { label: "Search files in volume..." });
    },
    action: "document.querySelector('form[role=search] button[type=submit]').click()",
    until: "const first = document.querySelector('tr[data-path] .vd-file-name'); return !!first && first.textContent.startsWith('/big/item-0424')",
  }, { command: "search_apfs_volume", args: { volumeIndex: 0, startPath: "/big", query: "item-0424", useRegex: false, extension: null, snapshot: null } });

  // The engine's own listing of the folder, written out as JSON by the probe, in the same run.
  const engineTimes = [];
  for (let round = 0; round < kRounds; round += 1) {
    const begin = process.hrtime.bigint();
    const probe = spawnSync(path.join(build, "tools/probe/vprobe"), ["ls", image, "0", "/big"], { stdio: ["ignore", "ignore", "inherit"] });
    if (probe.status !== 0) throw new Error("vprobe ls failed");
    engineTimes.push(Number(process.hrtime.bigint() - begin) / 1e6);
  }
  const engineMs = median(engineTimes);

  console.log(`window listing bench: ${kBigCount} entries, median of ${kRounds} rounds`);
  // The aims: the folder opens within 1.5 times the command's own time; a re-sort and a switch of
  // views each within 300 ms.
  const [, openMs, commandMs] = results[0];
  const aims = [
    ["open, against the command alone", `x${(openMs / commandMs).toFixed(2)} (aim x1.50)`],
    ["open, against the engine (vprobe ls)", `x${(openMs / engineMs).toFixed(2)} (vprobe ls ${engineMs.toFixed(1)} ms)`],
  ];
  for (const [what, ms] of results.filter(([what]) => what.startsWith("re-sort") || what.startsWith("switch")))
    aims.push([what, `${ms.toFixed(1)} ms (aim ${what.startsWith("switch") ? "2 x 300" : "300"} ms)`]);
  for (const [what, text] of aims) console.log(`aim: ${what.padEnd(37)} ${text}`);
  for (const [what, page, command] of results) {
    const beside = command === null ? "" : `   command alone ${command.toFixed(1)} ms   page's share ${(page - command).toFixed(1)} ms (x${(page / command).toFixed(2)})`;
    console.log(`${what.padEnd(32)} ${page.toFixed(1).padStart(9)} ms${beside}`);
  }
} finally {
  await app.stop();
}
