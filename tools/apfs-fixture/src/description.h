#pragma once

#include <expected>
#include <string>

#include "model.h"

namespace vandrel::fixture {

// Reads a container description (JSON) for `apfs-fixture write`:
//
// {
//   "seed": 7,                    optional; UUIDs and default times derive from it
//   "checkpoints": 3,             optional, 1 to 64
//   "freeBlocks": 1024,           optional; unused blocks left at the end
//   "fsFanout": 0, "omapFanout": 0,   optional; most entries per tree node (0: fill)
//   "volumes": [{
//     "name": "Data", "role": 64, "caseSensitive": false,
//     "key": "00112233...", "oneKey": false,   optional AES-XTS key (32 or 64 bytes in hex)
//     "sealed": false,                          file extents in a file-extent tree
//     "passphrase": "pw", "salt": "text", "iterations": 1000,   optional; the key is also kept in
//                                               keybags, wrapped under PBKDF2 of the passphrase
//     "entries": [                parents before children
//       {"path": "/docs", "kind": "directory", "mode": "0755"},
//       {"path": "/docs/a.txt", "kind": "file", "text": "hello", "uid": 501, "gid": 20,
//        "timeNs": 1717243200123456789,
//        "xattrs": [{"name": "com.example.x", "text": "v"},
//                   {"name": "com.example.big", "random": 9000, "seed": 3, "stream": true}]},
//       {"path": "/docs/r.bin", "kind": "file", "random": 10000, "seed": 5},
//       {"path": "/c.txt", "kind": "file", "contentFile": "text_64k.bin",
//        "compression": {"kind": "lzfse-fork",    zlib-inline, zlib-fork, lzvn-inline, lzvn-fork,
//                                                  raw-inline, lzfse-inline, lzfse-fork
//                        "stored": false,         every other chunk (or the payload) stored
//                        "lzfseRaw": false,       LZFSE from a stored block, not an LZVN one
//                        "readyFiles": ["text_64k.lzfse"]}},   ready chunks, one per 64 KiB
//       {"path": "/holes", "kind": "file", "segments": [{"text": "x"}, {"hole": 8192}, {"random": 100}]},
//       {"path": "/l", "kind": "symlink", "target": "docs/a.txt"},
//       {"path": "/h", "kind": "hardlink", "target": "/docs/a.txt"},
//       {"path": "/p", "kind": "fifo"}, {"path": "/c", "kind": "chardev", "rdev": 259},
//       {"path": "/b", "kind": "blockdev", "rdev": 1}, {"path": "/s", "kind": "socket"}
//     ],
//     "snapshots": [              optional, oldest first; each the whole tree as it was then
//       {"name": "Before", "entries": [...], "createTimeNs": 0, "changeTimeNs": 0,
//        "dataless": false, "volumeName": "Old name"}
//     ]
//   }]
// }
//
// In "segments", a text or random segment followed by a hole must end on a
// 4096-byte boundary, and holes are multiples of 4096 bytes.
[[nodiscard]] std::expected<ContainerSpec, std::string> read_description(const std::string& path);

}  // namespace vandrel::fixture
