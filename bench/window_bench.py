#!/usr/bin/env python3
"""The real window's start and its command bridge, under Xvfb through WebKitWebDriver.

usage: bench/window_bench.py BUILD_DIR [CALLS]

Prints: the time from launching the application to the page's first
contentful paint (several launches, median), and command calls per second
through the bridge: as the reference measured in the same run, a quick
command answered at once on the main loop (close_apfs_source with nothing
open: the bare cost of a round trip), then a pooled command (discover_disks,
answered from the disk cache through the worker pool) and a rejected name
(the page's promise rejects with an Error).
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "src", "shell", "tests"))
from webdriver_session import open_window, start_driver  # noqa: E402

LOOP = """
const [message, count, done] = arguments;
const handler = window.webkit.messageHandlers.vandrel;
const start = performance.now();
(async () => {
  for (let i = 0; i < count; ++i) await handler.postMessage(message).catch(() => null);
  done(performance.now() - start);
})();
"""

FIRST_PAINT = """
const paint = performance.getEntriesByName('first-contentful-paint')[0];
return paint ? performance.timeOrigin + paint.startTime : null;
"""


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    calls = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    binary = os.path.abspath(os.path.join(build, "app", "vandrel-test"))
    driver_exe = shutil.which("WebKitWebDriver")
    if not os.access(binary, os.X_OK) or driver_exe is None:
        print("window_bench: needs build/app/vandrel-test and WebKitWebDriver")
        return 1
    if "VANDREL_UNDER_XVFB" not in os.environ:
        env = dict(os.environ, VANDREL_UNDER_XVFB="1")
        return subprocess.call(["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable] + sys.argv, env=env)

    starts = []
    for _ in range(5):
        server, driver = start_driver(driver_exe, os.devnull)
        try:
            launched = time.time() * 1000
            open_window(driver, binary)
            painted = None
            while painted is None:
                painted = driver.run(FIRST_PAINT)
                if painted is None:
                    time.sleep(0.02)
            starts.append(painted - launched)
            if len(starts) == 5:
                driver.s("POST", "/timeouts", {"script": 600000})
                driver.run_async(LOOP, {"command": "no_such_command", "args": {}}, calls // 4)  # warm-up
                rates = {}
                for name, message in [
                    ("quick command (close_apfs_source)", {"command": "close_apfs_source", "args": {}}),
                    ("rejected name", {"command": "no_such_command", "args": {}}),
                    ("pooled command (discover_disks)", {"command": "discover_disks", "args": {"force": False}}),
                ]:
                    elapsed_ms = driver.run_async(LOOP, message, calls)
                    rates[name] = calls / (elapsed_ms / 1000)
        finally:
            try:
                driver.request("DELETE", f"/session/{driver.session}")
            except Exception:
                pass
            server.terminate()
            server.wait()
    print(f"start to first paint: median {statistics.median(starts):.0f} ms (runs: "
          + ", ".join(f"{s:.0f}" for s in starts) + ")")
    reference = rates["quick command (close_apfs_source)"]
    for name, rate in rates.items():
        print(f"{name}: {rate:,.0f} calls/s, {rate / reference:.2f}x the quick command")
    return 0


if __name__ == "__main__":
    sys.exit(main())
