#!/usr/bin/env bash
# Seeds for the argument reader's fuzz target: calls as the window sends them,
# and values of every kind and escape. usage: seeds_arg_json.sh SEEDS_DIR
set -euo pipefail
seeds=$1
printf '%s' '{"volumeIndex":0,"path":"/a b","snapshot":null}' >"$seeds/list"
printf '%s' '{"volumeIndex":18446744073709551615,"sources":["/x","/y"],"destDir":"/","mode":"copy"}' >"$seeds/transfer"
printf '%s' ' [true, false, null, -0.5e+3, 1E2, "\u00e9\ud83d\ude00\n\t\"\\\/", {"k":1,"k":2}, [], {}] ' >"$seeds/kinds"
printf '%s' '{"passphrase":"p\u0000w","force":false}' >"$seeds/unlock"
