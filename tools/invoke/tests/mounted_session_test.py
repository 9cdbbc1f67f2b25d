"""A host folder opened as a mounted session: every read command answers
through the host file system, previews read the host file (a window cut inside
a character stays text, a link shows its own length), the overlay commands
find no overlay, and the write commands change the folder itself."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from invoke_support import Tools, call, expect, host_tree, payload  # noqa: E402


def names(listing):
    return sorted(e["name"] for e in listing)


tools = Tools(sys.argv)
try:
    volume = os.path.join(tools.work, "volume")
    os.makedirs(os.path.join(volume, "docs", "deep"))
    files = {"docs/notes.txt": "hello, mounted\n".encode(), "docs/utf8.txt": "aç\n".encode(),
             "docs/deep/leaf.txt": b"leaf\n", "top.bin": bytes([0, 1, 2, 3])}
    for rel, data in files.items():
        with open(os.path.join(volume, rel), "wb") as out:
            out.write(data)
    os.symlink("docs/notes.txt", os.path.join(volume, "link"))
    host = os.path.join(tools.work, "host")
    os.makedirs(host)
    with open(os.path.join(host, "in.txt"), "w") as out:
        out.write("from the host\n")

    at = lambda cmd, **args: call(cmd, volumeIndex=0, **args)  # noqa: E731
    answers = tools.invoke([
        call("open_apfs_source", path=volume, partitionIndex=None),
        at("list_apfs_dir", path="/docs", snapshot="ignored"),
        at("stat_apfs_entry", path="/docs/notes.txt", snapshot=None),
        at("search_apfs_volume", startPath="/", query="leaf", useRegex=False, extension=None, snapshot=None),
        at("analyze_apfs_space", startPath="/", snapshot=None),
        at("list_apfs_snapshots"),
        call("verify_apfs_integrity"),
        at("preview_apfs_file", path="/docs/notes.txt", snapshot=None, offset=7, maxBytes=None),
        at("preview_apfs_file", path="/docs/utf8.txt", snapshot=None, offset=None, maxBytes=2),
        at("preview_apfs_file", path="/link", snapshot=None, offset=None, maxBytes=None),
        at("preview_apfs_file", path="/top.bin", snapshot=None, offset=None, maxBytes=None),
        at("list_apfs_dir", path="/", snapshot=None),
        call("list_apfs_dir", volumeIndex=3, path="/", snapshot=None),
        call("unlock_apfs_volume", volumeIndex=9, passphrase="anything"),
        call("get_overlay_summary"),
        call("clear_overlay"),
        call("apply_overlay_to_dir", destDir=os.path.join(tools.work, "never")),
    ])
    (opened, docs, stat, found, space, snaps, integrity, notes, cut, link, binary, root, bad_index, unlocked,
     summary, cleared, applied) = answers
    expect((opened["ok"]["sourceKind"], opened["ok"]["container"]["uuid"]), ("mounted-apfs", "MOUNTED-APFS"),
           "open a folder")
    expect(names(docs["ok"]), ["deep", "notes.txt", "utf8.txt"], "listing (snapshot ignored)")
    expect((stat["ok"]["entry"]["path"], stat["ok"]["entry"]["sizeBytes"]), ("/docs/notes.txt", 15), "details")
    expect([e["path"] for e in found["ok"]], ["/docs/deep/leaf.txt"], "search")
    expect((space["ok"]["totalBytes"], space["ok"]["totalFiles"]), (sum(len(d) for d in files.values()), 4),
           "space")
    expect(snaps, {"ok": []}, "a folder has no snapshots")
    expect("ok" in integrity, True, "verification answers a report")
    expect(notes, {"ok": payload("/docs/notes.txt", 15, b"mounted\n", 7, "text", "text/plain", "mounted\n")},
           "preview at an offset")
    expect(cut, {"ok": payload("/docs/utf8.txt", 4, b"a", 0, "text", "text/plain", "a")},
           "a window cut inside a character is cut back")
    target = "docs/notes.txt"
    expect(link, {"ok": payload("/link", len(target), files[target][:len(target)], 0, "text", "text/plain",
                                files[target][:len(target)].decode())}, "a link's own length")
    expect(binary, {"ok": payload("/top.bin", 4, files["top.bin"], 0, "binary", "application/octet-stream")},
           "binary preview")
    expect(names(root["ok"]), ["docs", "link", "top.bin"], "root listing")
    expect(bad_index, {"err": "Volume index 3 not found"}, "an index past the volumes")
    expect(unlocked["ok"]["uuid"], "MOUNTED-APFS", "unlock answers the container")
    expect(summary, {"ok": None}, "no overlay summary")
    expect(cleared, {"ok": None}, "clear does nothing")
    expect(applied, {"err": "Mounted APFS volumes already write directly."}, "apply refused")
    expect(os.path.exists(os.path.join(tools.work, "never")), False, "apply wrote nothing")

    # Writes change the folder itself and carry no overlay summary.
    export_dir = os.path.join(tools.work, "exported")
    answers = tools.invoke([
        call("open_apfs_source", path=volume),
        at("create_apfs_folder", parentPath="/", name="made"),
        at("create_apfs_folder", parentPath="/", name="made"),
        at("save_apfs_text_file", path="/made/note.txt", content="açé"),
        at("import_files_to_apfs", destDir="/made", hostPaths=[os.path.join(host, "in.txt")]),
        at("rename_apfs_entry", oldPath="/top.bin", newName="renamed.bin"),
        at("transfer_apfs_entries", sources=["/docs/deep"], destDir="/made", mode="copy"),
        at("transfer_apfs_entries", sources=["/docs/utf8.txt"], destDir="/made", mode="move"),
        at("transfer_apfs_entries", sources=["/made/note.txt"], destDir="/", mode="duplicate"),
        at("delete_apfs_entry", path="/docs/notes.txt"),
        at("list_apfs_dir", path="/made", snapshot=None),
        at("export_apfs_path", apfsPath="/made/deep", destDir=export_dir, verifySha256=False, snapshot=None),
        call("create_apfs_folder", volumeIndex=4, parentPath="/", name="x"),
        call("get_overlay_summary"),
    ])
    (_, made, again, saved, imported, renamed, copied, moved, duplicated, deleted, listed, exported, bad_index,
     summary) = answers

    def native(answer):
        return (answer["ok"]["mode"], answer["ok"]["affectedPath"], answer["ok"]["count"], answer["ok"]["overlay"])

    expect(native(made), ("native-rw", "/made", 1, None), "mkdir")
    expect(again, {"err": "'made' zaten mevcut."}, "mkdir of a name that is there")
    expect(native(saved), ("native-rw", "/made/note.txt", 5, None), "save")
    expect(native(imported), ("native-rw", "/made", 1, None), "import")
    expect(native(renamed), ("native-rw", "/renamed.bin", 1, None), "rename")
    expect(native(copied), ("native-rw", "/made/deep", 1, None), "copy")
    expect(native(moved), ("native-rw", "/made/utf8.txt", 1, None), "move")
    expect(native(duplicated), ("native-rw", "/made/note copy.txt", 1, None), "duplicate")
    expect(native(deleted), ("native-rw", "/docs/notes.txt", 1, None), "delete")
    expect(names(listed["ok"]), ["deep", "in.txt", "note copy.txt", "note.txt", "utf8.txt"], "listing after writes")
    expect((exported["ok"]["filesExported"], exported["ok"]["dirsCreated"]), (1, 1), "export")
    expect(bad_index, {"err": "Volume index 4 not found"}, "a write on an index past the volumes")
    expect(summary, {"ok": None}, "still no overlay")
    want = {"docs": None, "docs/deep": None, "docs/deep/leaf.txt": b"leaf\n", "link": ("link", "docs/notes.txt"),
            "renamed.bin": files["top.bin"], "made": None, "made/note.txt": "açé".encode(),
            "made/note copy.txt": "açé".encode(), "made/in.txt": b"from the host\n", "made/deep": None,
            "made/deep/leaf.txt": b"leaf\n", "made/utf8.txt": files["docs/utf8.txt"]}
    expect(host_tree(volume), want, "the folder after the writes")
    expect(host_tree(export_dir), {"deep": None, "deep/leaf.txt": b"leaf\n"}, "exported tree")

    # A link that leads outside the volume is never read through, however
    # long its own text (the window a preview reads is that long).
    hostile = os.path.join(tools.work, "hostile")
    os.makedirs(hostile)
    secret = os.path.join(tools.work, "secret.txt")
    with open(secret, "w") as out:
        out.write("outside the volume\n")
    os.symlink("/" * 200 + secret, os.path.join(hostile, "outside"))
    os.symlink("../secret.txt", os.path.join(hostile, "climbing"))
    os.mkfifo(os.path.join(hostile, "fifo"))
    answers = tools.invoke([
        call("open_apfs_source", path=hostile),
        at("preview_apfs_file", path="/outside", snapshot=None, offset=None, maxBytes=None),
        at("preview_apfs_file", path="/climbing", snapshot=None, offset=None, maxBytes=None),
        at("preview_apfs_file", path="/fifo", snapshot=None, offset=None, maxBytes=None),
    ])
    # A FIFO with no writer answers at once (nothing to read), never waits for one.
    expect(answers[3], {"ok": payload("/fifo", 0, b"", 0, "text", "text/plain", "")}, "a FIFO's preview")
    for answer, what in zip(answers[1:3], ["an absolute link", "a climbing link"]):
        expect("err" in answer and "outside" not in answer.get("err", ""), True, f"{what} is refused: {answer}")
        expect(answer["err"].startswith("Güvenlik kalkanı"), True, f"{what} gets the shield's text")
    print("ok: mounted reads and writes")
finally:
    tools.close()
