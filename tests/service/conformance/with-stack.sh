#!/usr/bin/env bash
# Runs a command against a throwaway stack: a PostgreSQL cluster in a temp directory on a free port,
# the platform setup, every migration applied as the ordinary role postgres (as on a hosted project),
# and tavrel-service on a free loopback port. Everything is stopped when the command ends, fails or is
# killed.
#
#   with-stack.sh PATH/TO/tavrel-service COMMAND [ARGS...]
#
# The command sees TAVREL_TEST_URL, TAVREL_TEST_ANON_KEY, TAVREL_TEST_SERVICE_KEY, TAVREL_TEST_DB_URL
# (the platform's superuser, supabase_admin, which the service connects as), TAVREL_TEST_OWNER_URL (the
# project owner postgres, not a superuser: what a migration or the SQL editor of a project runs as),
# TAVREL_TEST_JWT_SECRET (to sign expired or odd tokens) and TAVREL_TEST_STORAGE_DIR. With
# TAVREL_STACK_ONLY_FIRST=1 only the first database script is applied (a database as version 0.1 left it);
# with TAVREL_STACK_UNTIL=VERSION the scripts up to that version's only (a database without later updates);
# with TAVREL_STACK_CONFIRM_EMAIL=on new accounts must be confirmed before they sign in; with
# TAVREL_STACK_TLS=1 the service speaks only HTTPS and WSS with a certificate made for the run, which
# Node is told to trust (NODE_EXTRA_CA_CERTS).
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
[[ $# -ge 2 ]] || { echo "usage: with-stack.sh TAVREL_SERVICE COMMAND [ARGS...]" >&2; exit 2; }
service_bin=$(realpath "$1")
shift

work=$(mktemp -d /tmp/tavrel-stack.XXXXXX)
# The cluster runs as the postgres system user when we are root; it must be able to reach its directory.
chmod 711 "$work"
service_pid=""
cleanup() {
  local status=$?
  if [[ -n "$service_pid" ]]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  "$root/scripts/pg-cluster" stop "$work/pg" || true
  if [[ $status -ne 0 && -f "$work/service.log" ]]; then
    echo "---- tavrel-service log ----" >&2
    tail -n 40 "$work/service.log" >&2 || true
  fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

db_url=$("$root/scripts/pg-cluster" start "$work/pg" --stop-with $$ | tail -n 1)
owner_url=$("$root/scripts/pg-cluster" owner-url "$work/pg")
apply_args=()
[[ "${TAVREL_STACK_ONLY_FIRST:-}" == 1 ]] && apply_args=(--only-first)
[[ -n "${TAVREL_STACK_UNTIL:-}" ]] && apply_args=(--until "$TAVREL_STACK_UNTIL")
"$root/scripts/db-apply" "$db_url" "$owner_url" "${apply_args[@]}" >/dev/null

TAVREL_JWT_SECRET=$(head -c 48 /dev/urandom | base64 -w0)
export TAVREL_JWT_SECRET
anon_key=$("$service_bin" --print-key anon)
service_key=$("$service_bin" --print-key service_role)

tls_args=()
if [[ "${TAVREL_STACK_TLS:-}" == 1 ]]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" \
    -keyout "$work/tls-key.pem" -out "$work/tls-cert.pem" >/dev/null 2>&1
  tls_args=(--tls-cert "$work/tls-cert.pem" --tls-key "$work/tls-key.pem")
  export NODE_EXTRA_CA_CERTS=$work/tls-cert.pem
fi

: >"$work/service.log"
TAVREL_DB_URL="$db_url" "$service_bin" --port 0 --storage-dir "$work/storage" "${tls_args[@]}" \
  --confirm-email "${TAVREL_STACK_CONFIRM_EMAIL:-off}" \
  --publishable-key "sb_publishable_test_$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')" \
  >"$work/service.log" 2>&1 &
service_pid=$!
# A watcher ends the service too if this script is killed outright.
(while kill -0 $$ 2>/dev/null; do sleep 1; done; kill "$service_pid" 2>/dev/null) </dev/null >/dev/null 2>&1 &

url=""
for _ in $(seq 1 150); do
  url=$(sed -n 's/^tavrel-service listening on \(.*\)$/\1/p' "$work/service.log" | head -n 1)
  [[ -n "$url" ]] && break
  kill -0 "$service_pid" 2>/dev/null || { echo "with-stack: tavrel-service did not start" >&2; exit 1; }
  sleep 0.2
done
[[ -n "$url" ]] || { echo "with-stack: tavrel-service did not report its address" >&2; exit 1; }

export TAVREL_TEST_URL=$url TAVREL_TEST_ANON_KEY=$anon_key TAVREL_TEST_SERVICE_KEY=$service_key
export TAVREL_TEST_DB_URL=$db_url TAVREL_TEST_OWNER_URL=$owner_url TAVREL_TEST_JWT_SECRET=$TAVREL_JWT_SECRET TAVREL_TEST_STORAGE_DIR=$work/storage
unset TAVREL_JWT_SECRET
"$@"
