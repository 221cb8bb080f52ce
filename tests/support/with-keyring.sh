#!/bin/sh
# Runs a test inside its own D-Bus session with an unlocked keyring daemon, so
# the secure store's keyring path is tested against a real Secret Service.
# With KVIO_KEYRING_LOCKED=1 the daemon starts without any keyring instead.
set -e
test_home=$(mktemp -d)
runtime=$(mktemp -d)
chmod 700 "$runtime"
trap 'rm -rf "$test_home" "$runtime"' EXIT
export HOME="$test_home" XDG_RUNTIME_DIR="$runtime" KESTRIVIO_KEYRING=on
if [ "${KVIO_KEYRING_LOCKED:-0}" = 1 ]; then
  start='eval "$(gnome-keyring-daemon --start --components=secrets)"'
else
  start='eval "$(printf "\n" | gnome-keyring-daemon --unlock --components=secrets)"'
fi
exec dbus-run-session -- sh -c "$start"'; export GNOME_KEYRING_CONTROL; "$@"' sh "$@"
