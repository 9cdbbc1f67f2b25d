#!/usr/bin/env bash
# The front end's checks: type check, then the unit tests; with the argument "lint", ESLint over the
# sources instead. Exit 77 tells CTest to skip when there is no node.
set -euo pipefail
cd "$(dirname "$0")"
if ! command -v node >/dev/null 2>&1; then
  echo "node is not installed: front-end checks skipped"
  exit 77
fi
if [ ! -d node_modules ]; then
  echo "frontend/node_modules is missing: run scripts/setup.sh" >&2
  exit 1
fi
if [ "${1:-}" = lint ]; then
  exec npm run --silent lint
fi
npm run --silent typecheck
npx vitest run --maxWorkers=3 --minWorkers=1
