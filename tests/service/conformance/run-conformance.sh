#!/usr/bin/env bash
# Runs the conformance suite against a throwaway stack, with the pinned client library that
# install-packages put in place (scripts/setup runs it).  run-conformance.sh PATH/TO/tavrel-service
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
packages=$("$here/install-packages" --print-dir)
if [[ ! -f "$packages/.installed" ]]; then
  echo "run-conformance: the client library is not installed; run scripts/setup" \
       "(or tests/service/conformance/install-packages)" >&2
  exit 1
fi
# Node finds packages in a node_modules folder beside the test file or above it, so the suite runs
# from a copy next to a link to the installed packages, leaving the source tree untouched.
run=$(mktemp -d /tmp/tavrel-conformance.XXXXXX)
trap 'rm -rf "$run"' EXIT
cp "$here/conformance.test.mjs" "$run/"
ln -s "$packages/node_modules" "$run/node_modules"
"$here/with-stack.sh" "$1" node --test --test-concurrency=1 "$run/conformance.test.mjs"
