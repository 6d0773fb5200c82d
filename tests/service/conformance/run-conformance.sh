#!/usr/bin/env bash
# Installs the pinned client library from the lock file (when needed) and runs the conformance suite
# against a throwaway stack.  run-conformance.sh PATH/TO/tavrel-service
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
if [[ ! -f node_modules/.package-lock.json ]] || ! cmp -s package-lock.json node_modules/.lock-installed 2>/dev/null; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.lock-installed
fi
exec "$here/with-stack.sh" "$1" node --test --test-concurrency=1 "$here/conformance.test.mjs"
