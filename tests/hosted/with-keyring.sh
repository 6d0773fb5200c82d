#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked GNOME Keyring in a temporary home,
# so tests of the credential store use a real Secret Service and leave nothing behind. The keyring
# daemon ends with the session.
#
#   with-keyring.sh COMMAND [ARGS...]
set -euo pipefail
if [[ -z "${TAVREL_KEYRING_SESSION:-}" ]]; then
  exec env TAVREL_KEYRING_SESSION=1 dbus-run-session -- "$0" "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
fi
home=$(mktemp -d /tmp/tavrel-keyring.XXXXXX)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache
export XDG_RUNTIME_DIR=$home/run TAVREL_KEYRING_HOME=$home
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
printf '%s' "keyring-$$" | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
"$@" </dev/null
