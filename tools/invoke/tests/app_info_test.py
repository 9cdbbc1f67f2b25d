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
    for path, found in ((tool_dir + "::/nonexistent", True), ("/nonexistent", False)):
        [answer] = tools.invoke([call("get_app_info")], env={"PATH": path})
        uname = os.uname()
        expect(answer, {"ok": {"version": "1.3.1", "build": "131", "capabilities": {
            "os": uname.sysname.lower(), "arch": uname.machine, "webdavSupported": True, "nativeMountTool": None,
            "fuseAvailable": found, "winfspAvailable": False, "apfsFuseAvailable": found,
            "mountGuidance": answer["ok"]["capabilities"]["mountGuidance"]}}}, f"app info with PATH {path}")
    print("ok")
finally:
    tools.close()
