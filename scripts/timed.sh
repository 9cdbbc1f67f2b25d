#!/usr/bin/env bash
# `timed.sh LABEL COMMAND...` runs COMMAND and adds "LABEL: N s" to the file
# named by $VANDREL_PHASES (when set), so `make test` can say where its time went.
set -uo pipefail
label=$1
shift
start=$(date +%s)
"$@"
status=$?
line="$label: $(($(date +%s) - start)) s"
[ $status -eq 0 ] || line="$line (failed, exit $status)"
echo "== $line"
if [ -n "${VANDREL_PHASES:-}" ]; then echo "$line" >>"$VANDREL_PHASES"; fi
exit $status
