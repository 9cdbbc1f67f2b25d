import { describe, expect, it } from "vitest";
import { kEditorPreviewBytes, previewIsEditable } from "../src/store/appStore";
import { deferred, entry, harness, opened, openWith, overlay, toastTexts, volume, type Harness } from "./fakeShell";

const kDrive = {
  id: "d1", volumeIndex: 0, volumeName: "Data", snapshotName: null, port: 8080, url: "http://127.0.0.1:8080/",
  username: "vandrel", requireAuth: true, windowsCmd: "w", linuxCmd: "l", macosCmd: "m",
};

describe("store creation and settings", () => {
  it("reads theme, hidden flag and recent sources from storage, ignoring damaged values", () => {
    const good = { path: "/a.dmg", label: "A", sourceKind: "udif-dmg" };
    const cases: Array<[Record<string, string>, string, boolean, unknown[]]> = [
      [{}, "deep-sea-dark", false, []],
      [{ "vandrel.theme": "high-contrast", "vandrel.showHidden": "1" }, "high-contrast", true, []],
      [{ "vandrel.theme": "neon", "vandrel.showHidden": "true" }, "deep-sea-dark", false, []],
      [{ "vandrel.recentSources": "{not json" }, "deep-sea-dark", false, []],
      [{ "vandrel.recentSources": '{"path":"/a"}' }, "deep-sea-dark", false, []],
      [{ "vandrel.recentSources": JSON.stringify([good, { path: 1, label: "x", sourceKind: "raw" }, "x", null]) }, "deep-sea-dark", false, [good]],
      [{ "vandrel.recentSources": JSON.stringify(Array.from({ length: 9 }, (_, i) => ({ ...good, path: `/${i}` }))) }, "deep-sea-dark", false,
        Array.from({ length: 6 }, (_, i) => ({ ...good, path: `/${i}` }))],
    ];
    for (const [stored, theme, hidden, recent] of cases) {
      const state = harness({}, stored).store.getState();
      expect([state.theme, state.showHidden, state.recentSources], JSON.stringify(stored)).toEqual([theme, hidden, recent]);
    }
  });

  it("outside the shell only applies the theme and reports no disk scan", async () => {
    const h = harness({}, { "vandrel.theme": "deep-sea-light" }, false);
    expect(h.store.getState().disksLoading).toBe(false);
    await h.store.getState().init();
    await h.store.getState().openSourcePath("/a.dmg");
    await h.store.getState().closeSource();
    expect(h.root.dataset.theme).toBe("deep-sea-light");
    expect(h.shell.calls).toEqual([]);
  });

  it("init applies the theme, scans disks and reads app info and drives", async () => {
    const h = harness({
      discover_disks: { os: "macos", elevatedHint: null, disks: [] },
      get_app_info: { version: "1.3.1", build: "b", capabilities: {} },
      list_webdav_drives: [kDrive],
    });
    expect(h.store.getState().disksLoading).toBe(true);
    await h.store.getState().init();
    const state = h.store.getState();
    expect(h.root.dataset.theme).toBe("deep-sea-dark");
    expect(h.storage.data["vandrel.theme"]).toBe("deep-sea-dark");
    expect(h.shell.argsOf("discover_disks")).toEqual([{ force: false }]);
    expect([state.appInfo?.version, state.webdavDrives, state.disksLoading, state.disksReport?.os]).toEqual(["1.3.1", [kDrive], false, "macos"]);

    h.shell.table.get_app_info = () => {
      throw "Background task error: pool gone";
    };
    h.shell.table.discover_disks = () => {
      throw "discovery failed";
    };
    await h.store.getState().init();
    expect(toastTexts(h).sort()).toEqual([["error", "Background task error: pool gone"], ["error", "discovery failed"]]);
    expect(h.store.getState().disksReport?.os).toBe("macos");
    expect(h.store.getState().disksLoading).toBe(false);
  });

  it("switches theme and hidden entries and keeps them", () => {
    const h = harness();
    h.store.getState().setTheme("high-contrast");
    h.store.getState().toggleShowHidden();
    expect([h.root.dataset.theme, h.storage.data["vandrel.theme"], h.store.getState().theme]).toEqual(["high-contrast", "high-contrast", "high-contrast"]);
    expect(h.storage.data["vandrel.showHidden"]).toBe("1");
    h.store.getState().toggleShowHidden();
    expect(h.storage.data["vandrel.showHidden"]).toBe("0");
  });
});

describe("notices", () => {
  it("show at most five, each for 5200 ms unless dismissed earlier", () => {
    const h = harness();
    for (const n of [1, 2, 3, 4, 5, 6]) h.store.getState().pushToast("info", `n${n}`);
    expect(h.store.getState().toasts.map((t) => [t.id, t.text])).toEqual([[2, "n2"], [3, "n3"], [4, "n4"], [5, "n5"], [6, "n6"]]);
    expect(h.timers.map((t) => t.ms)).toEqual(Array(6).fill(5200));
    h.store.getState().dismissToast(4);
    h.store.getState().dismissToast(99);
    h.timers[0].callback(); // the first notice was already dropped
    h.timers[1].callback();
    expect(h.store.getState().toasts.map((t) => t.id)).toEqual([3, 5, 6]);
  });
});

describe("opening and closing a source", () => {
  it("keeps up to six recent sources, newest first, labelled by volume or path", async () => {
    const h = harness({ list_apfs_dir: [], list_apfs_snapshots: [] });
    const open = async (path: string, volumes: ReturnType<typeof volume>[]) => {
      h.shell.table.open_apfs_source = opened(path, volumes, "udif-dmg");
      await h.store.getState().openSourcePath(path);
    };
    await open("/img/a.dmg", [volume(0, "Macintosh HD")]);
    await open("/img/b.dmg", []);
    await open("/mnt/folder/", []);
    await open("/img/a.dmg", [volume(0, "Macintosh HD")]);
    expect(h.store.getState().recentSources).toEqual([
      { path: "/img/a.dmg", label: "Macintosh HD", sourceKind: "udif-dmg" },
      { path: "/mnt/folder/", label: "/mnt/folder/", sourceKind: "udif-dmg" },
      { path: "/img/b.dmg", label: "b.dmg", sourceKind: "udif-dmg" },
    ]);
    for (const n of [1, 2, 3, 4, 5, 6]) await open(`/img/${n}.img`, []);
    expect(h.store.getState().recentSources.map((r) => r.path)).toEqual(["/img/6.img", "/img/5.img", "/img/4.img", "/img/3.img", "/img/2.img", "/img/1.img"]);
    expect(JSON.parse(h.storage.data["vandrel.recentSources"])).toEqual(h.store.getState().recentSources);
    h.store.getState().clearRecentSources();
    expect([h.store.getState().recentSources, h.storage.data["vandrel.recentSources"]]).toEqual([[], "[]"]);
  });

  it("resets the view, lists the first volume and tells how many volumes opened", async () => {
    const h = harness({ list_webdav_drives: [] });
    h.store.setState({ activeTab: "space", clipboard: { mode: "copy", paths: ["/x"] }, webdavDrives: [kDrive], overlay: overlay(0) });
    h.shell.table.open_apfs_source = opened("/images/disk.dmg", [volume(0, "Data"), volume(1, "Preboot")]);
    h.shell.table.list_apfs_dir = [entry("/a.txt")];
    h.shell.table.list_apfs_snapshots = [];
    await h.store.getState().openSourcePath("/images/disk.dmg");
    const state = h.store.getState();
    expect(state.source?.sourcePath).toBe("/images/disk.dmg");
    expect([state.activeTab, state.clipboard, state.overlay, state.currentPath, state.busyMessage]).toEqual(["explorer", null, null, "/", null]);
    expect(state.entries.map((e) => e.path)).toEqual(["/a.txt"]);
    expect(state.webdavDrives).toEqual([kDrive]);
    expect(toastTexts(h)).toEqual([["success", "2 APFS volume(s) opened (raw)"]]);
  });

  it("says which transaction it opened when damaged newer checkpoints were passed over", async () => {
    const h = harness({ list_webdav_drives: [] });
    const reply = opened("/images/cut.img", [volume(0, "Data")]);
    h.shell.table.open_apfs_source = {
      ...reply,
      checkpointFallback: { usedXid: 7, usedBlockPaddr: 3, reason: "transaction 9 at block 5: bad checksum", skipped: [] },
    };
    h.shell.table.list_apfs_dir = [];
    h.shell.table.list_apfs_snapshots = [];
    await h.store.getState().openSourcePath("/images/cut.img");
    expect(toastTexts(h)).toEqual([
      ["success", "1 APFS volume(s) opened (raw)"],
      ["warning", "Daha yeni bir denetim noktası hasarlı; 7 numaralı işlem açıldı: transaction 9 at block 5: bad checksum"],
    ]);
  });

  it("opens the unlock dialog instead of listing a locked first volume", async () => {
    const h = harness();
    await openWith(h, [volume(0, "Secret", { isEncrypted: true })]);
    expect(h.store.getState().unlockModalVolumeIndex).toBe(0);
    expect(h.shell.calls).toEqual([]);
  });

  it("keeps the open source when another fails to open", async () => {
    const h = harness();
    await openWith(h, [volume(0, "Data")], [entry("/a.txt")]);
    h.shell.table.open_apfs_source = () => {
      throw "No APFS container found";
    };
    await h.store.getState().openSourcePath("/bad.img");
    const state = h.store.getState();
    expect([state.source?.sourcePath, state.entries.length, state.busyMessage]).toEqual(["/images/disk.dmg", 1, null]);
    expect(toastTexts(h).at(-1)).toEqual(["error", "No APFS container found"]);
  });

  it("asks before replacing a source whose overlay holds staged changes", async () => {
    const h = harness();
    await openWith(h, [volume(0, "Data")]);
    h.store.setState({ overlay: overlay(2) });
    h.shell.table.open_apfs_source = opened("/other.img", [], "raw");
    await h.store.getState().openSourcePath("/other.img", 3);
    expect(h.shell.calls).toEqual([]);
    expect(h.store.getState().pendingSource).toEqual({ path: "/other.img", partitionIndex: 3 });
    h.store.getState().cancelPendingSource();
    expect(h.store.getState().pendingSource).toBeNull();

    await h.store.getState().openSourcePath("/other.img", 3);
    await h.store.getState().confirmPendingSource();
    expect(h.shell.argsOf("open_apfs_source")).toEqual([{ path: "/other.img", partitionIndex: 3 }]);
    expect([h.store.getState().source?.sourcePath, h.store.getState().overlay, h.store.getState().pendingSource]).toEqual(["/other.img", null, null]);
  });

  it("opens what the pickers choose, and nothing when they are cancelled", async () => {
    const h = harness({ open_apfs_source: opened("/x", []) });
    for (const answer of ["/img/a.dmg", null, "/Volumes/Bundle.sparsebundle"]) {
      h.shell.table["shell:open_dialog"] = answer;
      await h.store.getState().openImageDialog();
      await h.store.getState().openBundleDialog();
    }
    expect(h.shell.argsOf("open_apfs_source").map((a) => a.path)).toEqual([
      "/img/a.dmg", "/img/a.dmg", "/Volumes/Bundle.sparsebundle", "/Volumes/Bundle.sparsebundle",
    ]);
    expect(h.shell.argsOf("shell:open_dialog").map((a) => a.directory)).toEqual([false, true, false, true, false, true]);
  });

  it("closes: resets the source state and forgets the drives the back end stopped", async () => {
    const h = harness({ close_apfs_source: null });
    await openWith(h, [volume(0, "Data")], [entry("/a")]);
    h.store.setState({ activeTab: "mount", webdavDrives: [kDrive], webdavTokens: { d1: "t" }, overlay: overlay(1) });
    await h.store.getState().closeSource();
    const state = h.store.getState();
    expect([state.source, state.entries, state.overlay, state.webdavDrives, state.webdavTokens, state.activeTab]).toEqual([null, [], null, [], {}, "mount"]);
  });
});

describe("volumes, folders and history", () => {
  it("keeps a history of at most 50 folders and moves through it", async () => {
    const h = harness();
    await openWith(h, [volume(0, "Data")]);
    const s = () => h.store.getState();
    await s().navigateTo("/a");
    await s().navigateTo("/a");
    await s().navigateTo("/b");
    expect([s().navHistory, s().navIndex]).toEqual([["/", "/a", "/b"], 2]);
    await s().goBack();
    await s().goBack();
    await s().goBack();
    expect([s().currentPath, s().navIndex]).toEqual(["/", 0]);
    await s().goForward();
    await s().navigateTo("/c");
    expect([s().navHistory, s().navIndex]).toEqual([["/", "/a", "/c"], 2]);
    await s().goForward();
    expect(s().currentPath).toBe("/c");
    for (let n = 0; n < 60; n++) await s().navigateTo(`/d${n}`);
    expect([s().navHistory.length, s().navIndex, s().navHistory[0], s().navHistory[49]]).toEqual([50, 49, "/d10", "/d59"]);
    expect(h.shell.argsOf("list_apfs_dir").at(-1)).toEqual({ volumeIndex: 0, path: "/d59", snapshot: null });
  });

  it("puts the previous folder back when a listing fails", async () => {
    const h = harness();
    await openWith(h, [volume(0, "Data")], [entry("/a", "directory")]);
    h.store.getState().selectAllPaths(["/a"]);
    h.shell.table.list_apfs_dir = () => {
      throw "Path not found: /gone";
    };
    await h.store.getState().navigateTo("/gone");
    const state = h.store.getState();
    expect([state.currentPath, state.navHistory, state.navIndex, state.entriesLoading]).toEqual(["/", ["/"], 0, false]);
    expect([state.entries.map((e) => e.path), state.selectedPaths]).toEqual([["/a"], ["/a"]]);
    expect(toastTexts(h)).toEqual([["error", "Path not found: /gone"]]);
  });

  it("switches volumes, keeping the overlay and the audit that belong to the source", async () => {
    const h = harness();
    await openWith(h, [volume(0, "Data"), volume(1, "Vault", { isEncrypted: true }), volume(2, "VM")]);
    h.store.setState({ overlay: overlay(1), integrityReport: { healthy: true } as never, clipboard: { mode: "move", paths: ["/x"] } });
    await h.store.getState().selectVolume(1);
    let state = h.store.getState();
    expect([state.activeVolumeIndex, state.unlockModalVolumeIndex, state.entries, state.clipboard]).toEqual([1, 1, [], null]);
    expect(h.shell.calls).toEqual([]);
    await h.store.getState().selectVolume(2);
    await h.store.getState().selectVolume(7);
    state = h.store.getState();
    expect([state.activeVolumeIndex, state.overlay?.changeCount, state.integrityReport?.healthy]).toEqual([2, 1, true]);
    expect(h.shell.commands().sort()).toEqual(["list_apfs_dir", "list_apfs_snapshots"]);
  });

  it("unlocks a volume, replacing the container, or keeps the dialog open", async () => {
    const h = harness();
    await openWith(h, [volume(0, "Data"), volume(1, "Vault", { isEncrypted: true })]);
    h.shell.table.unlock_apfs_volume = () => {
      throw "Wrong passphrase or no matching key";
    };
    h.store.getState().openUnlockModal(1);
    expect(await h.store.getState().unlockVolume(1, "nope")).toBe(false);
    expect(h.store.getState().unlockModalVolumeIndex).toBe(1);

    const unlocked = opened("", [volume(0, "Data"), volume(1, "Vault", { isEncrypted: true, isUnlocked: true })]).container;
    h.shell.table.unlock_apfs_volume = unlocked;
    expect(await h.store.getState().unlockVolume(1, "secret words")).toBe(true);
    const state = h.store.getState();
    expect([state.source?.container, state.unlockModalVolumeIndex]).toEqual([unlocked, null]);
    expect(toastTexts(h)).toEqual([["error", "Wrong passphrase or no matching key"], ["success", "Vault unlocked"]]);
    expect(h.shell.argsOf("list_apfs_snapshots")).toEqual([{ volumeIndex: 1 }]);
    expect(JSON.stringify(state)).not.toContain("secret words");

    h.shell.table.unlock_apfs_volume = opened("", []).container;
    await h.store.getState().unlockVolume(4, "x");
    expect(toastTexts(h).at(-1)).toEqual(["success", "Volume 4 unlocked"]);
  });

  it("browses a snapshot from its root and lists with its name", async () => {
    const h = harness();
    await openWith(h, [volume(0, "Data")]);
    await h.store.getState().navigateTo("/a");
    h.store.setState({ activeTab: "snapshots" });
    await h.store.getState().activateSnapshot("com.apple.os.update-1");
    const state = h.store.getState();
    expect([state.activeSnapshot, state.currentPath, state.activeTab]).toEqual(["com.apple.os.update-1", "/", "explorer"]);
    expect(h.shell.argsOf("list_apfs_dir").at(-1)).toEqual({ volumeIndex: 0, path: "/", snapshot: "com.apple.os.update-1" });
  });
});

describe("stale replies", () => {
  async function twoCalls(h: Harness, command: string) {
    const replies = [deferred(), deferred()];
    let n = 0;
    h.shell.table[command] = () => replies[n++].promise;
    return replies;
  }

  it("drop a listing overtaken by a newer one", async () => {
    const h = harness();
    await openWith(h, [volume(0, "Data")]);
    const [slow, fast] = await twoCalls(h, "list_apfs_dir");
    const first = h.store.getState().navigateTo("/slow");
    const second = h.store.getState().navigateTo("/fast");
    fast.resolve([entry("/fast/f")]);
    await second;
    expect(h.store.getState().entriesLoading).toBe(false);
    slow.resolve([entry("/slow/s")]);
    await first;
    const state = h.store.getState();
    expect([state.currentPath, state.entries.map((e) => e.path), state.entriesLoading]).toEqual(["/fast", ["/fast/f"], false]);
  });

  it("drop a failed listing, a search and a report that the page has moved past", async () => {
    const h = harness();
    await openWith(h, [volume(0, "Data")]);
    const [failing, current] = await twoCalls(h, "list_apfs_dir");
    const search = deferred();
    h.shell.table.search_apfs_volume = () => search.promise;
    const space = deferred();
    h.shell.table.analyze_apfs_space = () => space.promise;

    const searching = h.store.getState().runSearch("q", false, "  ");
    const analysing = h.store.getState().runSpaceAnalysis();
    const first = h.store.getState().navigateTo("/a");
    const second = h.store.getState().navigateTo("/b");
    current.resolve([]);
    await second;
    failing.reject("late failure");
    search.resolve([entry("/old/hit")]);
    await Promise.all([first, searching]);
    h.shell.table.open_apfs_source = opened("/second.img", []);
    await h.store.getState().openSourcePath("/second.img");
    space.resolve({ rootPath: "/" });
    await analysing;
    const state = h.store.getState();
    expect([state.currentPath, state.searchResults, state.spaceReport, state.spaceLoading, state.entriesLoading]).toEqual(["/", null, null, false, false]);
    expect(toastTexts(h).filter(([kind]) => kind === "error")).toEqual([]);
    expect(h.shell.argsOf("search_apfs_volume")).toEqual([
      { volumeIndex: 0, startPath: "/", query: "q", useRegex: false, extension: null, snapshot: null },
    ]);
  });

  it("never show one entry's details for another", async () => {
    const h = harness();
    const a = entry("/a.txt");
    const b = entry("/b.bin");
    await openWith(h, [volume(0, "Data")], [a, b]);
    const stats = [deferred(), deferred()];
    let n = 0;
    h.shell.table.stat_apfs_entry = () => stats[n++].promise;
    h.shell.table.preview_apfs_file = (args: Record<string, unknown>) => ({ path: args.path, kind: "text" });
    const selectA = h.store.getState().selectFileEntry(a);
    const selectB = h.store.getState().selectFileEntry(b);
    stats[1].resolve({ entry: b });
    await selectB;
    stats[0].resolve({ entry: a });
    await selectA;
    const state = h.store.getState();
    expect([state.selectedEntry?.path, state.selectedStat?.entry.path, state.preview?.path, state.previewLoading]).toEqual(["/b.bin", "/b.bin", "/b.bin", false]);
  });
});

describe("selection", () => {
  const list = ["/a", "/b", "/c", "/d"].map((p) => entry(p));

  it("selects one, a range from the anchor, or toggles", async () => {
    const cases: Array<[string | null, string[], string, { rangeList?: typeof list; multi?: boolean }, string[]]> = [
      [null, [], "/b", {}, ["/b"]],
      ["/b", ["/b"], "/d", { rangeList: list }, ["/b", "/c", "/d"]],
      ["/c", ["/c"], "/a", { rangeList: list }, ["/a", "/b", "/c"]],
      ["/zz", ["/zz"], "/c", { rangeList: list }, ["/c"]],
      [null, [], "/c", { rangeList: list }, ["/c"]],
      ["/a", ["/a", "/c"], "/c", { multi: true }, ["/a"]],
      ["/a", ["/a"], "/d", { multi: true }, ["/a", "/d"]],
    ];
    for (const [anchor, selected, clicked, options, expected] of cases) {
      const h = harness({}, {}, false);
      h.store.setState({ selectedEntry: anchor ? entry(anchor) : null, selectedPaths: selected });
      await h.store.getState().selectFileEntry(entry(clicked), options);
      expect([h.store.getState().selectedPaths, h.store.getState().selectedEntry?.path], `${anchor} ${clicked}`).toEqual([expected, clicked]);
    }
  });

  it("reads a folder's details without a preview, and previews editable files in full", async () => {
    const h = harness({ stat_apfs_entry: { entry: {} }, preview_apfs_file: { kind: "text" } });
    await openWith(h, [volume(0, "Data")]);
    h.shell.table.stat_apfs_entry = { entry: {} };
    h.shell.table.preview_apfs_file = { kind: "text" };
    for (const item of [entry("/dir", "directory"), entry("/notes.md"), entry("/photo.png"), entry("/link.txt", "symlink")])
      await h.store.getState().selectFileEntry(item);
    expect(h.shell.commands()).toEqual(["stat_apfs_entry", "stat_apfs_entry", "preview_apfs_file", "stat_apfs_entry", "preview_apfs_file", "stat_apfs_entry"]);
    expect(h.shell.argsOf("preview_apfs_file").map((a) => [a.path, a.offset, a.maxBytes])).toEqual([
      ["/notes.md", 0, kEditorPreviewBytes],
      ["/photo.png", 0, null],
    ]);
    h.shell.table.preview_apfs_file = () => {
      throw "File is locked";
    };
    await h.store.getState().selectFileEntry(entry("/notes.md"));
    expect([h.store.getState().selectedStat, h.store.getState().previewLoading]).toEqual([null, false]);
    expect(toastTexts(h)).toEqual([["warning", "File is locked"]]);
  });

  it("lets the editor open only a preview that holds the whole file", () => {
    const cases: Array<[Parameters<typeof previewIsEditable>[0], boolean]> = [
      [null, false],
      [{ kind: "text", totalSize: 100, previewBytes: 100 }, true],
      [{ kind: "text", totalSize: 300_000, previewBytes: 262_144 }, false],
      [{ kind: "binary", totalSize: 0, previewBytes: 0 }, true],
      [{ kind: "binary", totalSize: 10, previewBytes: 10 }, false],
    ];
    for (const [preview, editable] of cases) expect(previewIsEditable(preview), JSON.stringify(preview)).toBe(editable);
  });
});

describe("reports, drives and disks", () => {
  it("run searches, space analyses and audits with their flags and notices", async () => {
    const h = harness();
    await openWith(h, [volume(0, "Data")]);
    await h.store.getState().navigateTo("/Users");
    h.shell.table.search_apfs_volume = [entry("/Users/a.pdf")];
    h.shell.table.analyze_apfs_space = { rootPath: "/Users" };
    h.shell.table.verify_apfs_integrity = () => {
      throw "Checksum mismatch in block 0x10";
    };
    await h.store.getState().runSearch(" report ", true, " pdf ");
    await h.store.getState().runSpaceAnalysis();
    await h.store.getState().runIntegrityAudit();
    const state = h.store.getState();
    expect(h.shell.argsOf("search_apfs_volume")).toEqual([
      { volumeIndex: 0, startPath: "/Users", query: " report ", useRegex: true, extension: "pdf", snapshot: null },
    ]);
    expect(h.shell.argsOf("analyze_apfs_space")).toEqual([{ volumeIndex: 0, startPath: "/Users", snapshot: null }]);
    expect([state.searchResults?.length, state.spaceReport?.rootPath, state.integrityReport]).toEqual([1, "/Users", null]);
    expect([state.entriesLoading, state.spaceLoading, state.integrityLoading]).toEqual([false, false, false]);
    expect(toastTexts(h)).toEqual([["error", "Checksum mismatch in block 0x10"]]);
    h.shell.table.list_apfs_snapshots = () => {
      throw "No APFS disk or image is currently open.";
    };
    h.store.setState({ snapshots: [{ name: "s" }] as never });
    await h.store.getState().loadSnapshots(0);
    expect([h.store.getState().snapshots, toastTexts(h).length]).toEqual([[], 1]);
  });

  it("start, stop and attach drives, keeping each token only under its drive", async () => {
    const h = harness({
      start_webdav_drive: { info: kDrive, token: "tok-1" },
      stop_webdav_drive: true,
      attach_webdav_os: { mounted: true, target: "/tmp/Vandrel-Mount", message: "Mounted at /tmp/Vandrel-Mount" },
    });
    await h.store.getState().startWebDav(0, null, 8080, true);
    expect([h.store.getState().webdavDrives, h.store.getState().webdavTokens]).toEqual([[kDrive], { d1: "tok-1" }]);
    await h.store.getState().attachWebDavOs(kDrive.url, null, "vandrel", "tok-1");
    h.shell.table.attach_webdav_os = () => {
      throw "rclone is not installed";
    };
    await h.store.getState().attachWebDavOs(kDrive.url);
    await h.store.getState().stopWebDav("d1");
    expect([h.store.getState().webdavDrives, h.store.getState().webdavTokens]).toEqual([[], {}]);
    h.shell.table.start_webdav_drive = () => {
      throw "Address already in use (os error 98)";
    };
    await h.store.getState().startWebDav(0, null, 8080, false);
    expect(toastTexts(h)).toEqual([
      ["success", "WebDAV Virtual Drive: http://127.0.0.1:8080/"],
      ["success", "Mounted at /tmp/Vandrel-Mount"],
      ["warning", "rclone is not installed"],
      ["info", "Virtual Drive stopped"],
      ["error", "Address already in use (os error 98)"],
    ]);
  });

  it("eject, clone and write the portable kit", async () => {
    const h = harness({
      safe_eject_physical_disk: "",
      discover_disks: { os: "macos", elevatedHint: null, disks: [] },
      "shell:save_dialog": "/backups/x.img",
      "shell:open_dialog": "/media/kit",
      clone_apfs_image: { sourcePath: "/dev/sdb", destinationPath: "/backups/x.img", bytesCopied: 1, sha256: "0123456789abcdef0123" },
      create_portable_access_kit: ["README.txt", "mount-linux.sh", "mount-windows.ps1"],
    });
    await h.store.getState().ejectDisk("/dev/sdb");
    expect(h.shell.argsOf("discover_disks")).toEqual([{ force: true }]);
    h.shell.table.safe_eject_physical_disk = () => {
      throw "Refusing to eject an internal disk";
    };
    await h.store.getState().ejectDisk("/dev/sda");
    await h.store.getState().cloneSourceToImg("/dev/sdb", true);
    expect(h.shell.argsOf("clone_apfs_image")).toEqual([{ sourcePath: "/dev/sdb", destPath: "/backups/x.img", verifySha256: true }]);
    await h.store.getState().generatePortableKit();
    h.shell.table["shell:save_dialog"] = null;
    await h.store.getState().cloneSourceToImg("/dev/sdb", false);
    expect(toastTexts(h)).toEqual([
      ["success", "Ejected /dev/sdb"],
      ["error", "Refusing to eject an internal disk"],
      ["success", "Cloned → /backups/x.img · SHA-256 0123456789ab…"],
      ["success", "Portable Kit created (3 files) in /media/kit"],
    ]);
    expect([h.shell.argsOf("discover_disks").length, h.store.getState().busyMessage]).toEqual([1, null]);
  });
});
