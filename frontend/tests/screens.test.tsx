import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import type { CheckpointInfo, DiskDiscoveryReport, IntegrityReport, PartitionEntry, PhysicalDiskInfo, SpaceAnalysisReport } from "../src/backend/types";
import { DisksView } from "../src/screens/DisksView";
import { IntegrityView } from "../src/screens/IntegrityView";
import { MountHubView } from "../src/screens/MountHubView";
import { SettingsDialog } from "../src/screens/SettingsDialog";
import { SnapshotsView } from "../src/screens/SnapshotsView";
import { StorageMapView } from "../src/screens/StorageMapView";
import { UnlockDialog } from "../src/screens/UnlockDialog";
import { WelcomeScreen } from "../src/screens/WelcomeScreen";
import { container, entry, harness, opened, openWith, toastTexts, volume, type Answer } from "./fakeShell";
import { renderWith } from "./render";

function disk(identifier: string, more: Partial<PhysicalDiskInfo> = {}): PhysicalDiskInfo {
  return {
    identifier, devicePath: `/dev/${identifier}`, model: `Model ${identifier}`, transport: "USB", sizeBytes: 1_000_000,
    isInternal: false, isRemovable: true, isDiskImage: false, isSynthesized: false, hasApfs: false,
    primaryMountPoint: null, primaryVolumeName: null, partitions: [], ...more,
  };
}
const report = (disks: PhysicalDiskInfo[], elevatedHint: string | null = null): DiskDiscoveryReport => ({ os: "macos", elevatedHint, disks });

function partition(index: number, isApfs: boolean): PartitionEntry {
  return {
    index, name: `Part ${index}`, typeGuid: "7C3457EF-0000-11AA-AA11-00306543ECAC", typeLabel: isApfs ? "APFS" : "EFI System",
    uniqueGuid: "U", startLba: 40 * index, endLba: 40 * index + 39, offsetBytes: 20480 * index, sizeBytes: 20480, isApfs,
  };
}

const kDrive = {
  id: "d1", volumeIndex: 0, volumeName: "Data", snapshotName: null as string | null, port: 8080, url: "http://127.0.0.1:8080/",
  username: "vandrel", requireAuth: true, windowsCmd: "net use Z: http://127.0.0.1:8080/", linuxCmd: "gio mount dav://127.0.0.1:8080/",
  macosCmd: "mount_webdav http://127.0.0.1:8080/ /tmp/x",
};

afterEach(() => vi.useRealTimers());

describe("the welcome screen", () => {
  it("shows placeholders while the first scan runs", () => {
    const h = harness();
    renderWith(h, <WelcomeScreen />);
    expect(screen.getAllByTestId("disk-placeholder")).toHaveLength(3);
    expect(screen.getAllByText("Scanning...").length).toBe(2);
    expect(screen.getByText("Scanning connected physical and APFS disks...").closest("[aria-busy=true]")).toBeTruthy();
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Scanning..." }).disabled).toBe(true);
  });

  it("lists physical disks, folds virtual ones away, and offers opening or the kit by APFS", async () => {
    const disks = [
      disk("disk0", { isInternal: true, hasApfs: true, primaryVolumeName: "Macintosh HD", model: "SSD" }),
      disk("disk4", { model: "" }),
      disk("disk6", { isDiskImage: true, hasApfs: true }),
      disk("disk7", { isSynthesized: true }),
    ];
    const h = harness({ open_apfs_source: () => new Promise(() => {}), "shell:open_dialog": null });
    h.store.setState({ disksReport: report(disks, "Run as root to see every disk"), disksLoading: false });
    const { user } = renderWith(h, <WelcomeScreen />);
    expect(screen.getByText("Run as root to see every disk")).toBeTruthy();
    const cards = screen.getAllByTestId("disk-card");
    expect(cards.map((card) => card.querySelector("strong")!.textContent)).toEqual(["Macintosh HD — SSD", "disk4"]);
    expect(within(cards[1]).queryByRole("button", { name: "Open APFS" })).toBeNull();
    await user.click(within(cards[1]).getByRole("button", { name: "Generate Portable Kit" }));
    expect(h.shell.commands()).toEqual(["shell:open_dialog"]);
    await user.click(within(cards[0]).getByRole("button", { name: "Open APFS" }));
    expect(h.shell.argsOf("open_apfs_source")).toEqual([{ path: "/dev/disk0", partitionIndex: null }]);
    const toggle = screen.getByRole("button", { name: "Virtual / Synthesized Disk Images (2)" });
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    await user.click(toggle);
    expect(screen.getAllByTestId("disk-card")).toHaveLength(4);
  });

  it("says when a scan found only disk images, and lists recent sources to reopen or forget", async () => {
    const h = harness({ open_apfs_source: () => new Promise(() => {}) });
    h.store.setState({
      disksReport: report([disk("disk6", { isDiskImage: true })]),
      disksLoading: false,
      recentSources: [
        { path: "/Volumes/USB", label: "USB", sourceKind: "mounted-apfs" },
        { path: "/img/a.dmg", label: "A", sourceKind: "udif-dmg" },
      ],
    });
    const { user } = renderWith(h, <WelcomeScreen />);
    expect(screen.getByText("No physical disks detected yet. Open an image file or click Refresh.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Virtual / Synthesized Disk Images (1)" })).toBeTruthy();
    const recent = screen.getAllByTestId("recent-source");
    expect(recent.map((card) => card.textContent)).toEqual(["USBmounted-apfs/Volumes/USBOpen", "Audif-dmg/img/a.dmgOpen"]);
    expect(recent[0].querySelector("[data-glyph=disk]")!.getAttribute("data-kind")).toBe("external");
    await user.click(within(recent[1]).getByRole("button", { name: "Open" }));
    expect(h.shell.argsOf("open_apfs_source")).toEqual([{ path: "/img/a.dmg", partitionIndex: null }]);
    await user.click(screen.getByRole("button", { name: "Clear" }));
    expect(screen.queryAllByTestId("recent-source")).toHaveLength(0);
    expect(h.storage.data["vandrel.recentSources"]).toBe("[]");
  });
});

describe("the disks screen", () => {
  function drawDisks(sourceKind: string, partitions: PartitionEntry[], checkpoints: CheckpointInfo[], table: Record<string, Answer> = {}) {
    const h = harness({ open_apfs_source: () => new Promise(() => {}), ...table });
    const source = opened("/img/two.img", [volume(0, "Data")], sourceKind);
    source.partitionMap.partitions = partitions;
    source.checkpoints = checkpoints;
    h.store.setState({
      source,
      disksReport: report([disk("disk0", { isInternal: true, hasApfs: true }), disk("disk5"), disk("disk9", { isDiskImage: true })]),
    });
    return { h, ...renderWith(h, <DisksView />) };
  }
  const checkpoint = (xid: number): CheckpointInfo => ({ blockPaddr: xid * 2, xid, checksumValid: xid !== 19, volumeCount: 1, isLatest: xid === 20 });

  it("offers the other APFS partition of a raw source and reopens the source there", async () => {
    const { h, user } = drawDisks("raw", [partition(1, true), partition(2, true), partition(3, false)], []);
    expect(screen.getByRole("heading", { name: "Active Source Partition Map (GPT)" })).toBeTruthy();
    const cards = screen.getAllByTestId("partition");
    expect(cards.map((card) => within(card).queryByRole("button") !== null)).toEqual([false, true, false]);
    expect(cards[1].textContent).toContain("LBA 80 → 119 (offset 40960)");
    await user.click(within(cards[1]).getByRole("button", { name: "Open APFS" }));
    expect(h.shell.argsOf("open_apfs_source")).toEqual([{ path: "/img/two.img", partitionIndex: 2 }]);
  });

  it("shows the first 16 of 20 checkpoints of a raw source and none of a mounted one", () => {
    const { unmount } = drawDisks("raw", [partition(1, true)], Array.from({ length: 20 }, (_, i) => checkpoint(20 - i)));
    const card = screen.getByRole("heading", { name: /APFS Checkpoint Descriptor Ring/ }).closest("section")!;
    expect(within(card).getByText("20")).toBeTruthy();
    const boxes = screen.getAllByTestId("checkpoint");
    expect(boxes).toHaveLength(16);
    expect(boxes[0].textContent).toBe("XID #20 @ blk 40LatestFletcher-64 OK");
    expect(boxes[1].textContent).toBe("XID #19 @ blk 38Checksum Failed");
    unmount();
    drawDisks("mounted-apfs", [], [checkpoint(1)]);
    expect(screen.queryByText(/Checkpoint Descriptor Ring/)).toBeNull();
  });

  it("clones a raw source, only explains cloning a mounted one, and ejects external disks", async () => {
    for (const sourceKind of ["raw", "mounted-apfs"]) {
      const { h, user, unmount } = drawDisks(sourceKind, [], [], { "shell:save_dialog": null, safe_eject_physical_disk: "" });
      const clone = screen.getAllByRole("button", { name: "Clone to Raw .img" })[0];
      await user.click(clone);
      if (sourceKind === "raw") {
        expect(h.shell.argsOf("shell:save_dialog")).toEqual([{ defaultPath: "apfs-backup.img", filters: [{ name: "Raw Disk Image", extensions: ["img"] }] }]);
      } else {
        expect(h.shell.commands()).toEqual([]);
        expect(toastTexts(h)[0][0]).toBe("info");
        expect(toastTexts(h)[0][1]).toContain("requires elevated block access");
      }
      const cards = screen.getAllByTestId("disk-card");
      expect(cards.map((card) => within(card).queryAllByRole("button").map((b) => b.textContent))).toEqual([["Open APFS"], ["Safe Eject"]]);
      if (sourceKind === "raw") {
        h.shell.table.discover_disks = report([]);
        await user.click(within(cards[1]).getByRole("button", { name: "Safe Eject" }));
        await waitFor(() => expect(h.shell.argsOf("discover_disks")).toEqual([{ force: true }]));
        expect(toastTexts(h)).toContainEqual(["success", "Ejected /dev/disk5"]);
      }
      unmount();
    }
  });
});

describe("the virtual-drive screen", () => {
  async function drawHub(drives: typeof kDrive[], tokens: Record<string, string> = {}, snapshot: string | null = "snap-1") {
    const h = harness({ start_webdav_drive: () => new Promise(() => {}), attach_webdav_os: { mounted: true, target: "/tmp/x", message: "ok" } });
    h.store.setState({
      source: opened("/img/a.dmg", [volume(0, "Data"), volume(1, "Vault", { isEncrypted: true })]),
      activeSnapshot: snapshot,
      webdavDrives: drives,
      webdavTokens: tokens,
    });
    return { h, ...renderWith(h, <MountHubView />) };
  }

  it("starts a drive with the port as typed and the browsed snapshot only for the shown volume", async () => {
    const { h, user } = await drawHub([]);
    const port = screen.getByRole<HTMLInputElement>("spinbutton");
    expect(port.value).toBe("18443");
    expect(screen.getAllByRole("option").map((option) => option.textContent)).toEqual(["[0] Data ", "[1] Vault (Encrypted (Locked))"]);
    // port text, target volume, expected port, expected snapshot
    const cases: Array<[string, string, number, string | null]> = [
      ["", "0", 0, "snap-1"],
      ["0", "0", 0, "snap-1"],
      ["70000", "1", 70000, null],
      ["8080", "0", 8080, "snap-1"],
    ];
    for (const [text, target, expectedPort, snapshot] of cases) {
      await user.clear(port);
      if (text) await user.type(port, text);
      await user.selectOptions(screen.getByRole("combobox"), target);
      await user.click(screen.getByRole("button", { name: "Start Virtual Drive" }));
      expect(h.shell.argsOf("start_webdav_drive").at(-1)).toEqual({ volumeIndex: Number(target), snapshot, port: expectedPort, requireAuth: true });
    }
    await user.click(screen.getByRole("checkbox", { name: "Protect with random session token" }));
    await user.click(screen.getByRole("button", { name: "Start Virtual Drive" }));
    expect(h.shell.argsOf("start_webdav_drive").at(-1)?.requireAuth).toBe(false);
  });

  it("masks a held token as twenty bullets and mounts with the credentials the page holds", async () => {
    const drives = [
      { ...kDrive, id: "held" },
      { ...kDrive, id: "open", requireAuth: false, snapshotName: "snap-1" },
      { ...kDrive, id: "foreign" },
    ];
    const { h, user } = await drawHub(drives, { held: "tok" });
    expect(screen.getByText("Active Virtual Drives").parentElement!.textContent).toContain("3");
    const cards = screen.getAllByTestId("drive");
    expect(cards.map((card) => within(card).queryByTestId("token")?.textContent ?? null)).toEqual([
      "Session Token (shown once): vandrel / ••••••••••••••••••••", null, null,
    ]);
    await user.click(within(cards[0]).getByRole("button", { name: "Reveal Token" }));
    expect(within(cards[0]).getByTestId("token").textContent).toBe("Session Token (shown once): vandrel / tok");
    expect(within(cards[1]).getByText("snap-1")).toBeTruthy();
    await user.type(within(cards[2]).getByRole("textbox"), " Z: ");
    expect(within(cards[0]).getByRole<HTMLInputElement>("textbox").value).toBe(" Z: ");
    for (const card of cards) await user.click(within(card).getByRole("button", { name: "Mount in OS" }));
    expect(h.shell.argsOf("attach_webdav_os")).toEqual([
      { url: kDrive.url, driveOrMountpoint: "Z:", username: "vandrel", token: "tok" },
      { url: kDrive.url, driveOrMountpoint: "Z:", username: null, token: null },
      { url: kDrive.url, driveOrMountpoint: "Z:", username: "vandrel", token: null },
    ]);
  });

  it("moves the copied mark to the latest copy, and a refused copy marks nothing", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const writes: string[] = [];
    let refuse = false;
    await drawHub([kDrive], { d1: "secret" });
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: async (text: string) => (refuse ? Promise.reject(new Error("denied")) : void writes.push(text)) },
    });
    const copyButtons = () => screen.getAllByRole("button", { name: "Copy" });
    const ticked = () => copyButtons().map((button) => button.querySelector("svg")!.getAttribute("class")!.includes("check"));
    await act(async () => void fireEvent.click(copyButtons()[1]));
    expect(ticked()).toEqual([false, true, false, false]);
    await act(async () => void vi.advanceTimersByTime(1000));
    await act(async () => void fireEvent.click(copyButtons()[2]));
    await act(async () => void vi.advanceTimersByTime(900));
    expect(ticked()).toEqual([false, false, true, false]);
    await act(async () => void vi.advanceTimersByTime(900));
    expect(ticked()).toEqual([false, false, false, false]);
    await act(async () => void fireEvent.click(screen.getByText("Copy")));
    expect(screen.getByText("Copied")).toBeTruthy();
    expect(writes).toEqual([kDrive.windowsCmd, kDrive.linuxCmd, "secret"]);
    await act(async () => void vi.advanceTimersByTime(1800));
    refuse = true;
    await act(async () => void fireEvent.click(copyButtons()[3]));
    expect(ticked()).toEqual([false, false, false, false]);
  });
});

describe("the snapshots screen", () => {
  const snaps = [
    { name: "daily-2", xid: 90, extentrefTreeOid: 1, sblockOid: 5001, createTimeIso: "2024-03-02T08:00:00Z", changeTimeIso: null, dataless: true },
    { name: "daily-1", xid: 80, extentrefTreeOid: 1, sblockOid: 5000, createTimeIso: null, changeTimeIso: null, dataless: false },
  ];

  it("browses a snapshot of a raw source and returns to the live volume", async () => {
    const h = harness();
    await openWith(h, [volume(0, "Data")], [entry("/a")]);
    h.store.setState({ snapshots: snaps, activeTab: "snapshots" });
    const { user } = renderWith(h, <SnapshotsView />);
    const cards = screen.getAllByTestId("snapshot");
    expect(cards[0].textContent).toContain("daily-2XID #90Dataless");
    expect(cards[1].textContent).toContain("Created: —sblock OID: 5000");
    await user.click(within(cards[1]).getByRole("button", { name: "Browse Snapshot" }));
    await waitFor(() => expect(h.store.getState().activeTab).toBe("explorer"));
    expect(h.shell.argsOf("list_apfs_dir").at(-1)).toEqual({ volumeIndex: 0, path: "/", snapshot: "daily-1" });
    expect(within(screen.getAllByTestId("snapshot")[1]).getByText("Active View")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Return to Live Volume" }));
    await waitFor(() => expect(h.store.getState().activeSnapshot).toBeNull());
  });

  it("explains a mounted source's snapshots without browsing, and says when there are none", () => {
    const h = harness();
    h.store.setState({ source: opened("/Volumes/X", [volume(0, "X")], "mounted-apfs"), snapshots: snaps });
    const { unmount } = renderWith(h, <SnapshotsView />);
    expect(screen.getByRole("note").textContent).toContain("snapshots are listed as metadata");
    expect(screen.queryByRole("button", { name: "Browse Snapshot" })).toBeNull();
    unmount();
    h.store.setState({ snapshots: [] });
    renderWith(h, <SnapshotsView />);
    expect(screen.getByText("No APFS snapshots were found on this volume.")).toBeTruthy();
    expect(screen.queryByRole("note")).toBeNull();
  });
});

describe("the storage map", () => {
  const space: SpaceAnalysisReport = {
    rootPath: "/", totalBytes: 1536, totalFiles: 12345, totalDirs: 3,
    topFolders: [{ path: "/Users", name: "Users", sizeBytes: 1536, fileCount: 9, percent: 100 }],
    topFiles: [
      { path: "/Users/a/big.mov", name: "big.mov", sizeBytes: 1024, fileCount: 1, percent: 12.345 },
      { path: "/gone/lost.bin", name: "lost.bin", sizeBytes: 512, fileCount: 1, percent: 150 },
    ],
    byExtension: [{ extension: "mov", count: 2, totalBytes: 1024, percent: 66.66 }],
  };

  it("writes percentages with one decimal and a point in both languages, sizes and counts in the language's own way", () => {
    for (const [language, size, files] of [["en", "1.5 KB (100.0%)", "Files: 12,345"], ["tr", "1,5 KB (100.0%)", "Dosyalar: 12.345"]] as const) {
      const h = harness();
      h.store.setState({ spaceReport: space });
      const { unmount } = renderWith(h, <StorageMapView />, language);
      const rows = screen.getAllByTestId("space-row");
      expect(rows.map((row) => row.textContent)).toEqual([`Users${size}`, expect.stringContaining("(12.3%)"), expect.stringContaining("(150.0%)"), expect.stringContaining("mov (2)")]);
      expect(rows.map((row) => row.querySelector<HTMLElement>(".vd-bar-fill")!.style.width)).toEqual(["100%", "12.345%", "100%", "66.66%"]);
      expect(screen.getByText(files)).toBeTruthy();
      unmount();
    }
  });

  it("runs the analysis and shows a largest file selected in its folder, or just the folder", async () => {
    const h = harness({ analyze_apfs_space: space, stat_apfs_entry: () => new Promise(() => {}), preview_apfs_file: null });
    await openWith(h, [volume(0, "Data")], [entry("/Users", "directory")]);
    h.shell.table.list_apfs_dir = (args: Record<string, unknown>) =>
      args.path === "/Users/a" ? [entry("/Users/a/big.mov")] : args.path === "/gone" ? [entry("/gone/other.bin")] : [];
    h.store.setState({ activeTab: "space" });
    const { user } = renderWith(h, <StorageMapView />);
    await user.click(screen.getByRole("button", { name: "Analyze Storage" }));
    await waitFor(() => expect(h.store.getState().spaceReport).not.toBeNull());
    expect(h.shell.argsOf("analyze_apfs_space")).toEqual([{ volumeIndex: 0, startPath: "/", snapshot: null }]);
    await user.click(screen.getByRole("button", { name: "big.mov" }));
    await waitFor(() => expect(h.store.getState().selectedEntry?.path).toBe("/Users/a/big.mov"));
    expect([h.store.getState().activeTab, h.store.getState().currentPath]).toEqual(["explorer", "/Users/a"]);
    await user.click(screen.getByRole("button", { name: "lost.bin" }));
    await waitFor(() => expect(h.store.getState().currentPath).toBe("/gone"));
    expect(h.store.getState().selectedEntry).toBeNull();
    await user.click(screen.getByRole("button", { name: "Users" }));
    await waitFor(() => expect(h.store.getState().currentPath).toBe("/Users"));
  });

  it("disables the button while analysing", () => {
    const h = harness();
    h.store.setState({ spaceLoading: true });
    renderWith(h, <StorageMapView />);
    const button = screen.getByRole<HTMLButtonElement>("button", { name: "…" });
    expect(button.disabled).toBe(true);
  });
});

describe("the integrity screen", () => {
  const audit = (healthy: boolean): IntegrityReport => ({
    healthy, containerUuid: "C0FFEE", latestXid: 42, totalBlocksChecked: 900, totalBlocksFailed: healthy ? 0 : 2,
    checks: [
      { scope: "Container superblock", status: "pass", blocksChecked: 1, blocksFailed: 0, message: "ok" },
      { scope: "Volume 1", status: "locked", blocksChecked: 0, blocksFailed: 0, message: "encrypted" },
      { scope: "Volume 0 tree", status: "fail", blocksChecked: 10, blocksFailed: 2, message: "2 bad blocks" },
    ],
  });

  it("shows the verdict, counts and checks, and copies the report as JSON", async () => {
    const h = harness({ verify_apfs_integrity: audit(false) });
    const { user } = renderWith(h, <IntegrityView />);
    expect(screen.queryByRole("button", { name: "Copy JSON Report" })).toBeNull();
    await user.click(screen.getByRole("button", { name: "Run Integrity Audit" }));
    await screen.findByText("Integrity Issues Detected");
    expect(screen.getByText("Blocks Failed: 2").className).toBe("vd-pill danger");
    expect(screen.getAllByTestId("check").map((check) => check.querySelector(".vd-pill")!.className + " " + check.textContent)).toEqual([
      "vd-pill success Container superblockPASSok",
      "vd-pill warning Volume 1LOCKEDencrypted",
      "vd-pill danger Volume 0 treeFAIL2 bad blocks",
    ]);
    await user.click(screen.getByRole("button", { name: "Copy JSON Report" }));
    expect(await navigator.clipboard.readText()).toBe(JSON.stringify(audit(false), null, 2));
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
    act(() => h.store.setState({ integrityReport: audit(true), integrityLoading: true }));
    expect(screen.getByText("Container Healthy — All Checksums Valid")).toBeTruthy();
    expect(screen.getByText("Blocks Failed: 0").className).toBe("vd-pill success");
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Run Integrity Audit" }).disabled).toBe(true);
  });
});

describe("the unlock dialog", () => {
  it("keeps a wrong passphrase for correction, closes on success, and empties the field on cancel", async () => {
    let good = false;
    const unlocked = container([volume(0, "Data"), volume(1, "Vault", { isEncrypted: true, isUnlocked: true })]);
    const h = harness({
      unlock_apfs_volume: () => {
        if (!good) throw "Wrong passphrase";
        return unlocked;
      },
      list_apfs_dir: [],
      list_apfs_snapshots: [],
    });
    h.store.setState({ source: opened("/img/a.dmg", [volume(0, "Data"), volume(1, "Vault", { isEncrypted: true })]), activeVolumeIndex: 1 });
    const { user } = renderWith(h, <UnlockDialog />);
    act(() => h.store.getState().openUnlockModal(1));
    const dialog = screen.getByRole("dialog", { name: "Unlock Encrypted APFS Volume" });
    expect(dialog.textContent).toContain("Enter the APFS passphrase for 'Vault'");
    const field = within(dialog).getByPlaceholderText<HTMLInputElement>("Enter APFS volume passphrase");
    expect(document.activeElement).toBe(field);
    const submit = within(dialog).getByRole<HTMLButtonElement>("button", { name: "Unlock Volume" });
    expect(submit.disabled).toBe(true);
    await user.keyboard("{Enter}");
    expect(h.shell.commands()).toEqual([]);
    await user.type(field, "hunter2{Enter}");
    await waitFor(() => expect(toastTexts(h)).toEqual([["error", "Wrong passphrase"]]));
    expect(field.value).toBe("hunter2");
    expect(screen.getByRole("dialog")).toBeTruthy();
    await user.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(h.store.getState().unlockModalVolumeIndex).toBeNull();
    act(() => h.store.getState().openUnlockModal(1));
    const again = screen.getByPlaceholderText<HTMLInputElement>("Enter APFS volume passphrase");
    expect(again.value).toBe("");
    good = true;
    await user.type(again, "right");
    await user.click(screen.getByRole("button", { name: "Unlock Volume" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(h.shell.argsOf("unlock_apfs_volume").at(-1)).toEqual({ volumeIndex: 1, passphrase: "right" });
  });

  it("names a volume the source does not have by its number", () => {
    const h = harness();
    h.store.setState({ source: opened("/img/a.dmg", []), unlockModalVolumeIndex: 3 });
    renderWith(h, <UnlockDialog />);
    expect(screen.getByRole("dialog").textContent).toContain("'Volume #3'");
  });
});

describe("the settings dialog", () => {
  it("switches language and theme at once and shows the version", async () => {
    const h = harness();
    h.store.setState({ settingsOpen: true, appInfo: { version: "1.3.1", build: "b7", capabilities: { os: "linux", arch: "x86_64", webdavSupported: true, nativeMountTool: null, fuseAvailable: false, winfspAvailable: false, apfsFuseAvailable: false, mountGuidance: "", missingTools: [] } } });
    const { user, translator } = renderWith(h, <SettingsDialog />);
    const dialog = screen.getByRole("dialog", { name: "Vandrel Settings" });
    expect(dialog.textContent).toContain("Version: v1.3.1 (build b7)");
    expect(dialog.textContent).toContain("linux / x86_64");
    expect(within(dialog).getByText(/vandrel ls disk\.dmg \/ --passphrase-stdin/).textContent!.split("\n")).toHaveLength(6);
    const [language, theme] = within(dialog).getAllByRole("combobox");
    await user.selectOptions(theme, "high-contrast");
    expect([h.store.getState().theme, h.root.dataset.theme]).toEqual(["high-contrast", "high-contrast"]);
    await user.selectOptions(language, "tr");
    expect(translator.language).toBe("tr");
    expect(document.documentElement.lang).toBe("tr");
    await user.keyboard("{Escape}");
    expect(h.store.getState().settingsOpen).toBe(false);
  });
});
