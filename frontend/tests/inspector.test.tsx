import { describe, expect, it } from "vitest";
import { screen, waitFor, within } from "@testing-library/react";
import type { FileEntry, FilePreviewPayload } from "../src/backend/types";
import { entry, written } from "./fakeShell";
import { drawExplorer, file, folder } from "./explorerHarness";

function preview(path: string, more: Partial<FilePreviewPayload> = {}): FilePreviewPayload {
  return { path, totalSize: 5, previewBytes: 5, kind: "text", mime: "text/plain", text: "hello", dataUrl: null, hexLines: ["68 65 6c 6c 6f"], ...more };
}

async function selectIn(item: FileEntry, table: Record<string, unknown> = {}, snapshot: string | null = null, sourceKind = "raw") {
  const view = await drawExplorer([item], { table, snapshot, sourceKind });
  await view.user.click(document.querySelector(`tr[data-path="${item.path}"]`)!);
  await waitFor(() => expect(view.h.store.getState().previewLoading).toBe(false));
  return view;
}

const drawer = () => screen.getByRole("complementary", { name: "Inspector & Preview" });

describe("the inspector", () => {
  it("offers the editor only for whole text files and empty files of the live view", async () => {
    // entry, its preview, snapshot, Edit offered
    const cases: Array<[FileEntry, Partial<FilePreviewPayload>, string | null, boolean]> = [
      [file("/notes.txt"), {}, null, true],
      [file("/empty.png"), { kind: "image", totalSize: 0, previewBytes: 0, text: null }, null, true],
      [file("/photo.png"), { kind: "image", totalSize: 900, previewBytes: 900, text: null, dataUrl: "data:image/png;base64,AA==" }, null, false],
      [file("/notes.txt"), {}, "snap-1", false],
      [file("/huge.log"), { totalSize: 10_000_000, previewBytes: 2_097_152 }, null, false],
    ];
    for (const [item, more, snapshot, editable] of cases) {
      const { unmount } = await selectIn(item, { preview_apfs_file: preview(item.path, more) }, snapshot);
      const buttons = within(drawer()).getAllByRole("button").map((button) => button.textContent);
      expect(buttons.includes("Edit"), item.path).toBe(editable);
      expect(buttons.includes("Rename") && buttons.includes("Delete"), item.path).toBe(snapshot === null);
      unmount();
    }
  });

  it("shows a hint without a selection, and a folder's details, empty hex and metadata", async () => {
    const dir = { ...folder("/Docs"), inode: 77, modifiedIso: "2024-05-01T10:00:00Z" };
    const extents = Array.from({ length: 45 }, (_, i) => ({ logicalOffset: i * 4096, lengthBytes: 4096, physBlock: 1000 + i, cryptoId: 0 }));
    const xattrs = [
      { name: "com.example.tag", sizeBytes: 4, inline: true, previewUtf8: "blue", previewHex: "62 6c" },
      { name: "com.example.blob", sizeBytes: 9000, inline: false, previewUtf8: null, previewHex: "00 01" },
    ];
    const stat = { entry: { ...dir, compressionLabel: "LZFSE" }, nlinkOrChildren: 3, bsdFlags: 0, internalFlags: 0, xattrs, extents };
    const { user } = await drawExplorer([dir], { table: { stat_apfs_entry: stat } });
    expect(drawer().textContent).toContain("Select a file or folder to inspect");
    await user.click(document.querySelector('tr[data-path="/Docs"]')!);
    await waitFor(() => expect(screen.getByRole("tab", { name: "Hex" })).toBeTruthy());
    expect(drawer().textContent).toContain("Folder · ");
    expect(drawer().textContent).toContain("Inode77");
    await user.click(screen.getByRole("tab", { name: "Hex" }));
    expect(drawer().textContent).toContain("No physical extents (empty or inline compressed).");
    await user.click(screen.getByRole("tab", { name: "Metadata & Extents" }));
    expect(screen.getByText("Physical Extents (45)")).toBeTruthy();
    expect(screen.getAllByTestId("extent")).toHaveLength(30);
    expect(screen.getAllByTestId("extent")[1].textContent).toBe("@4096block 1001 (4 KB)");
    expect(screen.getAllByTestId("xattr").map((box) => box.textContent)).toEqual([
      "com.example.tag (4B, inline)blue",
      "com.example.blob (9000B, stream)00 01",
    ]);
    expect(drawer().textContent).toContain("UID / GID501 : 20");
    expect(within(drawer()).getByText("LZFSE")).toBeTruthy();
  });

  it("edits, discards on cancel, saves with Cmd+S and keeps the editor when saving fails", async () => {
    let fail = false;
    const { h, user } = await selectIn(file("/notes.txt"), {
      save_apfs_text_file: (args: Record<string, unknown>) => {
        if (fail) throw "Disk full (os error 28)";
        return written("safe-overlay", String(args.path));
      },
    });
    await user.click(within(drawer()).getByRole("button", { name: "Edit" }));
    const editor = () => screen.getByRole<HTMLTextAreaElement>("textbox", { name: "notes.txt" });
    await user.type(editor(), " world");
    expect(screen.getByText("Unsaved")).toBeTruthy();
    await user.click(within(drawer()).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("textbox", { name: "notes.txt" })).toBeNull();
    await user.click(within(drawer()).getByRole("button", { name: "Edit" }));
    expect(editor().value).toBe("hello");
    await user.type(editor(), "!");
    fail = true;
    await user.keyboard("{Control>}s{/Control}");
    await waitFor(() => expect(h.store.getState().toasts.map((toast) => toast.text)).toContain("Disk full (os error 28)"));
    expect(editor().value).toBe("hello!");
    fail = false;
    await user.click(within(drawer()).getByRole("button", { name: "Save (Ctrl+S)" }));
    await waitFor(() => expect(screen.queryByRole("textbox", { name: "notes.txt" })).toBeNull());
    expect(h.shell.argsOf("save_apfs_text_file").map((args) => args.content)).toEqual(["hello!", "hello!"]);
  });

  it("opens an image larger and closes it again", async () => {
    const { user } = await selectIn(file("/photo.png"), {
      preview_apfs_file: preview("/photo.png", { kind: "image", text: null, dataUrl: "data:image/png;base64,AA==" }),
    });
    await user.click(screen.getByTitle("Click to zoom"));
    const dialog = screen.getByRole("dialog", { name: "photo.png" });
    expect(within(dialog).getByRole("img").getAttribute("src")).toBe("data:image/png;base64,AA==");
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("the entry dialogs", () => {
  it("create a folder with a trimmed name, refuse blanks, and stay open when creating fails", async () => {
    let fail = true;
    const { h, user } = await drawExplorer([file("/a")], {
      table: {
        create_apfs_folder: (args: Record<string, unknown>) => {
          if (fail) throw "Bu adla bir öğe zaten var";
          return written("safe-overlay", `/${String(args.name)}`);
        },
      },
    });
    await user.click(screen.getByRole("button", { name: "New Folder" }));
    const dialog = screen.getByRole("dialog", { name: "New Folder" });
    const field = within(dialog).getByRole<HTMLInputElement>("textbox");
    expect(document.activeElement).toBe(field);
    const create = within(dialog).getByRole<HTMLButtonElement>("button", { name: "Create" });
    await user.keyboard("{Enter}");
    await user.type(field, "   ");
    expect(create.disabled).toBe(true);
    await user.keyboard("{Enter}");
    expect(h.shell.commands()).not.toContain("create_apfs_folder");
    await user.type(field, "Docs  {Enter}");
    await waitFor(() => expect(h.shell.argsOf("create_apfs_folder")).toHaveLength(1));
    expect(h.shell.argsOf("create_apfs_folder")[0]).toEqual({ volumeIndex: 0, parentPath: "/", name: "Docs" });
    await waitFor(() => expect(create.disabled).toBe(false));
    expect(screen.getByRole("dialog", { name: "New Folder" })).toBeTruthy();
    expect(field.value).toBe("   Docs  ");
    fail = false;
    await user.click(create);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("opens a new text file in the editor as soon as its empty preview arrives", async () => {
    const created = file("/not.txt", { sizeBytes: 0 });
    const { h, user } = await drawExplorer([file("/a")], {
      table: {
        save_apfs_text_file: written("safe-overlay", "/not.txt"),
        preview_apfs_file: preview("/not.txt", { totalSize: 0, previewBytes: 0, text: "" }),
      },
    });
    h.shell.table.list_apfs_dir = [file("/a"), created];
    await user.click(screen.getByRole("button", { name: "New File" }));
    const field = within(screen.getByRole("dialog", { name: "New File" })).getByRole<HTMLInputElement>("textbox");
    expect(field.value).toBe("not.txt");
    await user.click(screen.getByRole("button", { name: "Create" }));
    await waitFor(() => expect(screen.getByRole<HTMLTextAreaElement>("textbox", { name: "not.txt" }).value).toBe(""));
    expect(h.shell.argsOf("save_apfs_text_file")).toEqual([{ volumeIndex: 0, path: "/not.txt", content: "" }]);
    expect(h.store.getState().autoEditPath).toBeNull();
  });

  it("renames with the current name as draft", async () => {
    const { h, user } = await selectIn(file("/old.txt"), { rename_apfs_entry: written("native-rw", "/new.txt") }, null, "mounted-apfs");
    await user.click(within(drawer()).getByRole("button", { name: "Rename" }));
    const field = within(screen.getByRole("dialog", { name: "Rename" })).getByRole<HTMLInputElement>("textbox");
    expect(field.value).toBe("old.txt");
    await user.clear(field);
    await user.type(field, " new.txt {Enter}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(h.shell.argsOf("rename_apfs_entry")).toEqual([{ volumeIndex: 0, oldPath: "/old.txt", newName: "new.txt" }]);
  });

  it("confirms a delete with the text of the source's write mode, Cancel taking the focus", async () => {
    for (const [sourceKind, text] of [
      ["mounted-apfs", "Permanently delete 'a' from this APFS volume?"],
      ["raw", "Remove 'a' from the Safe Overlay workspace? (Raw APFS blocks remain untouched.)"],
    ]) {
      const mode = sourceKind === "raw" ? "safe-overlay" : "native-rw";
      const { h, user, unmount } = await selectIn(entry("/a"), { delete_apfs_entry: written(mode, "/a") }, null, sourceKind);
      await user.click(within(drawer()).getByRole("button", { name: "Delete" }));
      const dialog = screen.getByRole("dialog", { name: "Confirm Delete" });
      expect(dialog.textContent).toContain(text);
      expect(document.activeElement).toBe(within(dialog).getByRole("button", { name: "Cancel" }));
      await user.click(within(dialog).getByRole("button", { name: "Delete" }));
      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
      expect(h.shell.argsOf("delete_apfs_entry")).toEqual([{ volumeIndex: 0, path: "/a" }]);
      unmount();
    }
  });
});
