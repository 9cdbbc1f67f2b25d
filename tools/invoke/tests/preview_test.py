"""File preview through the dispatcher on an image that the fixture writer
makes with known files: text, image and binary kinds with their MIME types,
windows at offsets and with a maximum, a character cut by the window's end,
the hex dump's lines, reads at a snapshot, and the engine's refusals."""
import base64
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from invoke_support import Tools, call, expect, hex_lines, payload  # noqa: E402


tools = Tools(sys.argv)
try:
    png = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 4
    png_file = os.path.join(tools.work, "pixel.png")
    with open(png_file, "wb") as out:
        out.write(png)
    utf8 = "café au lait, çay ve süt\n"
    notes = "one\ttwo\fthree\r\n"
    long_text = "".join(f"line {i:05d}\n" for i in range(600))  # 6600 bytes
    escape_late = "a" * 600 + "\x1b\n"
    description = {"seed": 3, "volumes": [{"name": "Preview", "entries": [
        {"path": "/docs", "kind": "directory"},
        {"path": "/docs/notes.txt", "kind": "file", "text": notes},
        {"path": "/docs/utf8.txt", "kind": "file", "text": utf8},
        {"path": "/docs/long.log", "kind": "file", "text": long_text},
        {"path": "/docs/late-escape.txt", "kind": "file", "text": escape_late},
        {"path": "/docs/early-escape.txt", "kind": "file", "text": "\x1b[1mbold\n"},
        {"path": "/docs/Pixel.PNG", "kind": "file", "contentFile": png_file},
        {"path": "/docs/packed.txt", "kind": "file", "text": long_text, "compression": {"kind": "lzfse-fork"}},
        {"path": "/docs/random.bin", "kind": "file", "random": 3000, "seed": 5},
        {"path": "/docs/link", "kind": "symlink", "target": "notes.txt"},
    ], "snapshots": [{"name": "Before", "entries": [
        {"path": "/docs", "kind": "directory"},
        {"path": "/docs/notes.txt", "kind": "file", "text": "old notes\n"},
    ]}]}]}
    desc_file = os.path.join(tools.work, "preview.json")
    with open(desc_file, "w") as out:
        json.dump(description, out)
    image = os.path.join(tools.work, "preview.img")
    subprocess.run([tools.apfs_fixture, "write", desc_file, image], stdout=subprocess.DEVNULL, check=True)
    random_bytes = subprocess.run([tools.vprobe, "cat", image, "0", "/docs/random.bin"], stdout=subprocess.PIPE,
                                  check=True).stdout

    def preview(path, offset=None, max_bytes=None, snapshot=None):
        return call("preview_apfs_file", volumeIndex=0, path=path, snapshot=snapshot, offset=offset,
                    maxBytes=max_bytes)

    u = utf8.encode()
    t = long_text.encode()
    cases = [
        ("text with tab, form feed, CR", preview("/docs/notes.txt"),
         payload("/docs/notes.txt", len(notes), notes.encode(), 0, "text", "text/plain", notes)),
        ("path handed on as received", preview("docs//notes.txt", max_bytes=3),
         payload("docs//notes.txt", len(notes), b"one", 0, "text", "text/plain", "one")),
        ("image, whole file", preview("/docs/Pixel.PNG"),
         payload("/docs/Pixel.PNG", len(png), png, 0, "image", "image/png",
                 data_url="data:image/png;base64," + base64.b64encode(png).decode())),
        ("image from an offset is judged by its bytes", preview("/docs/Pixel.PNG", offset=8, max_bytes=16),
         payload("/docs/Pixel.PNG", len(png), png[8:24], 8, "binary", "application/octet-stream")),
        ("image not whole", preview("/docs/Pixel.PNG", max_bytes=len(png) - 1),
         payload("/docs/Pixel.PNG", len(png), png[:-1], 0, "binary", "application/octet-stream")),
        ("binary", preview("/docs/random.bin"),
         payload("/docs/random.bin", 3000, random_bytes, 0, "binary", "application/octet-stream")),
        ("window ends inside a character", preview("/docs/utf8.txt", max_bytes=4),
         payload("/docs/utf8.txt", len(u), b"caf", 0, "text", "text/plain", "caf")),
        ("next window starts on it", preview("/docs/utf8.txt", offset=3, max_bytes=100),
         payload("/docs/utf8.txt", len(u), u[3:], 3, "text", "text/plain", u[3:].decode())),
        ("window starts inside a character", preview("/docs/utf8.txt", offset=4, max_bytes=100),
         payload("/docs/utf8.txt", len(u), u[4:], 4, "binary", "application/octet-stream")),
        ("window from 4096", preview("/docs/long.log", offset=4096),
         payload("/docs/long.log", len(t), t[4096:], 4096, "text", "text/plain", t[4096:].decode())),
        ("compressed file read in a window", preview("/docs/packed.txt", offset=100, max_bytes=50),
         payload("/docs/packed.txt", len(t), t[100:150], 100, "text", "text/plain", t[100:150].decode())),
        ("escape after 512 bytes", preview("/docs/late-escape.txt"),
         payload("/docs/late-escape.txt", 602, escape_late.encode(), 0, "text", "text/plain", escape_late)),
        ("escape among the first 512", preview("/docs/early-escape.txt"),
         payload("/docs/early-escape.txt", 9, b"\x1b[1mbold\n", 0, "binary", "application/octet-stream")),
        ("maxBytes 0", preview("/docs/random.bin", max_bytes=0),
         payload("/docs/random.bin", 3000, b"", 0, "text", "text/plain", "")),
        ("offset past the end", preview("/docs/notes.txt", offset=1 << 40),
         payload("/docs/notes.txt", len(notes), b"", 1 << 40, "text", "text/plain", "")),
        ("at a snapshot", preview("/docs/notes.txt", snapshot="Before"),
         payload("/docs/notes.txt", 10, b"old notes\n", 0, "text", "text/plain", "old notes\n")),
    ]
    failures = [
        ("folder", preview("/docs"), "Not a regular file: /docs"),
        ("symbolic link", preview("/docs/link"), "Not a regular file: /docs/link"),
        ("missing path", preview("/nope"), "Path not found in APFS volume: /nope"),
        ("unknown snapshot", preview("/docs/notes.txt", snapshot="After"),
         "Path not found in APFS volume: Snapshot 'After'"),
        ("new file at a snapshot", preview("/docs/utf8.txt", snapshot="Before"),
         "Path not found in APFS volume: /docs/utf8.txt"),
        ("volume index", call("preview_apfs_file", volumeIndex=4, path="/docs/notes.txt"), "Volume not found: index 4"),
        ("negative offset", preview("/docs/notes.txt", offset=-1),
         "invalid args `offset` for command `preview_apfs_file`: expected an integer from 0 to "
         "18446744073709551615, found the number -1"),
    ]
    answers = tools.invoke([call("open_apfs_source", path=image)] + [c[1] for c in cases] + [f[1] for f in failures])
    expect("ok" in answers[0], True, answers[0])
    for (what, _, want), got in zip(cases, answers[1:]):
        expect(got, {"ok": want}, what)
    for (what, _, want), got in zip(failures, answers[1 + len(cases):]):
        expect(got, {"err": want}, what)

    # An encrypted volume that is locked refuses; once unlocked it previews.
    encrypted = tools.fixture("apfs/dissect-encrypted.bin.gz")
    if encrypted:
        answers = tools.invoke([
            call("open_apfs_source", path=encrypted),
            preview("/dir/file"),
            call("unlock_apfs_volume", volumeIndex=0, passphrase="password"),
            preview("/dir/file"),
        ])
        expect(answers[1], {"err": "Volume is encrypted and locked. Unlock with a valid passphrase first."}, "locked")
        secret = os.path.join(tools.work, "passphrase")
        with open(secret, "w") as out:
            out.write("password")
        plain = subprocess.run([tools.vprobe, "cat", encrypted, "0", "/dir/file", "--passphrase-file", secret],
                               stdout=subprocess.PIPE, check=True).stdout
        expect(answers[3]["ok"]["hexLines"], hex_lines(plain, 0), "decrypted preview")
    print("ok")
finally:
    tools.close()
