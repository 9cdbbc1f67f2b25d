"""Opening every kind of source through the dispatcher, then listing and stating
on it: the replies agree with vprobe on the same source."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from invoke_support import Tools, call, expect  # noqa: E402

tools = Tools(sys.argv)
try:
    sources = [tools.profile("basic")] + [tools.profile("basic", wrap) for wrap in ("gpt", "udif", "sparsebundle")]
    real = tools.fixture("apfs/dfvfs-apfs.raw")
    if real:
        sources.append(real)
    for source in sources:
        listing = tools.probe("ls", source, "0", "/")
        first = next((e["path"] for e in listing if e["kind"] == "file"), "/")
        opened, listed, stat = tools.invoke([
            call("open_apfs_source", path=source, partitionIndex=None),
            call("list_apfs_dir", volumeIndex=0, path="/", snapshot=None),
            call("stat_apfs_entry", volumeIndex=0, path=first),
        ])
        expect(opened, {"ok": tools.probe("info", source)}, f"open {source}")
        expect(listed, {"ok": listing}, f"list {source}")
        expect(stat, {"ok": tools.probe("stat", source, "0", first)}, f"stat {source}")
        print("ok:", os.path.basename(source), opened["ok"]["sourceKind"], opened["ok"]["partitionMap"]["scheme"])

    # A folder without a regular Info.plist (here one whose Info.plist is a
    # folder) opens as a mounted session, whatever the partition index.
    folder = os.path.join(tools.work, "plain-folder")
    os.makedirs(os.path.join(folder, "Info.plist"))
    [answer] = tools.invoke([call("open_apfs_source", path=folder, partitionIndex=5)])
    expect((answer["ok"]["sourceKind"], answer["ok"]["container"]["uuid"]), ("mounted-apfs", "MOUNTED-APFS"),
           "plain folder")
finally:
    tools.close()
