#!/bin/sh
# Runs a test on a virtual X display of its own, where Qt draws with OpenGL
# (Mesa's software rasteriser) as it does on a desktop, in place of offscreen.
set -e
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 1 100); do
  [ -s "$dir/display" ] && break
  sleep 0.1
done
[ -s "$dir/display" ] || { cat "$dir/xvfb.log"; echo "with-display: Xvfb did not start"; exit 1; }
export DISPLAY=":$(cat "$dir/display")" QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1
# Mesa's driver is unloaded when the display closes, before the leak check
# of a sanitizer build runs: the blocks it keeps would count as leaks with
# no name. Loaded from the start, it stays to the end.
for driver in /usr/lib/*/dri/swrast_dri.so; do
  if [ -f "$driver" ]; then
    export LD_PRELOAD="${LD_PRELOAD:+$LD_PRELOAD:}$driver"
  fi
done
"$@"
