"""Attaching a drive to the system through the dispatcher with the real rclone
over FUSE: without its token nothing is left behind; an attached drive is
readable, and its stop, the source's close and the application's exit each
unmount it and end its rclone process (findmnt, pgrep -P)."""
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from invoke_support import Session, Tools, call, expect  # noqa: E402


def mounted(path):
    return subprocess.run(["findmnt", "--mountpoint", path], stdout=subprocess.DEVNULL).returncode == 0


def children(pid):
    done = subprocess.run(["pgrep", "-P", str(pid)], stdout=subprocess.PIPE)
    return done.stdout.decode().split()


tools = Tools(sys.argv)
session = None
try:
    for program in ("/usr/bin/rclone", "/usr/bin/fusermount3"):
        if not os.path.exists(program):
            print(f"skip: {program} is not installed")
            sys.exit(77)
    if not os.access("/dev/fuse", os.R_OK | os.W_OK):
        print("skip: /dev/fuse is not usable here")
        sys.exit(77)
    if not shutil.which("findmnt") or not shutil.which("pgrep"):
        print("skip: findmnt or pgrep absent")
        sys.exit(77)
    description = {"seed": 3, "volumes": [{"name": "Attached", "entries": [
        {"path": "/hello.txt", "kind": "file", "text": "attached text\n"}]}]}
    desc_file = os.path.join(tools.work, "attached.json")
    with open(desc_file, "w") as out:
        json.dump(description, out)
    image = os.path.join(tools.work, "attached.img")
    subprocess.run([tools.apfs_fixture, "write", desc_file, image], stdout=subprocess.DEVNULL, check=True)

    session = Session(tools.vinvoke)
    app = session.proc.pid
    target = os.path.join(tools.work, "mnt")

    def open_and_start():
        expect("ok" in session.ask(call("open_apfs_source", path=image)), True, "open")
        return session.ask(call("start_webdav_drive", volumeIndex=0, snapshot=None, port=0, requireAuth=True))["ok"]

    def attach(drive, token):
        return session.ask(call("attach_webdav_os", url=drive["info"]["url"], driveOrMountpoint=target,
                                username="vandrel", token=token))

    def attached(drive, what):
        reply = attach(drive, drive["token"])
        expect(reply, {"ok": {"mounted": True, "target": target,
                              "message": f"Mounted read-only APFS virtual drive at {target}"}}, what)
        expect(mounted(target), True, f"{what}: mounted")
        with open(os.path.join(target, "hello.txt")) as text:
            expect(text.read(), "attached text\n", f"{what}: read through the mount")
        [rclone] = children(app)
        return rclone

    def nothing_left(what):
        expect(mounted(target), False, f"{what}: still mounted")
        expect(children(app), [], f"{what}: child processes left")

    drive = open_and_start()
    # Without its token: a clear error, no mount, no rclone.
    for token in (None, ""):
        reply = attach(drive, token)
        expect(reply, {"err": f"The virtual drive {drive['info']['url']} answers no listing without its token: "
                              "attach it with the token the drive was started with."}, f"attach with token {token!r}")
        nothing_left(f"attach with token {token!r}")

    attached(drive, "attach")
    expect(session.ask(call("stop_webdav_drive", id=drive["info"]["id"])), {"ok": True}, "stop")
    nothing_left("after the drive's stop")

    drive = session.ask(call("start_webdav_drive", volumeIndex=0, snapshot=None, port=0, requireAuth=True))["ok"]
    attached(drive, "attach before close")
    expect(session.ask(call("close_apfs_source")), {"ok": None}, "close")
    nothing_left("after the source's close")

    rclone = attached(open_and_start(), "attach before exit")
    expect(session.close(), 0, "vinvoke exit")
    session = None
    expect(mounted(target), False, "mounted after the exit")
    expect(os.path.exists(f"/proc/{rclone}"), False, "rclone after the exit")
    print("ok")
finally:
    if session:
        session.proc.kill()
        session.proc.wait()
        subprocess.run(["fusermount3", "-uz", os.path.join(tools.work, "mnt")], stderr=subprocess.DEVNULL)
    tools.close()
