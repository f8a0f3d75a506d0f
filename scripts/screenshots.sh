#!/usr/bin/env bash
# Renders the launcher window's main states headless into docs/screenshots/*.png (and at twice the
# pixel density, QT_SCALE_FACTOR=2, into docs/screenshots/2x/): the empty list with the
# connection-problem box, five clients in two rows, long names, the hint row and the footer while a
# hint picture is held back, the tile menu reached with the keyboard, a download in progress (a
# small build published with orvane-publish, served by the program's own local server) and the
# download-failure box with the CDN diagnosis. Every state comes from the window's own code paths.
#   scripts/screenshots.sh [OUTPUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-docs/screenshots}"
scripts/setup.sh
build="${ORVANE_BUILD_DIR:-build/release}"   # another configured build folder may be named
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_WERROR=ON >/dev/null
fi
cmake --build "$build" --target orvane-screenshots orvane-publish >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/source" "$work/home" "$work/data" "$work/config" "$work/cache" "$work/runtime"
chmod 700 "$work/runtime"
head -c 12000000 /dev/urandom > "$work/source/world.pak"
echo "demo" > "$work/source/readme.txt"
"$build/tools/orvane-publish/orvane-publish" package "$work/source" "$work/published" \
  --version 2.5.0 --plain >/dev/null
shoot() { # OUTPUT_DIR, then the command that starts the tool
  local dir="$1"; shift
  rm -rf "$work/home" "$work/data" && mkdir -p "$work/home" "$work/data"
  HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
  XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime" \
    "$@" "$build/tools/screenshots/orvane-screenshots" "$dir" "$work/published"
}
# 1x on the headless platform (its screen is 800x600, the size the window is made for).
shoot "$out" env QT_QPA_PLATFORM=offscreen
# 2x on a virtual X server large enough for the window at twice the density.
shoot "$out/2x" xvfb-run -a -s "-screen 0 1920x1440x24" env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=2
