#!/usr/bin/env bash
# Photographs a window with its drop shadow under Xvfb, with a compositor
# blending the translucent shadow as a desktop would: <build>/screenshots/shadow.png.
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
cleanup() { [[ -n "$compositor" ]] && kill "$compositor" 2>/dev/null || true; }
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
