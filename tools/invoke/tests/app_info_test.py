"""The application's information through the dispatcher, with nothing open:
the version, and the capabilities of the machine it runs on."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from invoke_support import Tools, call, expect  # noqa: E402

tools = Tools(sys.argv)
try:
    tool_dir = os.path.join(tools.work, "bin")
    os.mkdir(tool_dir)
    for name in ("apfs-fuse", "fusermount3"):
        with open(os.path.join(tool_dir, name), "w") as out:
            out.write("not even executable")
    # rclone and udisksctl are looked for where the attach and the eject run
    # them, FUSE also as its device.
    rclone = os.path.isfile("/usr/bin/rclone")
    udisksctl = os.path.isfile("/usr/bin/udisksctl")
    fuse_device = os.path.exists("/dev/fuse")
    for path, found in ((tool_dir + "::/nonexistent", True), ("/nonexistent", False)):
        [answer] = tools.invoke([call("get_app_info")], env={"PATH": path})
        uname = os.uname()
        fuse = found or fuse_device
        missing = [name for name, present in (("rclone", rclone), ("FUSE", fuse), ("udisksctl", udisksctl))
                   if not present]
        guidance = answer["ok"]["capabilities"]["mountGuidance"]
        expect(answer, {"ok": {"version": "1.3.1", "build": "131", "capabilities": {
            "os": uname.sysname.lower(), "arch": uname.machine, "webdavSupported": True,
            "nativeMountTool": "rclone mount" if rclone else None,
            "fuseAvailable": fuse, "winfspAvailable": False, "apfsFuseAvailable": found,
            "mountGuidance": guidance, "missingTools": missing}}}, f"app info with PATH {path}")
        # The guidance names what is missing.
        for name, word in (("rclone", "rclone"), ("FUSE", "FUSE"), ("udisksctl", "udisksctl")):
            if name in missing:
                expect(word in guidance, True, f"guidance names {name}: {guidance}")
    print("ok")
finally:
    tools.close()
