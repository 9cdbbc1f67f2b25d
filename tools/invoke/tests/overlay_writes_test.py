"""The write and overlay commands on a raw source: every change is staged in
the safe overlay (the summary after each), listings, details and previews show
the merged view, the image's SHA-256 never changes, and applying writes the
expected tree; a file past the engine's single-read cap is still renamed."""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from invoke_support import Tools, call, expect, host_tree, payload, sha256_of  # noqa: E402


def changes(summary):
    return [(c["path"], c["action"], c["sizeBytes"], c["renamedFrom"]) for c in summary["changes"]]


def names(listing):
    return sorted(e["name"] for e in listing)


def cat(tools, image, path):
    return subprocess.run([tools.vprobe, "cat", image, "0", path], stdout=subprocess.PIPE, check=True).stdout


tools = Tools(sys.argv)
try:
    # Staging folders go below the test's own folder.
    env = dict(os.environ, TMPDIR=tools.work)
    image = tools.profile("basic")
    digest = sha256_of(image)
    readme = cat(tools, image, "/Documents/readme.txt")
    host = os.path.join(tools.work, "host")
    os.makedirs(os.path.join(host, "folder", "sub"))
    for rel, text in (("a.txt", "imported\n"), ("folder/b.txt", "bee\n"), ("folder/sub/c.txt", "sea\n")):
        with open(os.path.join(host, rel), "w") as out:
            out.write(text)
    # A FIFO inside an imported folder is left out and counted in the reply.
    os.mkfifo(os.path.join(host, "folder", "pipe"))
    out_dir = os.path.join(tools.work, "applied", "new")

    write = lambda cmd, **args: call(cmd, volumeIndex=0, **args)  # noqa: E731
    answers = tools.invoke([
        call("open_apfs_source", path=image),
        write("create_apfs_folder", parentPath="/", name="New"),
        write("save_apfs_text_file", path="New//notes.txt", content="açé"),
        write("import_files_to_apfs", destDir="/New", hostPaths=[os.path.join(host, "a.txt"),
                                                                 os.path.join(host, "folder")]),
        write("rename_apfs_entry", oldPath="/Documents/readme.txt", newName="renamed.txt"),
        write("transfer_apfs_entries", sources=["/Documents/Nested", "/run.sh"], destDir="/New", mode="copy"),
        write("transfer_apfs_entries", sources=["/.hidden"], destDir="/New", mode="move"),
        write("transfer_apfs_entries", sources=["/run.sh"], destDir="/elsewhere", mode="duplicate"),
        write("transfer_apfs_entries", sources=[], destDir="New/", mode="copy"),
        write("delete_apfs_entry", path="sparse.bin/"),
        # Refusals: the root, a link that has no bytes to stage, a third
        # source that is never reached after the second fails.
        write("delete_apfs_entry", path="/"),
        write("rename_apfs_entry", oldPath="/readme-link", newName="l2"),
        write("transfer_apfs_entries", sources=["/empty.txt", "/readme-link", "/secret.txt"], destDir="/New",
              mode="copy"),
        write("import_files_to_apfs", destDir="/New", hostPaths=[os.path.join(host, "absent")]),
        # The merged view.
        write("list_apfs_dir", path="/", snapshot=None),
        write("list_apfs_dir", path="/New", snapshot=None),
        write("list_apfs_dir", path="/New/Nested/Deeper", snapshot=None),
        write("stat_apfs_entry", path="/Documents/renamed.txt", snapshot=None),
        write("stat_apfs_entry", path="/New/Nested/Deeper/leaf.txt", snapshot=None),
        write("preview_apfs_file", path="/Documents/renamed.txt", snapshot=None, offset=6, maxBytes=None),
        write("preview_apfs_file", path="/New/Nested/Deeper/leaf.txt", snapshot=None, offset=None, maxBytes=None),
        write("preview_apfs_file", path="/New/notes.txt", snapshot=None, offset=None, maxBytes=2),
        write("search_apfs_volume", startPath="/", query="renamed", useRegex=False, extension=None, snapshot=None),
        call("get_overlay_summary"),
        call("apply_overlay_to_dir", destDir=out_dir),
        call("apply_overlay_to_dir", destDir=out_dir),
        call("get_overlay_summary"),
        call("open_apfs_entry_in_os", volumeIndex=0, path="/missing", revealOnly=True),
        call("clear_overlay"),
        call("get_overlay_summary"),
        write("list_apfs_dir", path="/", snapshot=None),
    ], env=env)
    (opened, mkdir, save, imported, renamed, copied, moved, duplicated, empty, deleted, root, link, partial,
     absent, root_list, new_list, deeper, renamed_stat, leaf_stat, renamed_preview, leaf_preview, cut_preview,
     found, summary, applied, applied_again, summary_after, open_in_os, cleared, cleared_summary,
     root_after) = answers
    for name, answer in (("open", opened), ("mkdir", mkdir), ("save", save), ("import", imported)):
        if "ok" not in answer:
            expect(answer, "ok", name)

    def reply(answer):
        return (answer["ok"]["mode"], answer["ok"]["affectedPath"], answer["ok"]["count"])

    expect(list(mkdir["ok"]), ["mode", "affectedPath", "count", "overlay"], "reply keys in order")
    expect(list(mkdir["ok"]["overlay"]), ["active", "stagingDir", "changeCount", "changes"], "summary keys in order")
    expect(reply(mkdir), ("safe-overlay", "/New", 1), "mkdir")
    expect(changes(mkdir["ok"]["overlay"]), [("/New", "mkdir", 0, None)], "mkdir summary")
    # The count is the content's UTF-8 length; the path comes back normalised.
    expect(reply(save), ("safe-overlay", "/New/notes.txt", 5), "save")
    expect(changes(save["ok"]["overlay"])[-1], ("/New/notes.txt", "modified", 5, None), "save summary")
    expect(reply(imported), ("safe-overlay", "/New", 3), "import")
    expect(imported["ok"].get("skippedCount"), 1, "import counts the FIFO it left out")
    expect("skippedCount" in mkdir["ok"], False, "nothing skipped, no count")
    expect(reply(renamed), ("safe-overlay", "/Documents/renamed.txt", 1), "rename")
    expect([c for c in changes(renamed["ok"]["overlay"]) if c[0].startswith("/Documents")],
           [("/Documents/readme.txt", "deleted", 0, None),
            ("/Documents/renamed.txt", "renamed", len(readme), "/Documents/readme.txt")], "rename summary")
    expect(reply(copied), ("safe-overlay", "/New/run.sh", 2), "copy")
    expect(reply(moved), ("safe-overlay", "/New/.hidden", 1), "move")
    expect(reply(duplicated), ("safe-overlay", "/run copy.sh", 1), "duplicate")
    expect(reply(empty), ("safe-overlay", "New/", 0), "empty transfer")
    expect(reply(deleted), ("safe-overlay", "sparse.bin/", 1), "delete keeps the path as sent")
    expect(root, {"err": "Cannot delete volume root."}, "delete root")
    expect(link, {"err": "Could not read file content for safe overlay rename."}, "rename link")
    expect(partial, {"err": "Dosya içeriği güvenli taslak katmanına kopyalanamadı."}, "copy link")
    expect("err" in absent, True, "import of a missing host path")

    probe_root = tools.probe("ls", image, "0", "/")
    want_root = sorted(set(names(probe_root)) - {"sparse.bin", ".hidden"} | {"New", "run copy.sh"})
    expect(names(root_list["ok"]), want_root, "merged root")
    expect(names(new_list["ok"]), [".hidden", "Nested", "a.txt", "empty.txt", "folder", "notes.txt", "run.sh"],
           "merged new folder")
    expect(names(deeper["ok"]), ["leaf.txt"], "a copied folder's volume files")
    stat = renamed_stat["ok"]
    expect((stat["entry"]["name"], stat["entry"]["sizeBytes"], stat["entry"]["compressionLabel"],
            stat["entry"]["permissions"], stat["nlinkOrChildren"]),
           ("renamed.txt", len(readme), "Overlay", "-rw-r--r--", 1), "staged details")
    expect(leaf_stat["ok"]["entry"]["sizeBytes"], 5, "details of a file carried by a folder")
    expect(renamed_preview, {"ok": payload("/Documents/renamed.txt", len(readme), readme[6:], 6, "text", "text/plain",
                                           readme[6:].decode())}, "staged preview")
    expect(leaf_preview, {"ok": payload("/New/Nested/Deeper/leaf.txt", 5, b"leaf\n", 0, "text", "text/plain",
                                        "leaf\n")}, "preview of a carried file")
    # Two bytes end inside "ç": the window is cut back to "a", still text.
    expect(cut_preview, {"ok": payload("/New/notes.txt", 5, b"a", 0, "text", "text/plain", "a")},
           "staged window cut inside a character")
    expect(found, {"ok": []}, "search reads the volume as stored")
    expect(summary["ok"]["changes"][-1]["path"], "/sparse.bin", "the summary holds the last staged change")

    # Apply writes every staged folder and file; deletions are not carried out.
    expect(applied["ok"], applied_again["ok"], "apply twice")
    expect(summary_after, summary, "summary unchanged by apply")
    tree = host_tree(out_dir)
    want = {
        "New": None, "New/notes.txt": "açé".encode(), "New/a.txt": b"imported\n", "New/folder": None,
        "New/folder/b.txt": b"bee\n", "New/folder/sub": None, "New/folder/sub/c.txt": b"sea\n",
        "Documents": None, "Documents/renamed.txt": readme, "New/run.sh": cat(tools, image, "/run.sh"),
        "New/.hidden": cat(tools, image, "/.hidden"), "run copy.sh": cat(tools, image, "/run.sh"),
        "New/empty.txt": b"",
    }
    walk = subprocess.run([tools.vprobe, "walk", image, "0", "/Documents/Nested"], stdout=subprocess.PIPE,
                          check=True).stdout.decode().splitlines()
    want["New/Nested"] = None
    for line in walk:
        kind, _, path = line.split("\t")
        rel = "New/Nested/" + path[len("/Documents/Nested/"):]
        if kind == "directory":
            want[rel] = None
        elif kind == "file":
            want[rel] = cat(tools, image, path)
    expect(sorted(tree), sorted(want), "applied paths")
    expect(tree, want, "applied content")
    expect(applied["ok"], len(want) - 1, "apply count (folders made plus files written)")

    expect(open_in_os["err"].startswith("Ham APFS disk imajlarındaki"), True, "open in the system on a raw source")
    expect(cleared, {"ok": None}, "clear")
    expect((cleared_summary["ok"]["active"], cleared_summary["ok"]["changeCount"],
            cleared_summary["ok"]["stagingDir"]), (False, 0, summary["ok"]["stagingDir"]), "cleared summary")
    expect(root_after, {"ok": probe_root}, "listing after clear")
    expect(sha256_of(image), digest, "the image is never written")
    expect(os.path.exists(summary["ok"]["stagingDir"]), False, "the staging folder goes with the session")

    # Paths are taken in the engine's form whatever their spelling; the root
    # in any spelling is refused; a rename never hides a name the folder shows.
    answers = tools.invoke([
        call("open_apfs_source", path=image),
        write("save_apfs_text_file", path=" /x.txt ", content="x"),
        write("save_apfs_text_file", path="\\Documents\\y.txt", content="y"),
        write("delete_apfs_entry", path=" / "),
        write("delete_apfs_entry", path="/Documents/.."),
        write("rename_apfs_entry", oldPath="/Documents/readme.txt", newName="Nested"),
        write("rename_apfs_entry", oldPath="/x.txt", newName="y.txt"),
        write("transfer_apfs_entries", sources=["/y.txt"], destDir="\\Documents\\", mode="move"),
        call("get_overlay_summary"),
    ], env=env)
    expect([a.get("ok", {}).get("affectedPath") for a in answers[1:3]], ["/x.txt", "/Documents/y.txt"],
           "spellings normalised")
    expect(answers[3:5], [{"err": "Cannot delete volume root."}] * 2, "root refused in any spelling")
    expect(answers[5], {"err": "'Nested' adında bir öğe zaten var."}, "rename onto a volume folder")
    expect(reply(answers[6]), ("safe-overlay", "/y.txt", 1), "rename to a free name")
    expect(answers[7], {"err": "'y.txt' adında bir öğe zaten var."}, "move onto a staged file")
    expect(changes(answers[8]["ok"]), [("/Documents/y.txt", "modified", 1, None), ("/x.txt", "deleted", 0, None),
                                       ("/y.txt", "renamed", 1, "/x.txt")], "nothing hidden")

    # A session killed while it has staged changes leaves its staging folder;
    # the next start sweeps it.
    killed = subprocess.Popen([tools.vinvoke], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    for line in (call("open_apfs_source", path=image), write("save_apfs_text_file", path="/k.txt", content="k")):
        killed.stdin.write((json.dumps(line) + "\n").encode())
        killed.stdin.flush()
        expect("ok" in json.loads(killed.stdout.readline()), True, "killed session's call")
    base = os.path.join(tools.work, "vandrel-overlay-%d" % os.geteuid())
    expect(len(os.listdir(base)), 1, "the killed session's staging folder")
    killed.kill()
    killed.wait()
    killed.stdin.close()
    killed.stdout.close()
    tools.invoke([call("open_apfs_source", path=image)], env=env)
    expect(os.listdir(base), [], "no staging folder left after a restart")

    # A file past the engine's single-read cap is streamed into staging, not
    # read whole: renamed, copied and moved all the same.
    big_size = (260 << 20) + 5
    description = {"seed": 4, "volumes": [{"name": "Big", "entries": [
        {"path": "/big.bin", "kind": "file", "segments": [{"hole": 260 << 20}, {"text": "tail\n"}]},
    ]}]}
    desc_file = os.path.join(tools.work, "big.json")
    with open(desc_file, "w") as out:
        json.dump(description, out)
    big = os.path.join(tools.work, "big.img")
    subprocess.run([tools.apfs_fixture, "write", desc_file, big], stdout=subprocess.DEVNULL, check=True)
    big_digest = sha256_of(big)
    answers = tools.invoke([
        call("open_apfs_source", path=big),
        write("rename_apfs_entry", oldPath="/big.bin", newName="moved.bin"),
        write("stat_apfs_entry", path="/moved.bin", snapshot=None),
        write("preview_apfs_file", path="/moved.bin", snapshot=None, offset=big_size - 5, maxBytes=None),
    ], env=env)
    expect(answers[1]["ok"]["overlay"]["changes"], [
        {"path": "/big.bin", "action": "deleted", "sizeBytes": 0, "renamedFrom": None},
        {"path": "/moved.bin", "action": "renamed", "sizeBytes": big_size, "renamedFrom": "/big.bin"}], "big rename")
    expect(answers[2]["ok"]["entry"]["sizeBytes"], big_size, "big staged details")
    expect(answers[3]["ok"]["text"], "tail\n", "the staged copy's last bytes")
    expect(sha256_of(big), big_digest, "the big image is never written")
    print("ok: writes staged, merged, applied and cleared; image unchanged")
finally:
    tools.close()
