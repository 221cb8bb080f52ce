#!/usr/bin/env bash
# scripts/check-layers on small trees: an upward include, a sideways one, an app
# header in angle brackets, a relative climb, a sideways include between two
# screens folders and an unknown folder fail with the file named; a tree that
# keeps the rule passes.
set -u
check="$1"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cat >"$tree/layers" <<'T'
core
ui_kit net
lines
screens
screens/main
screens/home screens/browse
screens/live
T
mkdir -p "$tree/app/core" "$tree/app/net" "$tree/app/ui_kit" "$tree/app/lines" \
  "$tree/app/screens/main" "$tree/app/screens/home" "$tree/app/screens/browse" "$tree/app/screens/live"
printf '#include "lines/l.h"\n#include "core/a.h"\n' >"$tree/app/screens/main/m.h"
printf '#include "screens/main/m.h"\n#include "ui_kit/k.h"\n' >"$tree/app/screens/home/h.h"
printf '#include "screens/main/m.h"\n' >"$tree/app/screens/browse/b.h"
printf '#include "screens/home/h.h"\n#include "screens/browse/b.h"\n#include "screens/live/x.h"\n' >"$tree/app/screens/live/x.cpp"
echo '#include <QString>' >"$tree/app/core/a.h"
printf '#include "core/a.h"\n#include <memory>\n' >"$tree/app/net/n.h"
printf '#include "net/n.h"\n#include "ui_kit/k.h"\n#include "lines/other.h"\n' >"$tree/app/lines/l.cpp"
echo '#include "core/a.h"' >"$tree/app/ui_kit/k.h"
out=$("$check" "$tree/app" "$tree/layers" 2>&1) || fail "a clean tree was refused: $out"

echo '#include "lines/l.h"' >>"$tree/app/core/a.h"
out=$("$check" "$tree/app" "$tree/layers" 2>&1) && fail "an upward include passed"
grep -q 'core/a.h:2: core may not include lines/' <<<"$out" || fail "upward include not named: $out"
sed -i '$d' "$tree/app/core/a.h"

echo '#include "ui_kit/k.h"' >>"$tree/app/net/n.h"
out=$("$check" "$tree/app" "$tree/layers" 2>&1) && fail "a sideways include passed"
grep -q 'net/n.h:3: net may not include ui_kit/' <<<"$out" || fail "sideways include not named: $out"
sed -i '$d' "$tree/app/net/n.h"

echo '#include "screens/browse/b.h"' >>"$tree/app/screens/home/h.h"
out=$("$check" "$tree/app" "$tree/layers" 2>&1) && fail "a sideways include between screens folders passed"
grep -q 'screens/home/h.h:3: screens/home may not include screens/browse/' <<<"$out" || fail "sideways screens include not named: $out"
sed -i '$d' "$tree/app/screens/home/h.h"

echo '#include "screens/live/x.h"' >>"$tree/app/screens/main/m.h"
out=$("$check" "$tree/app" "$tree/layers" 2>&1) && fail "an upward include between screens folders passed"
grep -q 'screens/main/m.h:3: screens/main may not include screens/live/' <<<"$out" || fail "upward screens include not named: $out"
sed -i '$d' "$tree/app/screens/main/m.h"

echo '#include <lines/l.h>' >>"$tree/app/core/a.h"
out=$("$check" "$tree/app" "$tree/layers" 2>&1) && fail "an app header in angle brackets passed"
grep -q 'core/a.h:2: app header in angle brackets' <<<"$out" || fail "angle-bracket include not named: $out"
sed -i '$d' "$tree/app/core/a.h"

echo '#include "../lines/l.h"' >>"$tree/app/core/a.h"
out=$("$check" "$tree/app" "$tree/layers" 2>&1) && fail "a relative climb passed"
grep -q 'core/a.h:2: relative climb' <<<"$out" || fail "relative climb not named: $out"
sed -i '$d' "$tree/app/core/a.h"

mkdir -p "$tree/app/screens/odd" && echo '' >"$tree/app/screens/odd/o.h"
out=$("$check" "$tree/app" "$tree/layers" 2>&1) && fail "a screens folder outside the table passed"
grep -q "screens/odd/o.h: folder 'screens/odd' is not in the table" <<<"$out" || fail "unknown screens folder not named: $out"
rm -r "$tree/app/screens/odd"

mkdir -p "$tree/app/extra" && echo '' >"$tree/app/extra/e.h"
out=$("$check" "$tree/app" "$tree/layers" 2>&1) && fail "a folder outside the table passed"
grep -q "folder 'extra' is not in the table" <<<"$out" || fail "unknown folder not named: $out"

echo "8 passed, 0 failed"
