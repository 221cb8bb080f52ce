#!/usr/bin/env bash
# The package this build made, unpacked into a scratch root as dpkg would
# install it: its files are in the freedesktop layout, its desktop entry and
# metainfo validate, its dependencies came from the libraries it links, and
# the installed program starts (offscreen) to its first route.
#   installed_package.sh PACKAGE.deb VERSION
set -euo pipefail
deb=$1
version=$2
scratch=$(mktemp -d)
program=""
cleanup() {
  if [[ -n "$program" ]]; then kill "$program" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

[[ -f "$deb" ]] || fail "no package at $deb"
[[ "$(dpkg-deb --field "$deb" Package)" == kestrivio ]] || fail "package name"
[[ "$(dpkg-deb --field "$deb" Version)" == "$version" ]] || fail "version is not $version"
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
for library in libmpv2 libqt6widgets6 libqt6webenginewidgets6 libsecret-1-0 libssl3; do
  grep -q "\b$library\b" <<<"$depends" || fail "Depends lacks $library"
done

root=$scratch/root
dpkg -x "$deb" "$root"
for file in usr/bin/kestrivio usr/lib/kestrivio/libkestrivio_app.so usr/lib/kestrivio/libkestrivio_trailer.so \
  usr/share/applications/kestrivio.desktop \
  usr/share/icons/hicolor/scalable/apps/kestrivio.svg usr/share/metainfo/app.kestrivio.Kestrivio.metainfo.xml \
  usr/share/doc/kestrivio/copyright usr/share/doc/kestrivio/licences/index.txt; do
  [[ -f "$root/$file" ]] || fail "$file is not in the package"
done
[[ -x "$root/usr/bin/kestrivio" ]] || fail "the program is not executable"
[[ ! -e "$root/usr/bin/data" ]] || fail "the installed tree has a data folder"
# The trailer module finds every library it needs beside the app library.
missing=$(LD_LIBRARY_PATH="$root/usr/lib/kestrivio" ldd "$root/usr/lib/kestrivio/libkestrivio_trailer.so" | grep 'not found' || true)
[[ -z "$missing" ]] || fail "the trailer module lacks: $missing"
desktop-file-validate "$root/usr/share/applications/kestrivio.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/app.kestrivio.Kestrivio.metainfo.xml" || fail "metainfo"

# The installed program, with a home and runtime folder of its own.
mkdir -p "$scratch/home" "$scratch/run"
chmod 700 "$scratch/run"
log=$scratch/program.log
env KESTRIVIO_HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" KESTRIVIO_TRACE=1 \
  KESTRIVIO_MANAGED_SERVICE=off KESTRIVIO_KEYRING=off QT_QPA_PLATFORM=offscreen \
  "$root/usr/bin/kestrivio" 2>"$log" &
program=$!
for _ in $(seq 1 300); do
  grep -q '^kvio-mark route /login$' "$log" && break
  kill -0 "$program" 2>/dev/null || { cat "$log" >&2; fail "the installed program ended before its first route"; }
  sleep 0.1
done
grep -q '^kvio-mark route /login$' "$log" || { cat "$log" >&2; fail "no first route within 30 s"; }
kill -TERM "$program"
status=0
wait "$program" || status=$?
program=""
[[ $status -eq 0 ]] || fail "the program ended with $status after a polite end request"
echo "PASS: installed package starts to /login"
