"""vinvoke's own reading of its input: a line that is no call, a bad "bytes"
value or a line nested far too deep each get one error answer and the process
goes on; with --parallel an answer is printed before the next line arrives."""
import json
import os
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(__file__))
from invoke_support import Tools, expect  # noqa: E402

tools = Tools(sys.argv)
try:
    deep = '{"cmd":"list_apfs_dir","id":4,"args":{"a":' + "[" * 50000 + "]" * 50000 + "}}"
    lines = [
        '{"cmd":"get_app_info","id":1,"bytes":1}',
        '{"cmd":"get_app_info","id":2,"bytes":"yes"}',
        "[1, 2",
        deep,
        '{"cmd":"list_apfs_dir","id":5,"args":{"a":' + "[" * 100 + "]" * 100 + "}}",
        '{"cmd":"list_webdav_drives","id":6,"bytes":true}',
    ]
    for parallel in (False, True):
        argv = [tools.vinvoke] + (["--parallel"] if parallel else [])
        done = subprocess.run(argv, input="\n".join(lines).encode(), stdout=subprocess.PIPE, check=True)
        answers = sorted((json.loads(line) for line in done.stdout.decode().splitlines()),
                         key=lambda a: a.get("id", 0))
        bad_bytes = {"err": 'vinvoke: "bytes" must be true or false'}
        expect(answers, [
            {"err": 'vinvoke: a line must be a JSON object with a "cmd" text'},
            {"err": "vinvoke: a line may nest at most 512 levels"},
            {"id": 1, **bad_bytes},
            {"id": 2, **bad_bytes},
            {"id": 5, "err": "invalid args `volumeIndex` for command `list_apfs_dir`: "
                             "command list_apfs_dir missing required key volumeIndex"},
            {"id": 6, "ok": []},
        ], f"answers with parallel={parallel}")

    # The first answer arrives while the input is still open.
    proc = subprocess.Popen([tools.vinvoke, "--parallel"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    proc.stdin.write(b'{"cmd":"get_app_info","id":"first"}\n')
    proc.stdin.flush()
    first = []
    reader = threading.Thread(target=lambda: first.append(proc.stdout.readline()))
    reader.start()
    reader.join(timeout=120)
    arrived = list(first)
    proc.stdin.close()
    proc.wait(timeout=60)
    expect(bool(arrived) and json.loads(arrived[0])["id"] == "first", True, "an answer before the input ends")
finally:
    tools.close()
