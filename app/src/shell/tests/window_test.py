#!/usr/bin/env python3
"""The real window under Xvfb, driven through WebKitWebDriver with plain HTTP.

usage: window_test.py APP_DIR FRONTEND_DIST

Starts APP_DIR/vandrel-test (the test build) under strace, and checks: the
window's title and size, the page loaded from the executable (no file of the
front end opened from disk) with its style nonce and no policy violation, a
fresh nonce per load, command round trips and their errors, long replies
kept by the shell and taken in parts, the scripted dialogs, refused navigation and windows, and that closing the window ends the
process. Exits 77 (skipped) where Xvfb or WebKitWebDriver is missing.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from webdriver_session import CALL, RAW_CALL, open_window, start_driver

SKIP = 77


failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def main():
    app_dir, dist = sys.argv[1], sys.argv[2]
    binary = os.path.join(app_dir, "vandrel-test")
    driver_exe = shutil.which("WebKitWebDriver")
    if not os.access(binary, os.X_OK) or driver_exe is None or shutil.which("strace") is None:
        print("skipped: vandrel-test, WebKitWebDriver or strace is missing")
        return SKIP
    if "VANDREL_UNDER_XVFB" not in os.environ:
        if shutil.which("xvfb-run") is None:
            print("skipped: xvfb-run is missing")
            return SKIP
        env = dict(os.environ, VANDREL_UNDER_XVFB="1")
        return subprocess.call(["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable] + sys.argv,
                               env=env)

    work = tempfile.mkdtemp(prefix="vandrel-window-")
    trace = os.path.join(work, "openat.log")
    pid_file = os.path.join(work, "pid")
    wrapper = os.path.join(work, "vandrel-traced")
    with open(wrapper, "w") as out:
        out.write("#!/bin/sh\necho $$ > '%s'\nexec strace -f -qq -e trace=open,openat -o '%s' '%s' \"$@\"\n"
                  % (pid_file, trace, binary))
    os.chmod(wrapper, 0o755)

    # The driver hands its environment to the application it starts.
    # Replies from 256 bytes on are kept, in parts of 64 bytes: the page's own calls and the long
    # dialog answers below go that way.
    long_paths = [f"/tmp/long-{i:03d}.img" for i in range(40)]
    os.environ["VANDREL_TEST_DIALOG_ANSWERS"] = json.dumps(["/tmp/chosen.img", ["/tmp/a", "/tmp/b"], None,
                                                            long_paths, long_paths])
    os.environ["VANDREL_TEST_REPLY_PARTS"] = "256 64"
    server, driver = start_driver(driver_exe, os.environ.get("VANDREL_WINDOW_LOG", os.devnull))
    try:
        open_window(driver, wrapper, ["--automation", "--unknown-argument"])
        driver.s("POST", "/url", {"url": "vandrel://localhost/index.html"})
        driver.wait_for("return document.querySelector('#root') && document.querySelector('#root').children.length > 0",
                        "the page rendered its root")

        # The window itself.
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
        check(any('"Vandrel":' in line and " 1340x860+" in line for line in tree.splitlines()), f"a window titled Vandrel of 1340x860: {tree}")
        rect = driver.s("GET", "/window/rect")
        check((rect["width"], rect["height"]) == (1340, 860), f"window rect {rect}")

        # The page, its policy and its nonce.
        page = driver.run("""
            const style = document.querySelector('style[nonce]');
            return {violations: window.__vandrelPolicyViolations, nonce: style ? style.nonce : null,
                    applied: !!(style && style.sheet && style.sheet.cssRules.length > 0),
                    sheets: document.styleSheets.length, url: location.href};""")
        check(page["violations"] == [], f"no policy violation: {page['violations']}")
        check(page["nonce"] not in (None, "", "__VANDREL_STYLE_NONCE__"), f"the style nonce was filled: {page}")
        check(page["applied"], f"the inline style applies: {page}")
        check(page["sheets"] >= 2, f"the inline style and the style sheet load: {page['sheets']}")
        driver.s("POST", "/refresh", {})
        driver.wait_for("return document.querySelector('#root').children.length > 0", "the page rendered again")
        again = driver.run("return {n: document.querySelector('style[nonce]').nonce, v: window.__vandrelPolicyViolations}")
        check(again["n"] != page["nonce"] and again["v"] == [], f"a fresh nonce per load: {page['nonce']} {again}")
        blocked = driver.run_async("""
            const done = arguments[0];
            const image = new Image();
            image.onload = () => done('loaded'); image.onerror = () => done('refused');
            image.src = 'http://127.0.0.1:9/x.png';""")
        check(blocked == "refused", f"an image from another origin is refused: {blocked}")

        # Command calls through the bridge.
        cases = [
            ({"command": "discover_disks", "args": {"force": False}}, "ok", None),
            ({"command": "close_apfs_source"}, "ok", None),
            ({"command": "GET_APP_INFO", "args": {}}, "err", "Command GET_APP_INFO not found"),
            ({"command": "list_apfs_dir", "args": {}}, "err",
             "invalid args `volumeIndex` for command `list_apfs_dir`: command list_apfs_dir missing required key volumeIndex"),
            ({"command": "list_apfs_dir", "args": {"volumeIndex": 0, "path": "/"}}, "err",
             "No APFS disk or image is currently open."),
            ({"args": {}}, "err", "invalid command call: expected an object {command, args} with a text command"),
            ({"command": "shell:open_dialog", "args": {"multiple": False, "directory": False, "filters": []}},
             "ok", "/tmp/chosen.img"),
            ({"command": "shell:open_dialog", "args": {"multiple": True, "directory": False, "filters": []}},
             "ok", ["/tmp/a", "/tmp/b"]),
            ({"command": "shell:save_dialog", "args": {"defaultPath": "/tmp/x.img", "filters": []}}, "ok", None),
            ({"command": "shell:save_dialog", "args": {"defaultPath": 3}}, "err",
             'invalid options for shell:save_dialog: "defaultPath" must be a text'),
        ]
        for message, kind, expected in cases:
            reply = driver.run_async(CALL, message)
            check(kind in reply, f"{message}: {kind} expected, got {reply}")
            if expected is not None and kind in reply:
                check(reply[kind] == expected, f"{message}: {expected!r} expected, got {reply[kind]!r}")
        # A long reply: kept, and taken part by part, each part once; a new load drops it.
        many = {"command": "shell:open_dialog", "args": {"multiple": True, "directory": False, "filters": []}}
        kept = driver.run_async(CALL, many)
        check(kept.get("ok") == long_paths and kept.get("parts", 0) > 1 and kept.get("items") is True,
              f"a long reply taken in parts of whole items: {kept}")
        marker = driver.run_async(RAW_CALL, many).get("ok")
        check(isinstance(marker, dict) and sorted(marker) == ["items", "keptReply", "parts"], f"a kept reply's marker: {marker}")
        token = marker["keptReply"] if isinstance(marker, dict) else ""
        unknown = ("the shell holds no reply under this token (unknown, already taken, "
                   "or dropped when the page loaded again)")

        def take(token, index):
            return driver.run_async(RAW_CALL, {"command": "shell:reply_part", "args": {"token": token, "index": index}})
        first = take(token, 0)
        check(isinstance(first.get("ok"), str) and first["ok"].startswith('"/tmp/long-000'), f"the first part: {first}")
        for args, error in [((token, 0), "reply part 0 was already taken"), ((token[1:], 1), unknown),
                            ((token, 999), f"reply part 999 does not exist: the reply has {marker.get('parts')} parts"),
                            ((7, 0), 'invalid arguments for shell:reply_part: expected a text "token" and an integer "index"')]:
            got = take(*args)
            check(got == {"err": error}, f"part {args}: {error!r} expected, got {got}")
        driver.s("POST", "/refresh", {})
        driver.wait_for("return document.querySelector('#root').children.length > 0", "the page rendered after a reload")
        check(take(token, 1) == {"err": unknown}, "a kept reply is dropped when the page loads again")

        disks = driver.run_async(CALL, {"command": "discover_disks", "args": {}})
        check(isinstance(disks.get("ok"), dict) and "disks" in disks["ok"], f"discover_disks reply {disks}")

        # The view stays on its own page.
        # The shell answers the navigation's policy question before it reads a message the page
        # posts after the navigation was started (one connection, read in order), so once that
        # message's reply is back the navigation was decided: no waiting for a set time.
        driver.run("window.__vandrelStayed = true; location.href = 'https://example.com/'; return null;")
        decided = driver.run_async("""
            const done = arguments[0];
            setTimeout(() => setTimeout(() => window.webkit.messageHandlers.vandrel
                .postMessage({command: 'close_apfs_source', args: {}}).then(() => done('ok'), () => done('ok')), 0), 0);""")
        check(decided == "ok", f"a message after the navigation was answered: {decided}")
        stayed = driver.run("return {href: location.href, same: window.__vandrelStayed === true}")
        check(stayed["href"].startswith("vandrel://localhost/") and stayed["same"], f"navigation away is refused: {stayed}")
        check(driver.run("return window.open('vandrel://localhost/index.html') === null"), "new windows are refused")

        # Nothing of the front end was read from disk.
        names = [os.path.join("assets", n) for n in os.listdir(os.path.join(dist, "assets"))] + ["index.html"]
        with open(trace, errors="replace") as log:
            opened = [line for line in log if any(name in line for name in names) or "frontend/dist" in line]
        check(opened == [], f"no front-end file opened from disk: {opened[:5]}")

        # Closing the window ends the process.
        with open(pid_file) as f:
            pid = int(f.read())
        driver.s("DELETE", "/window")
        end = time.monotonic() + 60
        while time.monotonic() < end and os.path.exists(f"/proc/{pid}") and not is_zombie(pid):
            time.sleep(0.1)
        check(not os.path.exists(f"/proc/{pid}") or is_zombie(pid), "closing the window ends the process")
    finally:
        try:
            if driver.session:
                driver.request("DELETE", f"/session/{driver.session}")
        except Exception:
            pass
        server.terminate()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)
    print("window test:", "FAILED" if failures else "passed")
    return 1 if failures else 0


def is_zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] == "Z"
    except OSError:
        return True


if __name__ == "__main__":
    sys.exit(main())
