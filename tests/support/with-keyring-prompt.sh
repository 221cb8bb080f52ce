#!/bin/sh
# Runs a test inside its own D-Bus session with a keyring daemon that has no
# keyring at all: the first secret stored makes it ask for a new keyring's
# password through the desktop's prompter (the test plays that prompter).
set -e
test_home=$(mktemp -d)
runtime=$(mktemp -d)
chmod 700 "$runtime"
trap 'rm -rf "$test_home" "$runtime"' EXIT
export HOME="$test_home" XDG_RUNTIME_DIR="$runtime" KESTRIVIO_KEYRING=on
exec dbus-run-session -- sh -c 'eval "$(gnome-keyring-daemon --start --components=secrets)"; export GNOME_KEYRING_CONTROL; "$@"' sh "$@"
