import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { AppShell } from "../src/frame/AppShell";
import { Sidebar } from "../src/frame/Sidebar";
import type { ContainerSummary } from "../src/backend/types";
import { container, entry, harness, opened, openWith, overlay, volume, type Answer, type Harness } from "./fakeShell";
import { renderWith } from "./render";

const kStartTable: Record<string, Answer> = {
  discover_disks: { os: "macos", elevatedHint: null, disks: [] },
  get_app_info: { version: "1.3.1", build: "b7", capabilities: { os: "linux", arch: "x86_64" } },
  list_webdav_drives: [],
};

const kDrive = {
  id: "d1", volumeIndex: 0, volumeName: "Data", snapshotName: null, port: 8080, url: "http://127.0.0.1:8080/",
  username: "vandrel", requireAuth: true, windowsCmd: "w", linuxCmd: "l", macosCmd: "m",
};

async function shellWith(prepare?: (h: Harness) => Promise<void> | void) {
  const h = harness({ ...kStartTable });
  if (prepare) await prepare(h);
  const view = renderWith(h, <AppShell />);
  await waitFor(() => expect(h.store.getState().disksLoading).toBe(false));
  h.shell.calls.length = 0;
  return { h, ...view };
}

describe("drops on the window", () => {
  // dropped paths, source open, snapshot shown, the command sent with its key argument (or none)
  const cases: Array<[string, string[], boolean, boolean, [string, unknown] | null]> = [
    ["a folder without a source opens it", ["/home/u/folder"], false, false, ["open_apfs_source", "/home/u/folder"]],
    ["a plain file and more without a source opens the first", ["/a.txt", "/b.dmg"], false, false, ["open_apfs_source", "/a.txt"]],
    ["one image with a source replaces it", ["/x/Other.DMG"], true, false, ["open_apfs_source", "/x/Other.DMG"]],
    ["one image while a snapshot is shown also opens it", ["/x/b.sparsebundle"], true, true, ["open_apfs_source", "/x/b.sparsebundle"]],
    ["two images with a source are imported", ["/x/a.dmg", "/x/b.img"], true, false, ["import_files_to_apfs", ["/x/a.dmg", "/x/b.img"]]],
    ["files while a snapshot is shown do nothing", ["/x/a.txt"], true, true, null],
    ["an empty drop does nothing", [], false, false, null],
  ];
  it.each(cases)("%s", async (_name, paths, withSource, inSnapshot, expected) => {
    const { h } = await shellWith(async (h) => {
      if (withSource) await openWith(h, [volume(0, "Data")], [entry("/Docs", "directory")]);
      if (inSnapshot) h.store.setState({ activeSnapshot: "snap-1" });
      h.shell.table.open_apfs_source = opened(paths[0] ?? "/", [volume(0, "Data")]);
      h.shell.table.import_files_to_apfs = { mode: "safe-overlay", affectedPath: "/", count: paths.length, overlay: overlay(paths.length) };
    });
    act(() => h.shell.emit("drag-enter"));
    expect(screen.getByTestId("drop-veil").textContent).toContain(withSource ? "Drop files to add into /" : "Drop an APFS Disk Image");
    act(() => h.shell.emit("drag-drop", { paths }));
    expect(screen.queryByTestId("drop-veil")).toBeNull();
    await waitFor(() => expect(h.store.getState().busyMessage).toBeNull());
    const sent = h.shell.calls.filter((call) => call.command === "open_apfs_source" || call.command === "import_files_to_apfs");
    if (expected === null) expect(sent).toEqual([]);
    else {
      expect(sent[0].command).toBe(expected[0]);
      expect(sent[0].args.path ?? sent[0].args.hostPaths).toEqual(expected[1]);
    }
  });

  it("hides the veil when the drag leaves and stops listening when the frame goes", async () => {
    const { h, unmount } = await shellWith();
    expect(h.shell.listening("drag-drop")).toBe(1);
    act(() => h.shell.emit("drag-enter"));
    expect(screen.getByTestId("drop-veil").textContent).toContain("Drag & drop an APFS");
    act(() => h.shell.emit("drag-leave"));
    expect(screen.queryByTestId("drop-veil")).toBeNull();
    unmount();
    expect(["drag-enter", "drag-leave", "drag-drop"].map((event) => h.shell.listening(event as "drag-drop"))).toEqual([0, 0, 0]);
  });
});

describe("window-wide shortcuts", () => {
  it("open the image picker with Cmd+O or Ctrl+O, even from a text field, and settings with Cmd+,", async () => {
    const { h, user } = await shellWith((h) => void (h.shell.table["shell:open_dialog"] = null));
    const field = document.body.appendChild(document.createElement("input"));
    field.focus();
    for (const keys of ["{Meta>}o{/Meta}", "{Control>}O{/Control}"]) await user.keyboard(keys);
    expect(h.shell.commands()).toEqual(["shell:open_dialog", "shell:open_dialog"]);
    expect(h.shell.argsOf("shell:open_dialog")[0].filters).toEqual([
      { name: "APFS Disk Images", extensions: ["dmg", "img", "raw", "dd", "bin", "sparseimage"] },
    ]);
    await user.keyboard("{Control>},{/Control}");
    expect(h.store.getState().settingsOpen).toBe(true);
    expect(screen.getByRole("dialog", { name: "Vandrel Settings" })).toBeTruthy();
    field.remove();
  });
});

describe("the title bar", () => {
  it("closes at once without staged changes or drives, and asks first with either", async () => {
    // overlay change count, running drives, guard shown, apply offered
    const cases: Array<[number, number, boolean, boolean]> = [
      [0, 0, false, false],
      [0, 1, true, false],
      [3, 0, true, true],
    ];
    for (const [changes, drives, guarded, apply] of cases) {
      const { h, user, unmount } = await shellWith(async (h) => {
        await openWith(h, [volume(0, "Data")]);
        h.shell.table.close_apfs_source = null;
      });
      act(() => h.store.setState({ overlay: changes > 0 ? overlay(changes) : null, webdavDrives: drives > 0 ? [kDrive] : [] }));
      const close = screen.getByRole("button", { name: "Close Source" });
      await user.click(close);
      if (!guarded) {
        expect(h.shell.commands()).toEqual(["close_apfs_source"]);
      } else {
        const dialog = screen.getByRole("dialog", { name: "Confirm Closing Source" });
        expect(dialog.textContent).toContain(`discard ${changes} pending Safe Overlay change(s) and stop ${drives} active`);
        expect(document.activeElement).toBe(within(dialog).getByRole("button", { name: "Cancel" }));
        expect(within(dialog).queryByRole("button", { name: "Apply / Export Changes..." }) !== null).toBe(apply);
        await user.keyboard("{Escape}");
        expect(screen.queryByRole("dialog")).toBeNull();
        expect(document.activeElement).toBe(close);
        expect(h.shell.commands()).toEqual([]);
        await user.click(close);
        await user.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Close Source" }));
        expect(h.shell.commands()).toEqual(["close_apfs_source"]);
      }
      await waitFor(() => expect(h.store.getState().source).toBeNull());
      unmount();
    }
  });

  it("asks before another source replaces one with staged changes", async () => {
    const { h, user } = await shellWith(async (h) => {
      await openWith(h, [volume(0, "Data")]);
      h.store.setState({ overlay: overlay(2) });
    });
    h.shell.table.open_apfs_source = opened("/other.dmg", [volume(0, "Other")]);
    await act(() => h.store.getState().openSourcePath("/other.dmg"));
    const dialog = screen.getByRole("dialog", { name: "Confirm Closing Source" });
    expect(dialog.textContent).toContain("/other.dmg");
    await user.click(within(dialog).getByRole("button", { name: "Open" }));
    await waitFor(() => expect(h.store.getState().source?.container.volumes[0].name).toBe("Other"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("keeps the tab key inside an open dialog", async () => {
    const { user } = await shellWith();
    await user.click(screen.getByRole("button", { name: "Settings" }));
    const dialog = screen.getByRole("dialog");
    for (let step = 0; step < 8; step += 1) {
      await user.tab();
      expect(dialog.contains(document.activeElement)).toBe(true);
    }
    await user.tab({ shift: true });
    expect(dialog.contains(document.activeElement)).toBe(true);
  });

  it("closes a dialog on a press and release outside it, not inside", async () => {
    const { h, user } = await shellWith();
    await user.click(screen.getByRole("button", { name: "Settings" }));
    const dialog = screen.getByRole("dialog");
    dialog.getBoundingClientRect = () => ({ left: 100, top: 100, right: 400, bottom: 300, width: 300, height: 200, x: 100, y: 100, toJSON: () => ({}) });
    const press = (type: string, x: number) => fireEvent(dialog, new MouseEvent(type, { bubbles: true, clientX: x, clientY: 200 }));
    press("pointerdown", 200);
    press("pointerup", 500);
    expect(h.store.getState().settingsOpen).toBe(true);
    press("pointerdown", 500);
    press("pointerup", 20);
    expect(h.store.getState().settingsOpen).toBe(false);
  });
});

describe("the frame's status line, progress bar and notices", () => {
  it("shows the work under way, the source's item count, or the tagline", async () => {
    const { h } = await shellWith();
    const status = () => document.querySelector(".vd-statusbar")!.textContent;
    expect(status()).toContain("Cross-Platform APFS Reader");
    expect(status()).toContain("Tamberlyn · APFS Engine");
    expect(screen.queryByRole("progressbar")).toBeNull();
    await act(() => openWith(h, [volume(0, "Data")], [entry("/a"), entry("/.hidden")]));
    expect(status()).toContain("/images/disk.dmg · 2 items");
    act(() => h.store.setState({ searchResults: [entry("/x")] }));
    expect(status()).toContain("/images/disk.dmg · 1 items");
    for (const busy of [{ busyMessage: "/out/backup.img" }, { integrityLoading: true }, { spaceLoading: true }]) {
      act(() => h.store.setState(busy));
      expect(screen.getByRole("progressbar", { name: "Loading" })).toBeTruthy();
      act(() => h.store.setState({ busyMessage: null, integrityLoading: false, spaceLoading: false }));
    }
    act(() => h.store.setState({ busyMessage: "/out/backup.img" }));
    expect(status()).toContain("Working: /out/backup.img");
  });

  it("shows five notices at most and removes one when clicked", async () => {
    const { h, user } = await shellWith();
    act(() => {
      for (const n of [1, 2, 3, 4, 5, 6]) h.store.getState().pushToast(n === 6 ? "error" : "info", `notice ${n}`);
    });
    const texts = () => screen.getAllByRole("status").filter((el) => el.classList.contains("vd-toast")).map((el) => el.textContent);
    expect(texts()).toEqual(["notice 2", "notice 3", "notice 4", "notice 5", "notice 6"]);
    expect(screen.getByText("notice 6").className).toBe("vd-toast error");
    await user.click(screen.getByText("notice 3"));
    expect(texts()).toEqual(["notice 2", "notice 4", "notice 5", "notice 6"]);
  });
});

describe("notices while a dialog is open", () => {
  it("are drawn inside the open dialog, where a click dismisses the notice and leaves the dialog open, and in the frame again once it closes", async () => {
    const { h, user } = await shellWith();
    act(() => h.store.getState().setSettingsOpen(true));
    const dialog = document.querySelector<HTMLDialogElement>("dialog[open]")!;
    act(() => h.store.getState().pushToast("error", "Geçersiz dosya/klasör adı: 'a/b'"));
    const notice = screen.getByText("Invalid file or folder name: 'a/b'");
    expect(dialog.contains(notice)).toBe(true);
    await user.click(notice);
    expect(screen.queryByText("Invalid file or folder name: 'a/b'")).toBeNull();
    expect(dialog.open).toBe(true);
    act(() => h.store.getState().pushToast("info", "later"));
    act(() => h.store.getState().setSettingsOpen(false));
    await waitFor(() => expect(dialog.open).toBe(false));
    expect(dialog.contains(screen.getByText("later"))).toBe(false);
  });
});

describe("the sidebar", () => {
  function drawSidebar(summary: Partial<ContainerSummary>, sourceKind = "raw", sourcePath = "/images/disk.dmg") {
    const h = harness();
    const base = opened(sourcePath, [], sourceKind);
    h.store.setState({ source: { ...base, sourcePath, container: { ...container([]), ...summary } } });
    return { h, ...renderWith(h, <Sidebar />) };
  }

  it("draws the container's line and usage bar from what is known", () => {
    // container fields, expected line, expected bar width (null: no bar)
    const cases: Array<[Partial<ContainerSummary>, string, string | null]> = [
      [{ totalBytes: 4096000, usedBytes: 1024000, latestXid: 42 }, "3.91 MB · XID #42 · 4096B", "25%"],
      [{ totalBytes: 0, usedBytes: 10, freeBytes: 0, latestXid: 0 }, "0 B · 4096B", "0%"],
      [{ totalBytes: 1000, usedBytes: null, freeBytes: 5 }, "1000 B · XID #42 · 4096B", "0%"],
      [{ totalBytes: 1000, usedBytes: 1005, freeBytes: 0 }, "1000 B · XID #42 · 4096B", "100%"],
      [{ totalBytes: 1000, usedBytes: 5, freeBytes: null }, "1000 B · XID #42 · 4096B", null],
    ];
    for (const [summary, line, width] of cases) {
      const { unmount, container: root } = drawSidebar(summary);
      const card = screen.getByTestId("container-card");
      expect(card.textContent).toContain("C0FFEE00-0000-4000…");
      expect(within(card).getByTitle("C0FFEE00-0000-4000-8000-000000000001")).toBeTruthy();
      expect(card.querySelector(".vd-vol-meta")!.textContent).toBe(line);
      const fill = root.querySelector<HTMLElement>(".vd-bar-fill");
      expect(fill?.style.width ?? null).toBe(width);
      expect(card.textContent?.includes("Used:")).toBe(width !== null);
      unmount();
    }
  });

  it("lists the sections and volumes, switching tab and volume on click", async () => {
    const volumes = [
      volume(0, "Data"),
      volume(1, "Vault", { isEncrypted: true, numFiles: 0, numDirectories: 0, isCaseInsensitive: true }),
      volume(2, "Open", { isEncrypted: true, isUnlocked: true }),
    ];
    const h = harness({ list_apfs_dir: [], list_apfs_snapshots: [] });
    h.store.setState({ source: opened("/Volumes/USB", volumes, "mounted-apfs"), webdavDrives: [kDrive] });
    const { user } = renderWith(h, <Sidebar />);
    const nav = screen.getByRole("navigation", { name: "Main sections" });
    expect(within(nav).getAllByRole("button").map((b) => b.textContent)).toEqual([
      "File Explorer", "Virtual Drive & Mount1", "Snapshots", "Disks & Partitions", "Storage Map", "Integrity Audit",
    ]);
    await user.click(within(nav).getByRole("button", { name: "Storage Map" }));
    expect(h.store.getState().activeTab).toBe("space");
    expect(within(nav).getByRole("button", { name: "Storage Map" }).className).toBe("vd-nav-btn active");
    expect(screen.getByText("Volumes (3)")).toBeTruthy();
    const cards = screen.getAllByRole("button", { pressed: false }).concat(screen.getAllByRole("button", { pressed: true }));
    expect(cards.length).toBe(3);
    const vault = screen.getByText("Vault").closest("button")!;
    expect(within(vault).getByRole("img", { name: "Encrypted (Locked)" })).toBeTruthy();
    expect(vault.textContent).toContain("Live Read-Write (APFS) · CI");
    expect(screen.getByText("Open").closest("button")!.textContent).toContain("3 F · 2 D · CS");
    expect(within(screen.getByText("Open").closest("button")!).getByRole("img", { name: "Unlocked" })).toBeTruthy();
    expect(vault.querySelector("[data-glyph=disk]")!.getAttribute("data-kind")).toBe("external");
    await user.click(vault);
    expect(h.store.getState().activeVolumeIndex).toBe(1);
    expect(h.store.getState().unlockModalVolumeIndex).toBe(1);
  });
});

describe("inline styles", () => {
  it("are set through the style object on every screen, never as attributes the page's policy refuses", async () => {
    const setAttribute = vi.spyOn(Element.prototype, "setAttribute");
    const { h, user } = await shellWith(async (h) => {
      await openWith(h, [volume(0, "Data")], [entry("/Docs", "directory"), entry("/a.txt")]);
    });
    act(() =>
      h.store.setState({
        webdavDrives: [kDrive],
        spaceReport: { rootPath: "/", totalBytes: 10, totalFiles: 1, totalDirs: 1, topFolders: [], topFiles: [{ path: "/a.txt", name: "a.txt", sizeBytes: 10, fileCount: 1, percent: 50 }], byExtension: [] },
        disksReport: null,
      }),
    );
    const nav = screen.getByRole("navigation", { name: "Main sections" });
    for (const section of ["Virtual Drive & Mount", "Snapshots", "Disks & Partitions", "Storage Map", "Integrity Audit", "File Explorer"])
      await user.click(within(nav).getByRole("button", { name: new RegExp(`^${section}`) }));
    await user.click(screen.getByRole("button", { name: "Settings" }));
    const styleWrites = setAttribute.mock.calls.filter(([name]) => name.toLowerCase() === "style");
    setAttribute.mockRestore();
    expect(styleWrites).toEqual([]);
    expect(document.querySelector<HTMLElement>(".vd-bar-fill")?.style.width).toBeTruthy();
  });
});
