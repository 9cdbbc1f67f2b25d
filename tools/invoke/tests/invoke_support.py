"""Shared pieces of the end-to-end tests that drive the dispatcher through vinvoke."""
import gzip
import hashlib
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

    def invoke(self, calls, parallel=False, env=None):
        """Runs the calls through one vinvoke process and returns the parsed answers."""
        text = "".join(json.dumps(call) + "\n" for call in calls)
        argv = [self.vinvoke] + (["--parallel"] if parallel else [])
        out = subprocess.run(argv, input=text.encode(), stdout=subprocess.PIPE, check=True, env=env).stdout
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


class Session:
    """One vinvoke process kept running between calls, for tests that act on
    what a call started (a drive) before the next call. Everything it prints
    is kept in `output`."""

    def __init__(self, vinvoke):
        self.proc = subprocess.Popen([vinvoke], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.output = ""

    def ask(self, call):
        self.proc.stdin.write((json.dumps(call) + "\n").encode())
        self.proc.stdin.flush()
        line = self.proc.stdout.readline().decode()
        self.output += line
        return json.loads(line)

    def close(self):
        """Ends the input, as the window's exit does, and waits for the process."""
        out, err = self.proc.communicate(timeout=60)
        self.output += out.decode() + err.decode()
        return self.proc.returncode


def call(cmd, **args):
    return {"cmd": cmd, "args": args}


def expect(answer, want, what):
    if answer != want:
        print(f"{what}: expected {want!r:.600}, got {answer!r:.600}", file=sys.stderr)
        sys.exit(1)


def hex_line(offset, chunk):
    """One dump line written independently of the code under test."""
    cells = [f"{b:02x} " for b in chunk] + ["   "] * (16 - len(chunk))
    column = "".join(cells[:8]) + " " + "".join(cells[8:])
    chars = "".join(chr(b) if 0x20 <= b <= 0x7E else "." for b in chunk).ljust(16)
    return f"{offset:08x}  {column} |{chars}|"


def hex_lines(data, offset):
    data = data[:4096]
    return [hex_line(offset + i, data[i:i + 16]) for i in range(0, len(data), 16)]


def payload(path, total, data, offset, kind, mime, text=None, data_url=None):
    """The preview reply expected for a window of bytes."""
    return {"path": path, "totalSize": total, "previewBytes": len(data), "kind": kind, "mime": mime, "text": text,
            "dataUrl": data_url, "hexLines": hex_lines(data, offset)}


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as source:
        for piece in iter(lambda: source.read(1 << 20), b""):
            digest.update(piece)
    return digest.hexdigest()


def host_tree(root):
    """Every folder (as None), link (as ("link", target)) and file (as its bytes) below a host
    folder, by relative path."""
    tree = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                tree[rel] = ("link", os.readlink(path))
            elif name in dirs:
                tree[rel] = None
            else:
                with open(path, "rb") as source:
                    tree[rel] = source.read()
    return tree
