"""Search, snapshots, space and export through the
dispatcher on real images: each reply agrees with vprobe on the same source,
and the failures are the engine's own texts."""
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from invoke_support import Tools, call, expect  # noqa: E402

tools = Tools(sys.argv)
try:
    plain = tools.fixture("apfs/dfvfs-apfs.raw")
    snaps = tools.fixture("apfs/dissect-snapshot.bin.gz")
    if not (plain and snaps):
        print("skip: ../shared/fixtures absent")
        sys.exit(77)

    # Snapshots, and reads at one.
    answers = tools.invoke([
        call("open_apfs_source", path=snaps),
        call("list_apfs_snapshots", volumeIndex=0),
        call("stat_apfs_entry", volumeIndex=0, path="/file", snapshot="Snapshot 3"),
        call("list_apfs_dir", volumeIndex=0, path="/", snapshot="Snapshot 3"),
        call("list_apfs_dir", volumeIndex=0, path="/", snapshot="nope"),
        call("list_apfs_dir", volumeIndex=0, path="/nope", snapshot="Snapshot 3"),
        call("analyze_apfs_space", volumeIndex=0, startPath="/", snapshot=""),
    ])
    expect(answers[1], {"ok": tools.probe("snaps", snaps, "0")}, "snapshot list")
    expect(answers[2], {"ok": tools.probe("stat", snaps, "0", "/file", "--snapshot", "Snapshot 3")}, "stat at a snapshot")
    expect(answers[3], {"ok": tools.probe("ls", snaps, "0", "/", "--snapshot", "Snapshot 3")}, "list at a snapshot")
    expect(answers[4], {"err": "Path not found in APFS volume: Snapshot 'nope'"}, "unknown snapshot")
    expect(answers[5], {"err": "Path not found in APFS volume: /nope"}, "missing path at a snapshot")
    expect(answers[6], {"err": "Path not found in APFS volume: Snapshot ''"}, "the empty snapshot name")

    # Search, space, integrity and export on a plain volume.
    dest = os.path.join(tools.work, "export")
    answers = tools.invoke([
        call("open_apfs_source", path=plain),
        call("search_apfs_volume", volumeIndex=0, startPath="/", query="FILE", useRegex=False, extension=None),
        call("search_apfs_volume", volumeIndex=0, startPath="/", query="^a_.*", useRegex=True, extension="  "),
        call("search_apfs_volume", volumeIndex=0, startPath="/", query="(", useRegex=True),
        call("analyze_apfs_space", volumeIndex=0, startPath="/"),
        call("analyze_apfs_space", volumeIndex=0, startPath="/passwords.txt"),
        call("export_apfs_path", volumeIndex=0, apfsPath="/a_directory/a_file", destDir=dest, verifySha256=True),
        call("export_apfs_path", volumeIndex=0, apfsPath="/nope", destDir=dest, verifySha256=False),
    ])
    expect(answers[1], {"ok": tools.probe("search", plain, "0", "/", "FILE")}, "substring search")
    expect(answers[2], {"ok": tools.probe("search", plain, "0", "/", "^a_.*", "--regex")}, "regex, blank extension")
    expect(answers[3]["err"].startswith("Invalid APFS structure: Invalid regex: "), True, answers[3])
    expect(answers[4], {"ok": tools.probe("space", plain, "0", "/")}, "space analysis")
    expect(answers[5], {"err": "Not a directory: /passwords.txt"}, "space of a file")
    with open(os.path.join(dest, "a_file"), "rb") as exported:
        digest = hashlib.sha256(exported.read()).hexdigest()
    expect(answers[6]["ok"]["sha256"], digest, "export digest")
    expect(answers[6]["ok"]["filesExported"], 1, "files exported")
    expect(answers[7], {"err": "Path not found in APFS volume: /nope"}, "export of a missing path")
    print("ok")
finally:
    tools.close()
