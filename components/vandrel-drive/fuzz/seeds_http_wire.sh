#!/usr/bin/env bash
# Seeds for the drive's request-reader fuzz target: a few request heads, bare
# line feeds and odd ranges included. usage: seeds_http_wire.sh SEEDS_DIR
set -euo pipefail
seeds=$1
printf 'GET /a%%20b?x=1 HTTP/1.1\r\nHost: localhost:8080\r\nRange: bytes=0-0\r\n\r\n' >"$seeds/get"
printf 'PROPFIND /docs%%5c%%ff HTTP/1.1\r\nDepth: 0\r\nOrigin: http://127.0.0.1:8080\r\n\r\n' >"$seeds/propfind"
printf 'HEAD /\xe2\x80\x83x HTTP/1.1\nhost:[::1]:9\nRange: bytes=-5,1-2\n' >"$seeds/bare-feeds"
