"""Every command, each with valid arguments, on every kind of source: none, a
raw image, a raw image with staged changes, a host folder and a locked
encrypted volume. Each answer is ok or a clear error (where the kind cannot
serve a command, its own text); the process lives to the end; a folder's
drive serves the folder's files."""
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from invoke_support import Session, Tools, call, expect  # noqa: E402

NO_SOURCE = "No APFS disk or image is currently open."
LOCKED = "Volume is encrypted and locked. Unlock with a valid passphrase first."
RAW_NOT_IN_OS = ("Ham APFS disk imajlarındaki dosyaları işletim sisteminde açmak için önce Dışa Aktar veya Sanal "
                 "Sürücü (WebDAV) kullanın.")
ALREADY_DIRECT = "Mounted APFS volumes already write directly."
# The commands that need no open source answer alike on every kind.
SOURCELESS = {"create_portable_access_kit", "clone_apfs_image", "safe_eject_physical_disk", "attach_webdav_os",
              "list_webdav_drives", "stop_webdav_drive", "discover_disks", "get_app_info", "get_overlay_summary",
              "open_apfs_source", "close_apfs_source"}
WRITES = {"create_apfs_folder", "import_files_to_apfs", "save_apfs_text_file", "transfer_apfs_entries",
          "rename_apfs_entry", "delete_apfs_entry"}


def fetch(url):
    done = subprocess.run(["curl", "-s", "--max-time", "20", "-o", "-", "-w", "\\n%{http_code}", url],
                          stdout=subprocess.PIPE)
    body, _, status = done.stdout.rpartition(b"\n")
    return int(status or 0), body


def calls(tools, kind, source, small_image, host_file):
    """The thirty calls in the order they are asked; the first opens the source
    (a path that is no source for the kind "none"), the last closes it."""
    out = os.path.join(tools.work, kind)
    at = lambda cmd, **args: call(cmd, volumeIndex=0, **args)  # noqa: E731
    return [
        call("open_apfs_source", path=source, partitionIndex=None),
        call("get_app_info"),
        call("discover_disks", force=None),
        call("unlock_apfs_volume", volumeIndex=0, passphrase="not the passphrase"),
        at("list_apfs_dir", path="/", snapshot=None),
        at("stat_apfs_entry", path="/hello.txt", snapshot=None),
        at("search_apfs_volume", startPath="/", query="hello", useRegex=False, extension=None, snapshot=None),
        at("list_apfs_snapshots"),
        at("analyze_apfs_space", startPath="/", snapshot=None),
        call("verify_apfs_integrity"),
        at("export_apfs_path", apfsPath="/hello.txt", destDir=os.path.join(out, "export"), verifySha256=True,
           snapshot=None),
        at("preview_apfs_file", path="/hello.txt", snapshot=None, offset=None, maxBytes=None),
        at("create_apfs_folder", parentPath="/", name="made"),
        at("import_files_to_apfs", destDir="/made", hostPaths=[host_file]),
        at("save_apfs_text_file", path="/made/saved.txt", content="saved\n"),
        at("transfer_apfs_entries", sources=["/made/saved.txt"], destDir="/", mode="copy"),
        at("rename_apfs_entry", oldPath="/saved.txt", newName="renamed.txt"),
        at("delete_apfs_entry", path="/renamed.txt"),
        call("get_overlay_summary"),
        call("apply_overlay_to_dir", destDir=os.path.join(out, "applied")),
        call("clear_overlay"),
        at("open_apfs_entry_in_os", path="/no-such-entry", revealOnly=True),
        at("start_webdav_drive", snapshot=None, port=0, requireAuth=False),
        call("list_webdav_drives"),
        call("attach_webdav_os", url="http://127.0.0.1:1/", driveOrMountpoint=None, username=None, token=None),
        call("stop_webdav_drive", id="no-such-drive"),
        call("safe_eject_physical_disk", devicePath="/dev/vandrel-no-such-disk"),
        call("clone_apfs_image", sourcePath=small_image, destPath=os.path.join(out, "clone.img"), verifySha256=False),
        call("create_portable_access_kit", destDir=os.path.join(out, "kit")),
        call("close_apfs_source"),
    ]


# What a kind must answer, where the answer is fixed: "ok" for any reply, or
# the error text.
EXPECTED = {
    "none": {"open_apfs_source": None, "get_overlay_summary": {"ok": None}},
    "raw": {"unlock_apfs_volume": None, "open_apfs_entry_in_os": {"err": RAW_NOT_IN_OS}},
    "staged": {"unlock_apfs_volume": None, "open_apfs_entry_in_os": {"err": RAW_NOT_IN_OS}},
    "folder": {"apply_overlay_to_dir": {"err": ALREADY_DIRECT}, "get_overlay_summary": {"ok": None},
               "clear_overlay": {"ok": None}},
    "locked": {"list_apfs_dir": {"err": LOCKED}, "stat_apfs_entry": {"err": LOCKED},
               "preview_apfs_file": {"err": LOCKED}, "open_apfs_entry_in_os": {"err": RAW_NOT_IN_OS}},
}
# Commands that must succeed on a kind.
MUST_SUCCEED = {
    "none": {"get_app_info", "discover_disks", "list_webdav_drives", "stop_webdav_drive", "close_apfs_source",
             "clone_apfs_image", "create_portable_access_kit"},
    "raw": {"open_apfs_source", "list_apfs_dir", "stat_apfs_entry", "search_apfs_volume", "list_apfs_snapshots",
            "analyze_apfs_space", "verify_apfs_integrity", "export_apfs_path", "preview_apfs_file",
            "create_apfs_folder", "import_files_to_apfs", "save_apfs_text_file", "transfer_apfs_entries",
            "rename_apfs_entry", "delete_apfs_entry", "get_overlay_summary", "apply_overlay_to_dir", "clear_overlay",
            "start_webdav_drive"},
    "folder": {"open_apfs_source", "unlock_apfs_volume", "list_apfs_dir", "stat_apfs_entry", "search_apfs_volume",
               "list_apfs_snapshots", "analyze_apfs_space", "verify_apfs_integrity", "export_apfs_path",
               "preview_apfs_file", "create_apfs_folder", "import_files_to_apfs", "save_apfs_text_file",
               "transfer_apfs_entries", "rename_apfs_entry", "delete_apfs_entry", "start_webdav_drive"},
    "locked": {"open_apfs_source", "verify_apfs_integrity", "create_apfs_folder", "save_apfs_text_file"},
}
MUST_SUCCEED["staged"] = MUST_SUCCEED["raw"]


def check_answer(kind, cmd, answer):
    keys = set(answer) - {"id"}
    if keys == {"err"}:
        text = answer["err"]
        expect(isinstance(text, str) and text.strip() != "" and not text.startswith("Background task error"), True,
               f"{kind}: {cmd} answers a clear error ({text!r})")
    else:
        expect(keys, {"ok"}, f"{kind}: {cmd} answers ok or err")
    fixed = EXPECTED[kind].get(cmd)
    if fixed is not None:
        expect(answer, fixed, f"{kind}: {cmd}")
    if cmd in MUST_SUCCEED[kind]:
        expect("ok" in answer, True, f"{kind}: {cmd} succeeds, got {answer!r:.300}")
    if kind == "none" and cmd not in SOURCELESS:
        expect(answer, {"err": NO_SOURCE}, f"none: {cmd}")


def write_image(tools):
    description = {"seed": 36, "volumes": [{"name": "Table", "entries": [
        {"path": "/hello.txt", "kind": "file", "text": "hello, table\n"},
        {"path": "/docs", "kind": "directory"},
    ], "snapshots": [{"name": "Before", "entries": [
        {"path": "/hello.txt", "kind": "file", "text": "before\n"},
    ]}]}]}
    desc_file = os.path.join(tools.work, "table.json")
    with open(desc_file, "w") as out:
        json.dump(description, out)
    image = os.path.join(tools.work, "table.img")
    subprocess.run([tools.apfs_fixture, "write", desc_file, image], stdout=subprocess.DEVNULL, check=True)
    return image


tools = Tools(sys.argv)
session = None
try:
    if not shutil.which("curl"):
        print("skip: curl absent")
        sys.exit(77)
    image = write_image(tools)
    folder = os.path.join(tools.work, "folder")
    os.makedirs(os.path.join(folder, "docs"))
    with open(os.path.join(folder, "hello.txt"), "w") as out:
        out.write("hello, folder\n")
    host_file = os.path.join(tools.work, "in.txt")
    with open(host_file, "w") as out:
        out.write("from the host\n")
    sources = {"none": os.path.join(tools.work, "no-such-source.img"), "raw": image, "staged": image,
               "folder": folder, "locked": tools.profile("passphrase")}

    for kind, source in sources.items():
        session = Session(tools.vinvoke)
        table = calls(tools, kind, source, image, host_file)
        if kind == "staged":
            # Changes staged before the table: a staged file, folder and deletion.
            expect("ok" in session.ask(table[0]), True, "staged: open")
            for change in [call("save_apfs_text_file", volumeIndex=0, path="/staged.txt", content="staged\n"),
                           call("create_apfs_folder", volumeIndex=0, parentPath="/docs", name="new"),
                           call("delete_apfs_entry", volumeIndex=0, path="/hello.txt")]:
                expect(session.ask(change)["ok"]["mode"], "safe-overlay", f"staged: {change['cmd']}")
            table = table[1:]
        for request in table:
            answer = session.ask(request)
            check_answer(kind, request["cmd"], answer)
            cmd = request["cmd"]
            if cmd in WRITES and "ok" in answer:
                expect(answer["ok"]["mode"], "native-rw" if kind == "folder" else "safe-overlay", f"{kind}: {cmd} mode")
            if cmd == "start_webdav_drive" and kind == "folder":
                info = answer["ok"]["info"]
                expect((info["volumeName"], info["snapshotName"]), ("folder", None), "folder drive's info")
                expect(fetch(info["url"] + "hello.txt"), (200, b"hello, folder\n"), "the folder's file through its drive")
                expect(fetch(info["url"] + "made/in.txt"), (200, b"from the host\n"), "an imported file through the drive")
                expect(session.ask(call("start_webdav_drive", volumeIndex=1, snapshot="any", port=0, requireAuth=False)),
                       {"err": "Volume index 1 not found"}, "folder drive beyond the volumes")
            if cmd == "start_webdav_drive" and kind == "staged":
                url = answer["ok"]["info"]["url"]
                expect(fetch(url + "hello.txt"), (200, b"hello, table\n"), "a raw drive serves the volume as stored")
            if cmd == "list_apfs_dir" and kind == "staged":
                names = sorted(entry["name"] for entry in answer["ok"])
                expect(names, ["docs", "staged.txt"], "staged: the listing shows what is staged")
        expect(session.close(), 0, f"{kind}: vinvoke exits normally")
        session = None
finally:
    if session:
        session.proc.kill()
    tools.close()
