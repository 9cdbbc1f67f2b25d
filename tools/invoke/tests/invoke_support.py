"""Shared pieces of the end-to-end tests that drive the dispatcher through vinvoke."""
import gzip
import json
import os
import shutil
import subprocess
import sys
import tempfile


class Tools:
    def __init__(self, argv):
        self.vinvoke, self.fixtures, self.vprobe, self.apfs_fixture = argv[1:5]
        self.work = tempfile.mkdtemp(prefix="vinvoke-test-")

    def close(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def invoke(self, calls, parallel=False):
        """Runs the calls through one vinvoke process and returns the parsed answers."""
        text = "".join(json.dumps(call) + "\n" for call in calls)
        argv = [self.vinvoke] + (["--parallel"] if parallel else [])
        out = subprocess.run(argv, input=text.encode(), stdout=subprocess.PIPE, check=True).stdout
        return [json.loads(line) for line in out.decode().splitlines()]

    def probe(self, *args):
        return json.loads(subprocess.run([self.vprobe, *args], stdout=subprocess.PIPE, check=True).stdout)

    def profile(self, name, wrap=None):
        path = os.path.join(self.work, f"{name}.{wrap or 'img'}")
        argv = [self.apfs_fixture, "profile", name, path] + (["--wrap", wrap] if wrap else [])
        subprocess.run(argv, stdout=subprocess.DEVNULL, check=True)
        return path

    def fixture(self, relative):
        """A shared fixture (a .gz one unpacked into the work folder), or None when absent."""
        path = os.path.join(self.fixtures, relative)
        if not os.path.exists(path):
            return None
        if not relative.endswith(".gz"):
            return path
        out = os.path.join(self.work, os.path.basename(relative)[:-3])
        with gzip.open(path, "rb") as src, open(out, "wb") as dst:
            shutil.copyfileobj(src, dst)
        return out


def call(cmd, **args):
    return {"cmd": cmd, "args": args}


def expect(answer, want, what):
    if answer != want:
        print(f"{what}: expected {want!r:.600}, got {answer!r:.600}", file=sys.stderr)
        sys.exit(1)
