#!/usr/bin/env bash
# Photographs a window with its drop shadow under Xvfb, with a compositor
# blending the translucent shadow as a desktop would:
#   <build>/screenshots/shadow.png          a plain window (from test_app)
#   <build>/screenshots/program-shadow.png  the program's own window, when built
# usage: tools/shadow_screenshot.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=$build/screenshots

if [[ -z "${MORWENT_IN_XVFB:-}" ]]; then
  mkdir -p "$out"
  exec env MORWENT_IN_XVFB=1 xvfb-run -a -s "-screen 0 900x600x24 +extension Composite" "$0" "$build"
fi

compositor=
program=
cache=$(mktemp -d)
cleanup() {
  [[ -n "$program" ]] && kill "$program" 2>/dev/null
  [[ -n "$compositor" ]] && kill "$compositor" 2>/dev/null
  rm -rf "$cache"
  true
}
trap cleanup EXIT
if command -v xcompmgr >/dev/null; then
  xcompmgr &
  compositor=$!
else
  echo "shadow_screenshot: xcompmgr not installed; the shadow will look opaque" >&2
fi

rm -f "$out/shadow.png"
QT_QPA_PLATFORM=xcb MORWENT_SCREENSHOT_DIR=$out \
  "$build/src/app/test_app" --gtest_filter='ShadowScreenshot.*' --gtest_brief=1
test -s "$out/shadow.png"
echo "wrote $out/shadow.png"

exe=$build/src/app/morwent
[[ -x "$exe" ]] || exit 0
import -window root "$cache/empty.png"
XDG_CACHE_HOME=$cache QT_QPA_PLATFORM=xcb "$exe" &
program=$!
# Up once the screen changed and then holds still for a moment.
for _ in $(seq 300); do
  sleep 0.1
  import -window root "$cache/now.png"
  cmp -s "$cache/now.png" "$cache/empty.png" && continue
  sleep 1
  import -window root "$out/program-shadow.png"
  cmp -s "$cache/now.png" "$out/program-shadow.png" && break
done
echo "wrote $out/program-shadow.png"
