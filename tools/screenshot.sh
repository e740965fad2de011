#!/usr/bin/env bash
# Photographs the window under Xvfb: window.png with the program as a player
# first sees it, second-instance.png with a second copy's message over it.
# usage: tools/screenshot.sh [path/to/morwent] [output folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/src/app/morwent}
out=${2:-$root/build/screenshots}

if [[ -z "${MORWENT_IN_XVFB:-}" ]]; then
  mkdir -p "$out"
  out=$(cd "$out" && pwd)
  program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
  exec env MORWENT_IN_XVFB=1 xvfb-run -a -s "-screen 0 900x600x24" "$0" "$program" "$out"
fi

cache=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$cache"
}
trap cleanup EXIT
export XDG_CACHE_HOME=$cache QT_QPA_PLATFORM=xcb

# Waits up to 20 s for a command to succeed.
wait_for() {
  for _ in $(seq 200); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  echo "screenshot: gave up waiting for: $*" >&2
  return 1
}
lock_held() { ! flock -n "$cache/morwent/instance.lock" true 2>/dev/null && [[ -e "$cache/morwent/instance.lock" ]]; }
# The background picture is in place once the window's middle is not black.
painted() {
  import -window root "$1" 2>/dev/null &&
    [[ $(convert "$1" -format '%[fx:int(255*(p{450,150}.r+p{450,150}.g+p{450,150}.b))]' info:) -gt 30 ]]
}
differs() { import -window root "$1" 2>/dev/null && ! cmp -s "$1" "$2"; }

"$program" &
pids+=($!)
wait_for lock_held
wait_for painted "$out/window.png"
sleep 0.5  # let the last paint land
import -window root "$out/window.png"
echo "wrote $out/window.png"

"$program" &
second=$!
pids+=($second)
wait_for differs "$out/second-instance.png" "$out/window.png"
sleep 0.5
import -window root "$out/second-instance.png"
echo "wrote $out/second-instance.png"
kill -0 "${pids[0]}" && echo "first instance still running"
