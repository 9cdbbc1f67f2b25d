import { describe, expect, it } from "vitest";
import { deferred, entry, harness, opened, openWith, overlay, toastTexts, volume, written, type Harness } from "./fakeShell";

async function rawSource(rootEntries = [entry("/a.txt"), entry("/b.txt")]) {
  const h = harness();
  await openWith(h, [volume(0, "Data")], rootEntries, "raw");
  return h;
}

async function mountedSource(rootEntries = [entry("/a.txt"), entry("/b.txt")]) {
  const h = harness();
  await openWith(h, [volume(0, "Macintosh HD")], rootEntries, "mounted-apfs");
  return h;
}

const listedPaths = (h: Harness) => h.shell.argsOf("list_apfs_dir").map((a) => a.path);

describe("pasting and duplicating", () => {
  it("pastes into the folder current at the start; a cut is pasted once, a copy again and again", async () => {
    const h = await rawSource();
    await h.store.getState().navigateTo("/dest");
    h.shell.calls.length = 0;
    h.shell.table.transfer_apfs_entries = written("safe-overlay", "/dest", 2, 2);
    h.store.getState().setClipboard({ mode: "copy", paths: ["/a.txt", "/b.txt"] });
    await h.store.getState().pasteClipboard();
    await h.store.getState().pasteClipboard();
    expect(h.store.getState().clipboard?.mode).toBe("copy");
    h.store.getState().setClipboard({ mode: "move", paths: ["/a.txt", "/b.txt"] });
    await h.store.getState().pasteClipboard();
    await h.store.getState().pasteClipboard();
    const state = h.store.getState();
    expect([state.clipboard, state.overlay?.changeCount, state.busyMessage]).toEqual([null, 2, null]);
    expect(h.shell.argsOf("transfer_apfs_entries").map((a) => [a.mode, a.destDir, a.sources])).toEqual([
      ["copy", "/dest", ["/a.txt", "/b.txt"]],
      ["copy", "/dest", ["/a.txt", "/b.txt"]],
      ["move", "/dest", ["/a.txt", "/b.txt"]],
    ]);
    expect(listedPaths(h)).toEqual(["/dest", "/dest", "/dest"]);
    expect(toastTexts(h)).toEqual([
      ["success", "2 öğe kopyalandı → /dest"],
      ["success", "2 öğe kopyalandı → /dest"],
      ["success", "2 öğe taşındı → /dest"],
    ]);
  });

  it("duplicates in place, and reports a failed transfer as the back end wrote it", async () => {
    const h = await rawSource();
    h.shell.table.transfer_apfs_entries = written("safe-overlay", "/", 1, 1);
    await h.store.getState().duplicateItems(["/a.txt"]);
    await h.store.getState().duplicateItems([]);
    h.shell.table.transfer_apfs_entries = () => {
      throw "Hedef zaten var: /a copy.txt";
    };
    await h.store.getState().duplicateItems(["/a.txt"]);
    expect(h.shell.argsOf("transfer_apfs_entries").map((a) => a.mode)).toEqual(["duplicate", "duplicate"]);
    expect(toastTexts(h)).toEqual([["success", "1 öğe çoğaltıldı"], ["error", "Hedef zaten var: /a copy.txt"]]);
  });
});

describe("writes on the overlay and on a mounted volume", () => {
  it("word their notices by write mode; only staged writes change the overlay banner", async () => {
    // action, the write command, its reply's affected path, overlay notice, native notice, push to history
    const cases: Array<[string, (h: Harness) => Promise<unknown>, string, string, string, string, boolean]> = [
      ["folder", (h) => h.store.getState().createFolder("New"), "create_apfs_folder", "Taslak (Overlay) klasör: /New", "Klasör oluşturuldu: /New", "/New", false],
      ["save", (h) => h.store.getState().saveTextContent("/a.txt", "hi"), "save_apfs_text_file", "Taslak (Overlay) kaydedildi: /a.txt", "Kaydedildi: /a.txt", "/a.txt", true],
      ["import", (h) => h.store.getState().importHostPaths(["/home/u/x", "/home/u/y"]), "import_files_to_apfs", "2 öğe Güvenli Taslak Katmanına (Overlay) eklendi", "2 öğe diske eklendi (/)", "/", true],
      ["rename", (h) => h.store.getState().renameItem("/a.txt", "c.txt"), "rename_apfs_entry", "Ad değiştirildi → /c.txt", "Ad değiştirildi → /c.txt", "/c.txt", true],
      ["delete", (h) => h.store.getState().deleteItem("/a.txt"), "delete_apfs_entry", "Taslak görünümünden kaldırıldı: /a.txt", "Silindi: /a.txt", "/a.txt", false],
    ];
    for (const [name, act, command, overlayText, nativeText, affected] of cases) {
      for (const mounted of [false, true]) {
        const h = mounted ? await mountedSource() : await rawSource();
        const before = overlay(5);
        h.store.setState({ overlay: before });
        h.shell.table[command] = written(mounted ? "native-rw" : "safe-overlay", affected, 2, 3);
        h.shell.table.stat_apfs_entry = { entry: entry("/a.txt") };
        h.shell.table.preview_apfs_file = { kind: "text", totalSize: 2, previewBytes: 2 };
        const result = await act(h);
        if (result !== undefined) expect(result, name).toBe(true);
        expect(h.store.getState().overlay?.changeCount, name).toBe(mounted ? 5 : 3);
        expect(listedPaths(h), name).toEqual(["/"]);
        const kind = command === "delete_apfs_entry" ? "info" : "success";
        expect(toastTexts(h), `${name} ${mounted}`).toEqual([[kind, mounted ? nativeText : overlayText]]);
      }
    }
  });

  it("resolves false and keeps the state when a write fails", async () => {
    const h = await rawSource();
    h.store.setState({ overlay: overlay(1) });
    for (const command of ["create_apfs_folder", "save_apfs_text_file", "rename_apfs_entry", "delete_apfs_entry"])
      h.shell.table[command] = () => {
        throw "Geçersiz ad: a/b";
      };
    const results = [
      await h.store.getState().createFolder("a/b"),
      await h.store.getState().saveTextContent("/a.txt", "x"),
      await h.store.getState().renameItem("/a.txt", "a/b"),
      await h.store.getState().deleteItem("/a.txt"),
    ];
    expect(results).toEqual([false, false, false, false]);
    expect([h.store.getState().overlay?.changeCount, listedPaths(h)]).toEqual([1, []]);
    expect(toastTexts(h)).toEqual(Array(4).fill(["error", "Geçersiz ad: a/b"]));
  });

  it("saves and selects the saved file again, reading its details anew", async () => {
    const h = await rawSource();
    h.shell.table.save_apfs_text_file = written("safe-overlay", "/a.txt");
    h.shell.table.stat_apfs_entry = { entry: entry("/a.txt") };
    h.shell.table.preview_apfs_file = { kind: "text", totalSize: 2, previewBytes: 2 };
    await h.store.getState().navigateTo("/");
    expect(await h.store.getState().saveTextContent("/a.txt", "hi")).toBe(true);
    expect(h.store.getState().selectedEntry?.path).toBe("/a.txt");
    expect(h.shell.argsOf("save_apfs_text_file")).toEqual([{ volumeIndex: 0, path: "/a.txt", content: "hi" }]);
    expect(h.shell.commands().slice(-2)).toEqual(["stat_apfs_entry", "preview_apfs_file"]);
  });
});

describe("new text files", () => {
  it("are created at the root as /name, then selected with the editor asked for", async () => {
    const h = await rawSource();
    h.shell.table.save_apfs_text_file = written("safe-overlay", "/notes.txt");
    h.shell.table.list_apfs_dir = [entry("/a.txt"), entry("/notes.txt")];
    h.shell.table.stat_apfs_entry = { entry: entry("/notes.txt") };
    h.shell.table.preview_apfs_file = { kind: "text", totalSize: 0, previewBytes: 0 };
    expect(await h.store.getState().createNewTextFile("notes.txt")).toBe(true);
    const state = h.store.getState();
    expect(h.shell.argsOf("save_apfs_text_file")).toEqual([{ volumeIndex: 0, path: "/notes.txt", content: "" }]);
    expect([state.autoEditPath, state.selectedEntry?.path, state.preview?.kind]).toEqual(["/notes.txt", "/notes.txt", "text"]);
    expect(toastTexts(h)).toEqual([["success", "Dosya oluşturuldu: /notes.txt"]]);

    await h.store.getState().navigateTo("/docs");
    await h.store.getState().createNewTextFile("todo.md", "- x");
    expect(h.shell.argsOf("save_apfs_text_file").at(-1)).toEqual({ volumeIndex: 0, path: "/docs/todo.md", content: "- x" });
  });

  it("refuse a name already in the folder, case-folded on a case-insensitive volume", async () => {
    const cases: Array<[boolean, string, boolean]> = [
      [false, "a.txt", false],
      [false, "A.txt", true],
      [true, "A.TXT", false],
      [true, "c.txt", true],
    ];
    for (const [caseInsensitive, name, created] of cases) {
      const h = harness();
      await openWith(h, [volume(0, "Data", { isCaseInsensitive: caseInsensitive })], [entry("/a.txt")]);
      h.shell.table.save_apfs_text_file = written("safe-overlay", `/${name}`);
      expect(await h.store.getState().createNewTextFile(name), name).toBe(created);
      expect(h.shell.argsOf("save_apfs_text_file").length, name).toBe(created ? 1 : 0);
      if (!created) expect(toastTexts(h)).toEqual([["error", `Bu adla bir öğe zaten var: ${name}`]]);
    }
  });
});

describe("runs over several items", () => {
  it("deletes one at a time and words the notice by the last reply's mode", async () => {
    for (const [mounted, text] of [[false, "2 öğe taslaktan kaldırıldı"], [true, "2 öğe silindi"]] as const) {
      const h = mounted ? await mountedSource() : await rawSource();
      h.shell.table.delete_apfs_entry = (args: Record<string, unknown>) => written(mounted ? "native-rw" : "safe-overlay", String(args.path));
      expect(await h.store.getState().deleteMultipleItems(["/a.txt", "/b.txt"])).toBe(true);
      expect(h.shell.argsOf("delete_apfs_entry").map((a) => a.path)).toEqual(["/a.txt", "/b.txt"]);
      expect([toastTexts(h), listedPaths(h), h.store.getState().busyMessage]).toEqual([[["info", text]], ["/"], null]);
    }
  });

  it("stop at the first failed delete without listing the folder again", async () => {
    const h = await rawSource();
    let n = 0;
    h.shell.table.delete_apfs_entry = (args: Record<string, unknown>) => {
      if (++n === 2) throw "Silinemedi: /b.txt";
      return written("safe-overlay", String(args.path), 1, n);
    };
    expect(await h.store.getState().deleteMultipleItems(["/a.txt", "/b.txt", "/c.txt"])).toBe(false);
    expect(await h.store.getState().deleteMultipleItems([])).toBe(false);
    expect([h.shell.argsOf("delete_apfs_entry").length, listedPaths(h), h.store.getState().overlay?.changeCount]).toEqual([2, [], 1]);
    expect(toastTexts(h)).toEqual([["error", "Silinemedi: /b.txt"]]);
  });

  it("export into one chosen folder, summing files, and stop at the first failure", async () => {
    const h = await rawSource();
    h.shell.table["shell:open_dialog"] = "/out";
    const report = (files: number, sha256: string | null = null) => ({ filesExported: files, destination: "/out/x", sha256 });
    h.shell.table.export_apfs_path = (args: Record<string, unknown>) => report(args.apfsPath === "/d" ? 4 : 1);
    await h.store.getState().activateSnapshot("snap-1");
    await h.store.getState().exportMultipleItems(["/a.txt", "/d"], true);
    expect(h.shell.argsOf("export_apfs_path")).toEqual([
      { volumeIndex: 0, apfsPath: "/a.txt", destDir: "/out", verifySha256: true, snapshot: "snap-1" },
      { volumeIndex: 0, apfsPath: "/d", destDir: "/out", verifySha256: true, snapshot: "snap-1" },
    ]);
    h.shell.table.export_apfs_path = (args: Record<string, unknown>) => {
      if (args.apfsPath === "/2") throw "Permission denied (os error 13)";
      return report(1);
    };
    await h.store.getState().exportMultipleItems(["/1", "/2", "/3"], true);
    expect(h.shell.argsOf("export_apfs_path").slice(2).map((a) => a.apfsPath)).toEqual(["/1", "/2"]);
    h.shell.table.export_apfs_path = report(1, "e3b0c44298fc1c149afbf4c8996fb924");
    await h.store.getState().exportItem("/a.txt", true);
    h.shell.table.export_apfs_path = report(1);
    await h.store.getState().exportItem("/a.txt", false);
    h.shell.table["shell:open_dialog"] = null;
    await h.store.getState().exportItem("/a.txt", false);
    expect(toastTexts(h)).toEqual([
      ["success", "5 dosya → /out"],
      ["error", "Permission denied (os error 13)"],
      ["success", "1 file(s) → /out/x · SHA-256: e3b0c44298fc…"],
      ["success", "1 file(s) → /out/x"],
    ]);
    expect([h.shell.argsOf("export_apfs_path").length, h.store.getState().busyMessage]).toEqual([6, null]);
  });
});

describe("the overlay as a whole", () => {
  it("applies into a chosen folder without changing the banner, and discards", async () => {
    const h = await rawSource();
    h.store.setState({ overlay: overlay(3) });
    h.shell.table["shell:open_dialog"] = "/home/u/out";
    h.shell.table.apply_overlay_to_dir = 3;
    h.shell.table.clear_overlay = null;
    await h.store.getState().applyOverlayToFolder();
    expect([h.store.getState().overlay?.changeCount, listedPaths(h)]).toEqual([3, []]);
    await h.store.getState().discardOverlay();
    expect([h.store.getState().overlay, listedPaths(h)]).toEqual([null, ["/"]]);
    expect(toastTexts(h)).toEqual([
      ["success", "3 taslak değişiklik → /home/u/out konumuna uygulandı"],
      ["info", "Taslak (Overlay) değişiklikleri temizlendi"],
    ]);
  });

  it("takes no overlay summary from a write that finishes after the source was replaced", async () => {
    const h = await rawSource();
    const reply = deferred();
    h.shell.table.create_apfs_folder = () => reply.promise;
    const creating = h.store.getState().createFolder("late");
    h.shell.table.open_apfs_source = opened("/other.img", [volume(0, "Other")]);
    await h.store.getState().openSourcePath("/other.img");
    h.shell.calls.length = 0;
    reply.resolve(written("safe-overlay", "/late", 1, 9));
    expect(await creating).toBe(true);
    expect([h.store.getState().overlay, h.store.getState().source?.sourcePath, listedPaths(h)]).toEqual([null, "/other.img", []]);
  });

  it("opens or reveals in the system, warning when that fails", async () => {
    const h = await mountedSource();
    h.shell.table.open_apfs_entry_in_os = () => {
      throw "Ham kaynaktaki dosyalar sistemde açılamaz";
    };
    await h.store.getState().openInOs("/a.txt", true);
    expect(h.shell.argsOf("open_apfs_entry_in_os")).toEqual([{ volumeIndex: 0, path: "/a.txt", revealOnly: true }]);
    expect(toastTexts(h)).toEqual([["warning", "Ham kaynaktaki dosyalar sistemde açılamaz"]]);
  });

  it("imports picked files, and nothing when none are picked", async () => {
    const h = await rawSource();
    h.shell.table["shell:open_dialog"] = ["/home/u/a.jpg"];
    h.shell.table.import_files_to_apfs = written("safe-overlay", "/", 1);
    await h.store.getState().pickAndImportFiles();
    h.shell.table["shell:open_dialog"] = null;
    await h.store.getState().pickAndImportFiles();
    expect(h.shell.argsOf("import_files_to_apfs")).toEqual([{ volumeIndex: 0, destDir: "/", hostPaths: ["/home/u/a.jpg"] }]);
  });
});
