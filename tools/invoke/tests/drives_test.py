"""Virtual drives through the dispatcher, checked with curl: a drive on a
volume and on a snapshot, with and without authentication; the registry's
refusals; list and stop; drives that outlive a reopen and stop on close; the
port free again after a stop; and the token shown once, in its start reply."""
import json
import os
import re
import shutil
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from invoke_support import Session, Tools, call, expect  # noqa: E402


def fetch(url, auth=None):
    """(HTTP status, body) of a GET, or (0, b"") when nothing answers."""
    argv = ["curl", "-s", "--max-time", "20", "-o", "-", "-w", "\\n%{http_code}"]
    if auth:
        argv += ["-u", auth]
    done = subprocess.run(argv + [url], stdout=subprocess.PIPE)
    body, _, status = done.stdout.rpartition(b"\n")
    return int(status or 0), body


def port_is_free(port):
    probe = socket.socket()
    probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        probe.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        probe.close()


def write_image(tools, name, live_text, snapshot_text):
    description = {"seed": 9, "volumes": [{"name": name, "entries": [
        {"path": "/hello.txt", "kind": "file", "text": live_text},
    ], "snapshots": [{"name": "Before", "entries": [
        {"path": "/hello.txt", "kind": "file", "text": snapshot_text},
    ]}]}]}
    desc_file = os.path.join(tools.work, name + ".json")
    with open(desc_file, "w") as out:
        json.dump(description, out)
    image = os.path.join(tools.work, name + ".img")
    subprocess.run([tools.apfs_fixture, "write", desc_file, image], stdout=subprocess.DEVNULL, check=True)
    return image


def start(session, snapshot=None, port=0, auth=False, volume=0):
    return session.ask(call("start_webdav_drive", volumeIndex=volume, snapshot=snapshot, port=port, requireAuth=auth))


tools = Tools(sys.argv)
session = None
try:
    if not shutil.which("curl"):
        print("skip: curl absent")
        sys.exit(77)
    first = write_image(tools, "First", "live text\n", "text before\n")
    second = write_image(tools, "Second", "other source\n", "other before\n")
    session = Session(tools.vinvoke)
    expect(start(session), {"err": "No APFS disk or image is currently open."}, "start with nothing open")
    expect(session.ask(call("list_webdav_drives")), {"ok": []}, "list with nothing running")
    expect("ok" in session.ask(call("open_apfs_source", path=first)), True, "open")

    # A live drive that wants the token.
    live = start(session, auth=True)["ok"]
    info, token = live["info"], live["token"]
    port = info["port"]
    expect(bool(re.fullmatch(r"[0-9a-f]{32}", token)), True, f"token {token!r}")
    expect(bool(re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}", info["id"])), True,
           info["id"])
    expect(list(info), ["id", "volumeIndex", "volumeName", "snapshotName", "port", "url", "username", "requireAuth",
                        "windowsCmd", "linuxCmd", "macosCmd"], "info keys")
    expect((info["volumeName"], info["snapshotName"], info["url"], info["username"], info["requireAuth"]),
           ("First", None, f"http://127.0.0.1:{port}/", "vandrel", True), "live drive info")
    url = info["url"] + "hello.txt"
    for auth, want in [(None, 401), ("vandrel:" + "0" * 32, 401), ("other:" + token, 401),
                       ("vandrel:" + token, 200)]:
        expect(fetch(url, auth)[0], want, f"live drive with credentials {auth and auth.split(':')[0]}")
    expect(fetch(url, "vandrel:" + token), (200, b"live text\n"), "live drive content")

    # A drive at a snapshot, without authentication: still a token.
    snap = start(session, snapshot="Before")["ok"]
    expect((snap["info"]["snapshotName"], snap["info"]["requireAuth"]), ("Before", False), "snapshot drive info")
    expect(bool(re.fullmatch(r"[0-9a-f]{32}", snap["token"])), True, "token without authentication")
    expect(fetch(snap["info"]["url"] + "hello.txt"), (200, b"text before\n"), "snapshot drive content")

    # The registry's refusals; none of them leaves a drive behind.
    busy = start(session, port=port)
    expect(busy["err"].startswith(f"Failed to bind localhost WebDAV port {port}: "), True, busy)
    expect(start(session, snapshot="nope"), {"err": "Path not found in APFS volume: Snapshot 'nope'"}, "snapshot")
    expect(start(session, volume=5), {"err": "Volume not found: index 5"}, "volume index")
    listed = session.ask(call("list_webdav_drives"))["ok"]
    expect(sorted(d["id"] for d in listed), sorted([info["id"], snap["info"]["id"]]), "list")
    expect(fetch(url, "vandrel:" + token)[0], 200, "the running drive after a refused start on its port")

    # Attaching takes only the address of a running drive.
    expect(session.ask(call("attach_webdav_os", url="http://127.0.0.1:1/", token=token)),
           {"err": "No running virtual drive has the address http://127.0.0.1:1/."}, "attach of a foreign address")
    # A running drive's address reaches the attach itself, which stops here at
    # a mount point that cannot be made, before any program runs.
    blocked = os.path.join(first, "mnt")
    expect(session.ask(call("attach_webdav_os", url=info["url"], driveOrMountpoint=blocked, username="vandrel",
                            token=token)),
           {"err": f"Could not create mountpoint {blocked}: Not a directory (os error 20)"}, "attach")

    # Another source: the drives keep serving the first one.
    expect("ok" in session.ask(call("open_apfs_source", path=second)), True, "open the second source")
    expect(fetch(url, "vandrel:" + token), (200, b"live text\n"), "drive after a reopen")
    other = start(session)["ok"]
    expect(fetch(other["info"]["url"] + "hello.txt"), (200, b"other source\n"), "drive on the second source")

    # Stop: true once, then false; the port is free again and takes a new drive.
    expect(session.ask(call("stop_webdav_drive", id=info["id"])), {"ok": True}, "stop")
    expect(session.ask(call("stop_webdav_drive", id=info["id"])), {"ok": False}, "stop again")
    expect(session.ask(call("stop_webdav_drive", id="not-a-drive")), {"ok": False}, "stop an unknown id")
    expect(fetch(url, "vandrel:" + token)[0], 0, "a stopped drive answers nothing")
    expect(port_is_free(port), True, "port free after stop")
    again = start(session, port=port)
    expect(again["ok"]["info"]["port"], port, "a new drive on the freed port")

    # Close stops every drive.
    expect(session.ask(call("close_apfs_source")), {"ok": None}, "close")
    expect(session.ask(call("list_webdav_drives")), {"ok": []}, "list after close")
    for running in (snap, other, again["ok"]):
        expect(fetch(running["info"]["url"] + "hello.txt")[0], 0, "drive after close")
        expect(port_is_free(running["info"]["port"]), True, "port free after close")

    # A locked volume is refused before any port is bound.
    encrypted = tools.fixture("apfs/dissect-encrypted.bin.gz")
    if encrypted:
        session.ask(call("open_apfs_source", path=encrypted))
        expect(start(session, auth=True),
               {"err": "Volume is encrypted and locked. Unlock it before starting Virtual Drive."}, "locked volume")
        session.ask(call("unlock_apfs_volume", volumeIndex=0, passphrase="password"))
        unlocked = start(session, auth=True)["ok"]
        secret = os.path.join(tools.work, "passphrase")
        with open(secret, "w") as out:
            out.write("password")
        plain = subprocess.run([tools.vprobe, "cat", encrypted, "0", "/dir/file", "--passphrase-file", secret],
                               stdout=subprocess.PIPE, check=True).stdout
        expect(fetch(unlocked["info"]["url"] + "dir/file", "vandrel:" + unlocked["token"]), (200, plain),
               "unlocked volume through its drive")

    expect(session.close(), 0, "vinvoke exit")
    # Each token was shown once, in its start reply, and nowhere else.
    for shown in (token, snap["token"], other["token"]):
        expect(session.output.count(shown), 1, "times the token was shown")
    session = None
    print("ok")
finally:
    if session:
        session.proc.kill()
    tools.close()
