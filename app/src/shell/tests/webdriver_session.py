"""A WebDriver session on the test build of the window, over plain HTTP to WebKitWebDriver."""
import json
import socket
import subprocess
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=120) as reply:
                return json.loads(reply.read() or b"null")["value"]
        except urllib.error.HTTPError as error:
            raise AssertionError(f"{method} {path}: {error.read().decode(errors='replace')}") from None

    def s(self, method, path="", body=None):
        return self.request(method, f"/session/{self.session}{path}", body)

    def run(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        return self.s("POST", "/execute/async", {"script": script, "args": list(args)})

    def wait_for(self, script, what, limit=60):
        # Waits for an event, not for a duration: the limit only ends a hung run.
        end = time.monotonic() + limit
        while time.monotonic() < end:
            if self.run(script):
                return
            time.sleep(0.1)
        raise AssertionError(f"never happened: {what}")


# One call through the bridge, as the page's command client makes it: a long reply that the shell
# keeps is taken in its parts (how many, and whether they hold whole items, is given back too).
CALL = """
const [message, done] = arguments;
const handler = window.webkit.messageHandlers.vandrel;
handler.postMessage(message).then(async (reply) => {
    if (typeof reply === "string") return done({ok: JSON.parse(reply)});
    const take = (index) => handler.postMessage({command: "shell:reply_part", args: {token: reply.keptReply, index}});
    const parts = await Promise.all(Array.from({length: reply.parts}, (_, index) => take(index)));
    const value = reply.items ? [].concat(...parts.map((part) => JSON.parse("[" + part + "]"))) : JSON.parse(parts.join(""));
    done({ok: value, parts: reply.parts, items: reply.items});
}).catch((error) => done({err: String(error && error.message || error)}));
"""

# One call through the bridge, its reply as it came.
RAW_CALL = """
const [message, done] = arguments;
window.webkit.messageHandlers.vandrel.postMessage(message).then(
    (reply) => done({ok: reply}), (error) => done({err: String(error && error.message || error)}));
"""


def start_driver(driver_exe, log_path):
    """Starts WebKitWebDriver on a free port; returns (process, Driver) once it answers."""
    port = free_port()
    log_to = open(log_path, "w")
    server = subprocess.Popen([driver_exe, f"--port={port}"], stdout=log_to, stderr=log_to)
    driver = Driver(port)
    for _ in range(600):
        try:
            driver.request("GET", "/status")
            break
        except (urllib.error.URLError, ConnectionError):
            time.sleep(0.05)
    return server, driver


def open_window(driver, binary, args=("--automation",)):
    """Opens a session whose application is `binary` (the browserName is the application's name)."""
    created = driver.request("POST", "/session", {"capabilities": {"alwaysMatch": {
        "browserName": "Vandrel", "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}})
    driver.session = created["sessionId"]
