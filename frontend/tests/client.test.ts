import { describe, expect, it } from "vitest";
import { BackendApi } from "../src/backend/api";
import { detectShell, errorText } from "../src/backend/shell";
import { fakeShell } from "./fakeShell";

describe("BackendApi", () => {
  it("sends every command with its keys in order and absent optionals as null", async () => {
    const shell = fakeShell(new Proxy({}, { has: () => true, get: () => null }));
    const api = shell.api;
    const cases: Array<[() => Promise<unknown>, string, string]> = [
      [() => api.getAppInfo(), "get_app_info", "{}"],
      [() => api.discoverDisks(), "discover_disks", '{"force":false}'],
      [() => api.discoverDisks(true), "discover_disks", '{"force":true}'],
      [() => api.openSource("/d.dmg"), "open_apfs_source", '{"path":"/d.dmg","partitionIndex":null}'],
      [() => api.openSource("/dev/sdb", 2), "open_apfs_source", '{"path":"/dev/sdb","partitionIndex":2}'],
      [() => api.closeSource(), "close_apfs_source", "{}"],
      [() => api.unlockVolume(1, "pw"), "unlock_apfs_volume", '{"volumeIndex":1,"passphrase":"pw"}'],
      [() => api.listDir(0, "/a"), "list_apfs_dir", '{"volumeIndex":0,"path":"/a","snapshot":null}'],
      [() => api.statEntry(0, "/a", "s1"), "stat_apfs_entry", '{"volumeIndex":0,"path":"/a","snapshot":"s1"}'],
      [() => api.previewFile(0, "/a"), "preview_apfs_file", '{"volumeIndex":0,"path":"/a","snapshot":null,"offset":0,"maxBytes":null}'],
      [
        () => api.searchVolume(0, "/", " q ", true),
        "search_apfs_volume",
        '{"volumeIndex":0,"startPath":"/","query":" q ","useRegex":true,"extension":null,"snapshot":null}',
      ],
      [() => api.listSnapshots(2), "list_apfs_snapshots", '{"volumeIndex":2}'],
      [() => api.analyzeSpace(0, "/x"), "analyze_apfs_space", '{"volumeIndex":0,"startPath":"/x","snapshot":null}'],
      [() => api.verifyIntegrity(), "verify_apfs_integrity", "{}"],
      [
        () => api.exportPath(0, "/f", "/out", true),
        "export_apfs_path",
        '{"volumeIndex":0,"apfsPath":"/f","destDir":"/out","verifySha256":true,"snapshot":null}',
      ],
      [() => api.startWebDav(0, null, 0, true), "start_webdav_drive", '{"volumeIndex":0,"snapshot":null,"port":0,"requireAuth":true}'],
      [() => api.stopWebDav("d1"), "stop_webdav_drive", '{"id":"d1"}'],
      [() => api.listWebDav(), "list_webdav_drives", "{}"],
      [() => api.attachWebDavOs("http://x"), "attach_webdav_os", '{"url":"http://x","driveOrMountpoint":null,"username":null,"token":null}'],
      [() => api.safeEjectDisk("/dev/sdb"), "safe_eject_physical_disk", '{"devicePath":"/dev/sdb"}'],
      [() => api.cloneImage("/s", "/d.img", false), "clone_apfs_image", '{"sourcePath":"/s","destPath":"/d.img","verifySha256":false}'],
      [() => api.createPortableKit("/k"), "create_portable_access_kit", '{"destDir":"/k"}'],
      [() => api.createFolder(0, "/", "n"), "create_apfs_folder", '{"volumeIndex":0,"parentPath":"/","name":"n"}'],
      [() => api.importFiles(0, "/", ["/h"]), "import_files_to_apfs", '{"volumeIndex":0,"destDir":"/","hostPaths":["/h"]}'],
      [() => api.saveTextFile(0, "/t", "x"), "save_apfs_text_file", '{"volumeIndex":0,"path":"/t","content":"x"}'],
      [() => api.renameEntry(0, "/a", "b"), "rename_apfs_entry", '{"volumeIndex":0,"oldPath":"/a","newName":"b"}'],
      [() => api.deleteEntry(0, "/a"), "delete_apfs_entry", '{"volumeIndex":0,"path":"/a"}'],
      [() => api.transferEntries(0, ["/a"], "/b", "move"), "transfer_apfs_entries", '{"volumeIndex":0,"sources":["/a"],"destDir":"/b","mode":"move"}'],
      [() => api.openEntryInOs(0, "/a", true), "open_apfs_entry_in_os", '{"volumeIndex":0,"path":"/a","revealOnly":true}'],
      [() => api.getOverlaySummary(), "get_overlay_summary", "{}"],
      [() => api.applyOverlayToDir("/o"), "apply_overlay_to_dir", '{"destDir":"/o"}'],
      [() => api.clearOverlay(), "clear_overlay", "{}"],
    ];
    for (const [call, command, args] of cases) {
      shell.calls.length = 0;
      await call();
      expect(shell.calls.map((c) => [c.command, JSON.stringify(c.args)]), command).toEqual([[command, args]]);
    }
  });

  it("rejects with the error text unchanged", async () => {
    const cases: unknown[] = ["Volume index 7 not found", new Error("Dizin bulunamadı: /x"), { message: "plain object" }];
    const expected = ["Volume index 7 not found", "Dizin bulunamadı: /x", "plain object"];
    for (const [index, reason] of cases.entries()) {
      const shell = fakeShell({
        list_apfs_dir: () => {
          throw reason;
        },
      });
      await expect(shell.api.listDir(0, "/")).rejects.toBe(expected[index]);
    }
    expect(errorText(42)).toBe("42");
  });

  it("lets go of a passphrase or token once its one call has settled", async () => {
    const shell = fakeShell({
      unlock_apfs_volume: (args: Record<string, unknown>) => {
        if (args.passphrase !== "right horse") throw "Wrong passphrase";
        return { volumes: [] };
      },
      attach_webdav_os: { mounted: true, target: "/tmp/Vandrel-Mount", message: "ok" },
    });
    await shell.api.unlockVolume(0, "right horse");
    await expect(shell.api.unlockVolume(0, "wrong battery")).rejects.toBe("Wrong passphrase");
    await shell.api.attachWebDavOs("http://127.0.0.1:8080/", null, "vandrel", "tok-123");
    expect(shell.calls.map((c) => c.args.passphrase ?? c.args.token)).toEqual(["right horse", "wrong battery", "tok-123"]);
    for (const call of shell.calls) expect(JSON.stringify(call.sent), call.command).not.toMatch(/horse|battery|tok-123/);
  });

  it("turns dialog answers into the pickers' results", async () => {
    const cases: Array<[unknown, string[], string | null]> = [
      [null, [], null],
      ["/a.dmg", ["/a.dmg"], "/a.dmg"],
      [["/a", 3, "/b"], ["/a", "/b"], "/a"],
      [[], [], null],
    ];
    for (const [answer, files, one] of cases) {
      const shell = fakeShell({ "shell:open_dialog": answer, "shell:save_dialog": answer });
      expect(await shell.api.pickFilesToUpload()).toEqual(files);
      expect(await shell.api.pickSourceImage()).toBe(one);
      expect(await shell.api.pickSparsebundleOrFolder()).toBe(one);
      expect(await shell.api.pickSaveImagePath("apfs-backup.img")).toBe(one);
      expect(shell.calls.map((c) => c.args)).toEqual([
        { multiple: true, directory: false, filters: [] },
        { multiple: false, directory: false, filters: [{ name: "APFS Disk Images", extensions: ["dmg", "img", "raw", "dd", "bin", "sparseimage"] }] },
        { multiple: false, directory: true, filters: [] },
        { defaultPath: "apfs-backup.img", filters: [{ name: "Raw Disk Image", extensions: ["img"] }] },
      ]);
    }
  });
});

describe("the shell bridge", () => {
  it("is found only when the shell's message handler is there, and carries calls and events", async () => {
    expect(detectShell(window)).toBeNull();
    const posted: unknown[] = [];
    const target = new EventTarget() as EventTarget & { webkit?: unknown };
    target.webkit = { messageHandlers: { vandrel: { postMessage: async (m: unknown) => (posted.push(m), '{"rows":["reply"]}') } } };
    const bridge = detectShell(target as unknown as Window)!;
    const api = new BackendApi(bridge);
    expect(await api.listDir(0, "/")).toEqual({ rows: ["reply"] });
    await bridge.openDialog({ multiple: false, directory: true, filters: [] });
    expect(posted).toEqual([
      { command: "list_apfs_dir", args: { volumeIndex: 0, path: "/", snapshot: null } },
      { command: "shell:open_dialog", args: { multiple: false, directory: true, filters: [] } },
    ]);
    const garbled = new EventTarget() as EventTarget & { webkit?: unknown };
    garbled.webkit = { messageHandlers: { vandrel: { postMessage: async () => "{not json" } } };
    await expect(detectShell(garbled as unknown as Window)!.invoke("list_apfs_dir", {})).rejects.toThrow(
      "the shell's reply is not valid JSON",
    );
    const dropped: unknown[] = [];
    const stop = bridge.listen("drag-drop", (payload) => dropped.push(payload));
    target.dispatchEvent(new CustomEvent("vandrel:drag-drop", { detail: { paths: ["/a.dmg"] } }));
    stop();
    target.dispatchEvent(new CustomEvent("vandrel:drag-drop", { detail: { paths: ["/b.dmg"] } }));
    expect(dropped).toEqual([{ paths: ["/a.dmg"] }]);
  });

  it("takes a kept reply part by part, and rejects the call when a part cannot be taken", async () => {
    // A shell that keeps the listing's text in parts (of its text, or of whole items) and gives each part once.
    const shellKeeping = (parts: unknown[], items = false) => {
      const posted: Array<{ command: string; args: Record<string, unknown> }> = [];
      const given = new Set<number>();
      const postMessage = async (m: { command: string; args: Record<string, unknown> }) => {
        posted.push(m);
        if (m.command !== "shell:reply_part") return { keptReply: "tok-1", parts: parts.length, items };
        const index = m.args.index as number;
        if (m.args.token !== "tok-1" || given.has(index)) throw "the shell holds no reply under this token";
        given.add(index);
        return parts[index];
      };
      const target = new EventTarget() as EventTarget & { webkit?: unknown };
      target.webkit = { messageHandlers: { vandrel: { postMessage } } };
      return { api: new BackendApi(detectShell(target as unknown as Window)!), posted };
    };
    const whole = shellKeeping(['[{"name":"çay', '.txt"},{"name":', '"b"}]']);
    expect(await whole.api.listDir(0, "/big")).toEqual([{ name: "çay.txt" }, { name: "b" }]);
    expect(whole.posted.map((m) => [m.command, m.args])).toEqual([
      ["list_apfs_dir", { volumeIndex: 0, path: "/big", snapshot: null }],
      ["shell:reply_part", { token: "tok-1", index: 0 }],
      ["shell:reply_part", { token: "tok-1", index: 1 }],
      ["shell:reply_part", { token: "tok-1", index: 2 }],
    ]);
    const items = shellKeeping(['{"name":"çay.txt"}', '{"name":"b"},{"name":"c"}'], true);
    expect(await items.api.listDir(0, "/big")).toEqual([{ name: "çay.txt" }, { name: "b" }, { name: "c" }]);
    expect(items.posted).toHaveLength(3);
    const cases: Array<[unknown[], boolean, string]> = [
      [["[1,", null], false, "the shell's reply is not JSON text"],
      [["[1,", "2"], false, "the shell's reply is not valid JSON"],
      [["1", "2,"], true, "the shell's reply is not valid JSON"],
      [["1", 2], true, "the shell's reply is not JSON text"],
    ];
    for (const [parts, items, error] of cases)
      await expect(shellKeeping(parts, items).api.listDir(0, "/")).rejects.toBe(error);
    // A part that the shell refuses (here: one taken before) rejects the call.
    const target = new EventTarget() as EventTarget & { webkit?: unknown };
    target.webkit = {
      messageHandlers: {
        vandrel: {
          postMessage: async (m: { command: string; args: Record<string, unknown> }) => {
            if (m.command !== "shell:reply_part") return { keptReply: "tok-1", parts: 2, items: false };
            if (m.args.index === 1) throw "reply part 1 was already taken";
            return "[";
          },
        },
      },
    };
    await expect(new BackendApi(detectShell(target as unknown as Window)!).listDir(0, "/")).rejects.toBe(
      "the shell's reply could not be taken: reply part 1 was already taken",
    );
  });
});
