#!/usr/bin/env bash
# scripts/check-layers on small trees: an upward include, a sideways one and an
# unknown folder fail with the file named; a tree that keeps the rule passes.
set -u
check="$1"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cat >"$tree/layers" <<'T'
core
ui_kit net
lines
T
mkdir -p "$tree/app/core" "$tree/app/net" "$tree/app/ui_kit" "$tree/app/lines"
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

mkdir -p "$tree/app/extra" && echo '' >"$tree/app/extra/e.h"
out=$("$check" "$tree/app" "$tree/layers" 2>&1) && fail "a folder outside the table passed"
grep -q "folder 'extra' is not in the table" <<<"$out" || fail "unknown folder not named: $out"

echo "3 passed, 0 failed"
