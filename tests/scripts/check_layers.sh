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

# One include added at the end of FILE must be refused, with MESSAGE in the
# output; the line is taken away again afterwards.
refused() {
  local file=$1 include=$2 message=$3 what=$4
  echo "$include" >>"$tree/app/$file"
  out=$("$check" "$tree/app" "$tree/layers" 2>&1) && fail "$what passed"
  grep -qF "$message" <<<"$out" || fail "$what not named: $out"
  sed -i '$d' "$tree/app/$file"
}
refused core/a.h '#include "lines/l.h"' 'core/a.h:2: core may not include lines/' "an upward include"
refused net/n.h '#include "ui_kit/k.h"' 'net/n.h:3: net may not include ui_kit/' "a sideways include"
refused screens/home/h.h '#include "screens/browse/b.h"' \
  'screens/home/h.h:3: screens/home may not include screens/browse/' "a sideways include between screens folders"
refused screens/main/m.h '#include "screens/live/x.h"' \
  'screens/main/m.h:3: screens/main may not include screens/live/' "an upward include between screens folders"
refused core/a.h '#include <lines/l.h>' 'core/a.h:2: app header in angle brackets' "an app header in angle brackets"
refused core/a.h '#include "../lines/l.h"' 'core/a.h:2: relative climb' "a relative climb"
refused core/a.h '#include "./../lines/l.h"' 'core/a.h:2: relative climb' "a climb behind a dot"
refused core/a.h '#include "core/../lines/l.h"' 'core/a.h:2: relative climb' "a climb inside a folder path"

mkdir -p "$tree/app/screens/odd" && echo '' >"$tree/app/screens/odd/o.h"
out=$("$check" "$tree/app" "$tree/layers" 2>&1) && fail "a screens folder outside the table passed"
grep -q "screens/odd/o.h: folder 'screens/odd' is not in the table" <<<"$out" || fail "unknown screens folder not named: $out"
rm -r "$tree/app/screens/odd"

mkdir -p "$tree/app/extra" && echo '' >"$tree/app/extra/e.h"
out=$("$check" "$tree/app" "$tree/layers" 2>&1) && fail "a folder outside the table passed"
grep -q "folder 'extra' is not in the table" <<<"$out" || fail "unknown folder not named: $out"

echo "8 passed, 0 failed"
