#!/bin/sh
# Runs a test inside its own D-Bus session with a keyring daemon that has no
# keyring at all: the first secret stored makes it ask for a new keyring's
# password through the desktop's prompter (the test plays that prompter).
KVIO_KEYRING_LOCKED=1 exec "$(dirname "$0")/with-keyring.sh" "$@"
