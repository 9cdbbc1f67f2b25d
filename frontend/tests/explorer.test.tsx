import { describe, expect, it } from "vitest";
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { ExplorerView } from "../src/explorer/ExplorerView";
import { collatorFor, hiddenCount, naturalMergeSort, visibleEntries, type SortColumn, type SortDirection } from "../src/explorer/model";
import type { FileEntry } from "../src/backend/types";
import { volume, written } from "./fakeShell";
import { drawExplorer, file, folder } from "./explorerHarness";
import { renderWith } from "./render";

// Role queries are slow over thousands of rows, so rows are found by their data attribute.
const rowPaths = () => [...document.querySelectorAll("tbody tr[data-path]")].map((row) => row.getAttribute("data-path"));
const listing = () => document.querySelector<HTMLElement>(".vd-table-region")!;
// Rows out of sight are drawn a moment after those in sight: waits until `count` rows are drawn.
const kDrawnLimit = { timeout: 30000 };
const rowsDrawn = (count: number) => waitFor(() => expect(rowPaths()).toHaveLength(count), kDrawnLimit);

describe("sorting", () => {
  it("orders by name with folders first in both directions, numbers by value, letter case and accents alike", () => {
    const base = [file("/file10.txt"), file("/Beta.txt"), folder("/Zeta"), file("/file2.txt"), file("/béta.txt"), folder("/alpha")];
    const names = (direction: "ascending" | "descending") =>
      visibleEntries(base, true, "name", direction, collatorFor("en")).map((item) => item.name);
    expect(names("ascending")).toEqual(["alpha", "Zeta", "Beta.txt", "béta.txt", "file2.txt", "file10.txt"]);
    expect(names("descending")).toEqual(["Zeta", "alpha", "file10.txt", "file2.txt", "Beta.txt", "béta.txt"]);
    const modified = [file("/old", { modifiedIso: "2020-01-01T00:00:00Z" }), file("/none"), file("/new", { modifiedIso: "2024-01-01T00:00:00Z" })];
    expect(visibleEntries(modified, true, "modified", "descending", collatorFor("en")).map((item) => item.name)).toEqual(["new", "old", "none"]);
  });

  it("keeps the back end's order among equal names and sizes in either direction, and hides hidden names in every order", () => {
    const base = [file("/b.txt", { sizeBytes: 5 }), file("/A.txt", { sizeBytes: 5 }), file("/a.txt", { sizeBytes: 1 }), file("/.h", { sizeBytes: 9 }), { ...folder("/d"), sizeBytes: 3 }];
    const cases: Array<[SortColumn, SortDirection, boolean, string[]]> = [
      ["name", "ascending", true, ["d", ".h", "A.txt", "a.txt", "b.txt"]],
      ["name", "descending", true, ["d", "b.txt", "A.txt", "a.txt", ".h"]],
      ["name", "descending", false, ["d", "b.txt", "A.txt", "a.txt"]],
      ["size", "ascending", false, ["a.txt", "d", "b.txt", "A.txt"]],
      ["size", "descending", true, [".h", "b.txt", "A.txt", "d", "a.txt"]],
      ["kind", "descending", false, ["b.txt", "A.txt", "a.txt", "d"]],
    ];
    const collator = collatorFor("en");
    for (const [column, direction, showHidden, names] of cases) {
      const order = () => visibleEntries(base, showHidden, column, direction, collator).map((item) => item.name);
      expect(order(), `${column} ${direction} ${showHidden}`).toEqual(names);
      // Asked again (kept orders), the answer is the same.
      expect(order(), `${column} ${direction} again`).toEqual(names);
    }
    // Counted on the way by the lists that leave them out, and alike without them.
    expect(hiddenCount(base)).toBe(1);
    expect(hiddenCount([...base, file("/.i"), file("/x")])).toBe(2);
  });

  it("sorts by a clicked header, flips on a second click and reads the new order out", async () => {
    const { user } = await drawExplorer([file("/big", { sizeBytes: 900 }), folder("/dir"), file("/small", { sizeBytes: 3 }), file("/.dot", { sizeBytes: 50 })]);
    expect(rowPaths()).toEqual(["/dir", "/big", "/small"]);
    await user.click(screen.getByRole("button", { name: /^Size/ }));
    expect(rowPaths()).toEqual(["/small", "/dir", "/big"]);
    expect(screen.getByText("Sorted by Size, ascending, 3 rows")).toBeTruthy();
    const sorted = document.querySelectorAll("th[aria-sort]");
    expect([...sorted].map((th) => [th.textContent, th.getAttribute("aria-sort")])).toEqual([["Size▲", "ascending"]]);
    await user.click(screen.getByRole("button", { name: /^Size/ }));
    expect(rowPaths()).toEqual(["/big", "/dir", "/small"]);
    expect(screen.getByText("Sorted by Size, descending, 3 rows")).toBeTruthy();
    expect(screen.getByRole("columnheader", { name: "Permissions" }).querySelector("button")).toBeNull();
  });
});

describe("redrawing a big listing", () => {
  it("brings every drawn row and tile to the new order or view, not only the first ones", async () => {
    // Names ascending, sizes descending: the order by size is the reverse of the order by name.
    const entries = Array.from({ length: 400 }, (_, i) => file(`/f${String(i).padStart(3, "0")}`, { sizeBytes: 1000 - i }));
    const { h } = await drawExplorer(entries);
    const bySize = entries.slice(-250).reverse().map((item) => item.path);
    expect(rowPaths()).toEqual(entries.slice(0, 250).map((item) => item.path));
    fireEvent.click(screen.getByText("Size"));
    await waitFor(() => expect(rowPaths()).toEqual(bySize), kDrawnLimit);
    expect(document.querySelector("[aria-busy]")).toBeNull();
    act(() => h.store.getState().setViewMode("grid"));
    const tilePaths = () => [...document.querySelectorAll(".vd-grid-tile[data-path]")].map((tile) => tile.getAttribute("data-path"));
    await waitFor(() => expect(tilePaths()).toEqual(bySize), kDrawnLimit);
    act(() => h.store.getState().setViewMode("list"));
    await waitFor(() => expect(rowPaths()).toEqual(bySize), kDrawnLimit);
  });
});

describe("paging", () => {
  const many = (count: number, prefix = "") => Array.from({ length: count }, (_, i) => file(`${prefix}/f${String(i).padStart(5, "0")}`));

  it("draws 250 entries, 300 more near the bottom, all on the button, and starts again in another folder", async () => {
    const entries = [...many(1000), file("/.hidden1"), file("/.hidden2")];
    const { h } = await drawExplorer(entries);
    h.shell.table.list_apfs_dir = (args: Record<string, unknown>) => (args.path === "/" ? entries : many(400, String(args.path)));
    await rowsDrawn(250);
    fireEvent.scroll(listing());
    await rowsDrawn(550);
    fireEvent.click(screen.getByText("Size"));
    await rowsDrawn(550);
    fireEvent.click(screen.getByText("Show more (550 / 1000)"));
    await rowsDrawn(1000);
    expect(screen.queryByText(/Show more/)).toBeNull();
    fireEvent.scroll(listing());
    await rowsDrawn(1000);
    await act(() => h.store.getState().navigateTo("/sub"));
    await rowsDrawn(250);
    fireEvent.click(screen.getByText("Show more (250 / 400)"));
    await rowsDrawn(400);
  });

  it("draws the grid in pages too, with loading and empty states", async () => {
    const { h } = await drawExplorer(many(300), { view: "grid" });
    expect(screen.getAllByRole("option")).toHaveLength(250);
    expect(screen.getByRole("button", { name: "Show more (250 / 300)" })).toBeTruthy();
    // Another listing's first page is drawn whole at once: nothing drawn before stands in for it.
    act(() => h.store.setState({ entries: many(260, "/other") }));
    const tiles = screen.getAllByRole("option").map((tile) => tile.getAttribute("data-path")!);
    expect(tiles.filter((path) => path.startsWith("/other/"))).toHaveLength(250);
    act(() => h.store.setState({ entriesLoading: true }));
    expect(screen.getByText("Loading folder contents...")).toBeTruthy();
    expect(screen.queryByRole("option")).toBeNull();
    act(() => h.store.setState({ entriesLoading: false, entries: [file("/.only-hidden")] }));
    expect(screen.getByText("This folder is empty.")).toBeTruthy();
  });
});

describe("selection", () => {
  it("selects by click, extends by Shift over visible entries only, toggles with Cmd, and Cmd+A takes the visible list", async () => {
    const entries = [file("/a"), file("/.b"), file("/c"), file("/d"), file("/e")];
    const { h, user } = await drawExplorer(entries);
    const row = (path: string) => document.querySelector(`tr[data-path="${path}"]`)!;
    await user.click(row("/a"));
    await user.keyboard("{Shift>}");
    await user.click(row("/d"));
    await user.keyboard("{/Shift}");
    expect(h.store.getState().selectedPaths).toEqual(["/a", "/c", "/d"]);
    expect(screen.getAllByRole("row", { selected: true }).map((r) => r.getAttribute("data-path"))).toEqual(["/a", "/c", "/d"]);
    await user.keyboard("{Control>}");
    await user.click(row("/c"));
    await user.keyboard("{/Control}");
    expect(h.store.getState().selectedPaths).toEqual(["/a", "/d"]);
    expect(screen.getByText("2 items selected")).toBeTruthy();
    await user.keyboard("{Meta>}a{/Meta}");
    expect(h.store.getState().selectedPaths).toEqual(["/a", "/c", "/d", "/e"]);
  });

  it("moves with the arrow keys and opens a folder with Enter", async () => {
    const { h, user } = await drawExplorer([folder("/Docs"), file("/b"), file("/c")]);
    await user.keyboard("{ArrowUp}");
    expect(h.store.getState().selectedEntry?.path).toBe("/Docs");
    await user.keyboard("{ArrowDown}{ArrowDown}{ArrowDown}");
    expect(h.store.getState().selectedEntry?.path).toBe("/c");
    await user.keyboard("{ArrowUp}{ArrowUp}{Enter}");
    await waitFor(() => expect(h.store.getState().currentPath).toBe("/Docs"));
    expect(h.shell.argsOf("list_apfs_dir").at(-1)).toMatchObject({ path: "/Docs" });
  });
});

describe("keyboard shortcuts", () => {
  it("act in the live view and, but for navigation, do nothing in a snapshot", async () => {
    for (const snapshot of [null, "snap-1"]) {
      const { h, user, unmount } = await drawExplorer([file("/a.txt"), file("/b.txt"), file("/.env")], {
        snapshot,
        table: { transfer_apfs_entries: written("safe-overlay", "/a copy.txt") },
      });
      const live = snapshot === null;
      await user.click(document.querySelector('tr[data-path="/a.txt"]')!);
      h.shell.calls.length = 0;

      await user.keyboard("{Meta>}{Shift>}.{/Shift}{/Meta}");
      expect(h.store.getState().showHidden).toBe(true);
      await user.keyboard("{Control>}r{/Control}");
      await waitFor(() => expect(h.shell.commands()).toContain("list_apfs_dir"));
      await user.click(document.querySelector('tr[data-path="/a.txt"]')!);

      await user.keyboard("{F2}");
      expect(screen.queryByRole("dialog", { name: "Rename" }) !== null).toBe(live);
      if (live) {
        expect(screen.getByRole<HTMLInputElement>("textbox", { name: "Rename" }).value).toBe("a.txt");
        await user.keyboard("{Escape}");
      }
      await user.keyboard("{Control>}{Shift>}N{/Shift}{/Control}");
      expect(screen.queryByRole("dialog", { name: "New Folder" }) !== null).toBe(live);
      if (live) await user.keyboard("{Escape}");
      await user.keyboard("{Meta>}x{/Meta}");
      expect(h.store.getState().clipboard).toEqual(live ? { mode: "move", paths: ["/a.txt"] } : null);
      if (live) expect(document.querySelector('tr[data-path="/a.txt"]')!.className).toContain("cut");
      await user.keyboard("{Meta>}c{/Meta}");
      expect(h.store.getState().clipboard?.mode ?? null).toBe(live ? "copy" : null);
      await user.keyboard("{Meta>}d{/Meta}");
      await user.keyboard("{Meta>}v{/Meta}");
      await waitFor(() =>
        expect(h.shell.argsOf("transfer_apfs_entries").map((args) => args.mode)).toEqual(live ? ["duplicate", "copy"] : []),
      );
      // Changes list the folder again, which empties the selection.
      await user.click(document.querySelector('tr[data-path="/a.txt"]')!);
      await user.keyboard("{Delete}");
      const confirm = screen.queryByRole("dialog", { name: "Confirm Delete" });
      expect(confirm !== null).toBe(live);
      if (confirm) expect(confirm.textContent).toContain("Remove 'a.txt' from the Safe Overlay workspace?");
      unmount();
    }
  });

  it("ignores keys typed into fields", async () => {
    const { h, user } = await drawExplorer([file("/a.txt")]);
    await user.click(screen.getByRole("textbox", { name: "Search files in volume..." }));
    await user.keyboard("{Meta>}a{/Meta}{ArrowDown}");
    expect(h.store.getState().selectedPaths).toEqual([]);
  });

  it("opens entries by kind and source: editor for text, the system for other files of a mounted source", async () => {
    // source kind, entry, command expected to be sent, editor expected
    const cases: Array<[string, FileEntry, string | null, boolean]> = [
      ["raw", file("/notes.md"), null, true],
      ["raw", file("/photo.png"), null, false],
      ["mounted-apfs", file("/photo.png"), "open_apfs_entry_in_os", false],
      ["mounted-apfs", file("/notes.md"), null, true],
    ];
    for (const [sourceKind, item, command, editor] of cases) {
      const { h, user, unmount } = await drawExplorer([item], { sourceKind, table: { open_apfs_entry_in_os: null } });
      await user.dblClick(document.querySelector(`tr[data-path="${item.path}"]`)!);
      await waitFor(() => expect(h.store.getState().previewLoading).toBe(false));
      expect(h.shell.argsOf("open_apfs_entry_in_os")).toEqual(command ? [{ volumeIndex: 0, path: item.path, revealOnly: false }] : []);
      expect(screen.queryByRole("textbox", { name: item.name }) !== null, `${sourceKind} ${item.name}`).toBe(editor);
      unmount();
    }
  });
});

describe("context menus", () => {
  it("act on the entry alone unless it is selected, and stay inside the window", async () => {
    const { h, user } = await drawExplorer([file("/a"), file("/b"), file("/c")]);
    const row = (path: string) => document.querySelector(`tr[data-path="${path}"]`)!;
    await user.click(row("/a"));
    await user.keyboard("{Shift>}");
    await user.click(row("/b"));
    await user.keyboard("{/Shift}");
    fireEvent.contextMenu(row("/b"), { clientX: 1000, clientY: 760 });
    let menu = screen.getByRole("menu");
    expect([menu.style.left, menu.style.top]).toEqual([`${window.innerWidth - 220}px`, `${window.innerHeight - 310}px`]);
    expect(within(menu).getAllByRole("menuitem").map((item) => item.textContent)).toEqual([
      "Export (2)", "Copy (Ctrl+C)", "Cut (Ctrl+X)", "Duplicate (Ctrl+D)", "Delete (2)",
    ]);
    expect(document.activeElement?.textContent).toBe("Export (2)");
    await user.keyboard("{ArrowUp}{ArrowUp}{ArrowUp}{Enter}");
    expect(h.store.getState().clipboard).toEqual({ mode: "move", paths: ["/a", "/b"] });
    expect(screen.queryByRole("menu")).toBeNull();

    fireEvent.contextMenu(row("/c"), { clientX: 10, clientY: 20 });
    menu = screen.getByRole("menu");
    expect([menu.style.left, menu.style.top]).toEqual(["10px", "20px"]);
    expect(h.store.getState().selectedPaths).toEqual(["/c"]);
    await user.click(within(menu).getByRole("menuitem", { name: "Delete" }));
    expect(screen.getByRole("dialog", { name: "Confirm Delete" }).textContent).toContain("'c'");
  });

  it("offers only reading items in a snapshot, and closes on a press elsewhere or Escape", async () => {
    const { user } = await drawExplorer([folder("/Docs")], { snapshot: "snap-1", sourceKind: "mounted-apfs" });
    fireEvent.contextMenu(document.querySelector('tr[data-path="/Docs"]')!, { clientX: 5, clientY: 5 });
    expect(within(screen.getByRole("menu")).getAllByRole("menuitem").map((item) => item.textContent)).toEqual([
      "Open", "Open in OS", "Reveal in Folder", "Export",
    ]);
    fireEvent.pointerDown(screen.getByRole("menu"));
    expect(screen.getByRole("menu")).toBeTruthy();
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.contextMenu(listing(), { clientX: 2000, clientY: 2000 });
    const menu = screen.getByRole("menu");
    expect([menu.style.left, menu.style.top]).toEqual([`${window.innerWidth - 210}px`, `${window.innerHeight - 230}px`]);
    expect(within(menu).getAllByRole("menuitem").map((item) => item.textContent)).toEqual(["Refresh", "Show Hidden Files"]);
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

describe("search, banners and the locked volume", () => {
  it("searches with an extension alone, clears on an empty form, and keeps results across a redraw", async () => {
    const { h, user, unmount } = await drawExplorer([file("/a")], { table: { search_apfs_volume: [file("/deep/report.pdf")] } });
    await user.type(screen.getByRole("textbox", { name: "ext (e.g. pdf)" }), " pdf {Enter}");
    await waitFor(() => expect(rowPaths()).toEqual(["/deep/report.pdf"]));
    expect(h.shell.argsOf("search_apfs_volume")).toEqual([
      { volumeIndex: 0, startPath: "/", query: "", useRegex: false, extension: "pdf", snapshot: null },
    ]);
    expect(screen.getByText("/deep/report.pdf")).toBeTruthy();
    unmount();
    renderWith(h, <ExplorerView />);
    expect(rowPaths()).toEqual(["/deep/report.pdf"]);
    expect(screen.getByRole<HTMLInputElement>("textbox", { name: "ext (e.g. pdf)" }).value).toBe("");
    await user.click(screen.getByRole("button", { name: "Search" }));
    expect(h.store.getState().searchResults).toBeNull();
    expect(rowPaths()).toEqual(["/a"]);
  });

  it("shows the banners and their buttons", async () => {
    const { h, user } = await drawExplorer([file("/a")], { snapshot: "snap-1", table: { clear_overlay: null } });
    act(() => h.store.setState({ overlay: { active: true, stagingDir: "/tmp/x", changeCount: 4, changes: [] } }));
    expect(screen.getByText("Viewing historical APFS Snapshot 'snap-1' (read-only time-travel)")).toBeTruthy();
    expect(screen.getByText("4 staged change(s) in Safe Overlay (raw APFS stays protected)")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Add Files" })).toBeNull();
    await user.click(screen.getByRole("button", { name: "Return to Live Volume" }));
    await waitFor(() => expect(h.store.getState().activeSnapshot).toBeNull());
    expect(screen.getByRole("button", { name: "Add Files" })).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Discard" }));
    await waitFor(() => expect(h.shell.commands()).toContain("clear_overlay"));
  });

  it("shows only the unlock card for a locked volume, and an empty folder without volumes", async () => {
    const { h, user, unmount } = await drawExplorer([], { volumes: [volume(0, "Vault", { isEncrypted: true })] });
    act(() => h.store.getState().openUnlockModal(null));
    expect(screen.getByRole("heading", { name: "Encrypted APFS Volume" })).toBeTruthy();
    expect(screen.queryByRole("toolbar")).toBeNull();
    await user.click(screen.getByRole("button", { name: "Unlock — Vault" }));
    expect(h.store.getState().unlockModalVolumeIndex).toBe(0);
    unmount();
    await drawExplorer([], { volumes: [] });
    expect(screen.getByText("This folder is empty.")).toBeTruthy();
  });
});

describe("the merge sort of listings", () => {
  it("sorts stably whatever the runs already in order", () => {
    const byKey = (a: [number, number], b: [number, number]) => a[0] - b[0];
    const inputs: number[][] = [[], [1], [1, 2, 3], [3, 2, 1], [2, 1, 2, 1, 3, 0, 2], Array.from({ length: 257 }, (_, i) => (i * 7919) % 13)];
    for (const keys of inputs) {
      const items = keys.map((key, index) => [key, index] as [number, number]);
      const expected = [...items].sort((a, b) => a[0] - b[0] || a[1] - b[1]);
      expect(naturalMergeSort(items, byKey), JSON.stringify(keys)).toEqual(expected);
    }
  });
});
