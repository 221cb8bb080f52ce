#!/bin/sh
# Runs a test inside its own D-Bus session with an unlocked keyring daemon, so
# the secure store's keyring path is tested against a real Secret Service.
set -e
test_home=$(mktemp -d)
runtime=$(mktemp -d)
chmod 700 "$runtime"
trap 'rm -rf "$test_home" "$runtime"' EXIT
export HOME="$test_home" XDG_RUNTIME_DIR="$runtime" KESTRIVIO_KEYRING=on
exec dbus-run-session -- sh -c 'eval "$(printf "\n" | gnome-keyring-daemon --unlock --components=secrets)"; export GNOME_KEYRING_CONTROL; "$@"' sh "$@"
