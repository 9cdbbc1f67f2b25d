// How the explorer copes with very large folders. Each figure is the median of several rounds, in
// one run, beside a reference measured in the same run:
// - drawing the first page of a 100,000-entry folder against that of a 250-entry folder;
// - turning a page (scrolling near the bottom draws 300 more rows) in the 100,000-entry folder,
//   against drawing 300 rows of a 300-entry folder from nothing;
// - re-sorting the 100,000 entries, against the same reference.
// Paging keeps the drawing independent of the folder's size: the first ratio shows what sorting and
// filtering 100,000 entries adds, the second that a page turn costs what drawing its rows costs.
// jsdom is much slower per element than the window's web view, so read the ratios, not the times.
import { expect, it } from "vitest";
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { ExplorerView } from "../src/explorer/ExplorerView";
import type { FileEntry } from "../src/backend/types";
import { createTranslator } from "../src/i18n/i18n";
import { AppProvider } from "../src/store";
import { createAppStore, type AppStore } from "../src/store/appStore";
import { opened, volume } from "../tests/fakeShell";

const kRounds = Number(process.env.VANDREL_BENCH_ROUNDS ?? 7);
const translator = createTranslator("en");

function folder(count: number): FileEntry[] {
  return Array.from({ length: count }, (_, i) => {
    const directory = i % 10 === 0;
    const name = directory ? `dir-${i}` : `file-${i}.txt`;
    return {
      inode: 1000 + i, privateId: 1000 + i, name, path: `/big/${name}`, kind: directory ? "directory" : "file",
      sizeBytes: (i * 7919) % 100_000, allocedBytes: 4096, mode: 0o100644, permissions: "-rw-r--r--", uid: 501, gid: 20,
      createdIso: null, modifiedIso: "2024-05-01T10:00:00Z", accessedIso: null, isCompressed: false,
      compressionLabel: null, symlinkTarget: null, xattrCount: 0,
    } satisfies FileEntry;
  });
}

function draw(entries: FileEntry[]): AppStore {
  const store = createAppStore({ api: null, storage: null, root: document.createElement("html") });
  store.setState({ source: opened("/img/big.dmg", [volume(0, "Data")]), currentPath: "/big", entries, viewMode: "list" });
  render(
    <I18nextProvider i18n={translator}>
      <AppProvider value={{ store, shell: null }}>
        <ExplorerView />
      </AppProvider>
    </I18nextProvider>,
  );
  return store;
}

const rows = () => document.querySelectorAll("tbody tr[data-path]").length;

function timed(step: () => void): number {
  const start = performance.now();
  step();
  return performance.now() - start;
}

// The time until `done` holds after `step`: items out of sight are drawn a moment after those in
// sight, so a page turn or a re-sort counts until every drawn row is current.
async function timedUntil(step: () => void, done: () => boolean): Promise<number> {
  const start = performance.now();
  step();
  while (!done()) await act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
  return performance.now() - start;
}
const settled = (count: number) => () => rows() === count && document.querySelector("[aria-busy]") === null;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

it("measures drawing, page turns and sorting of a 100,000-entry folder", async () => {
  const small = folder(250);
  const page = folder(300);
  const huge = folder(100_000);
  const figures = { small: [] as number[], huge: [] as number[], page: [] as number[], turn: [] as number[], sort: [] as number[] };

  for (let round = 0; round <= kRounds; round += 1) {
    const sample: Record<keyof typeof figures, number> = { small: 0, huge: 0, page: 0, turn: 0, sort: 0 };
    sample.small = timed(() => void draw(small));
    expect(rows()).toBe(250);
    cleanup();
    sample.page = timed(() => void draw(page));
    cleanup();
    sample.huge = timed(() => void draw(huge));
    expect(rows()).toBe(250);
    const region = document.querySelector(".vd-table-region")!;
    sample.turn = await timedUntil(() => act(() => void fireEvent.scroll(region)), settled(550));
    const headers = document.querySelectorAll<HTMLButtonElement>(".vd-sort-btn");
    sample.sort = await timedUntil(() => act(() => void fireEvent.click(headers[2])), settled(550));
    cleanup();
    // The first round only warms up.
    if (round > 0) for (const key of Object.keys(figures) as Array<keyof typeof figures>) figures[key].push(sample[key]);
  }

  const m = Object.fromEntries(Object.entries(figures).map(([key, values]) => [key, median(values)])) as Record<keyof typeof figures, number>;
  const line = (label: string, value: number, reference: number, referenceLabel: string) =>
    `${label.padEnd(44)} ${value.toFixed(1).padStart(9)} ms   ${(value / reference).toFixed(2)}x ${referenceLabel}`;
  console.log(
    [
      `explorer listing, median of ${kRounds} rounds (jsdom)`,
      line("first page of 250 entries (reference)", m.small, m.small, "of itself"),
      line("first page of 100,000 entries", m.huge, m.small, "of the 250-entry page"),
      line("300 rows of a 300-entry folder (reference)", m.page, m.page, "of itself"),
      line("page turn: 300 more of 100,000 entries", m.turn, m.page, "of drawing 300 rows"),
      line("re-sort 100,000 entries by size", m.sort, m.page, "of drawing 300 rows"),
    ].join("\n"),
  );
});
