#!/bin/sh
# Takes the README's picture of the main window, docs/main-window.png: the two bundled samples
# opened, each in its report window, under a virtual X server. The samples are copied into a
# scratch folder first, which also holds the report folder that every Open writes Temp.txt into.
#   docs/shoot-main.sh [TIFF1 TIFF2]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
first=${1:-$root/samples/ring-grey.tif}
second=${2:-$root/samples/ring-rgb.tif}
build=$root/build/shoot-main
cmake -S "$root/docs/shoot-main" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target shoot-main -j "$(nproc)"
scratch=/tmp/anulex-scans
rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT
cp "$first" "$second" "$scratch/"
xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb XDG_CACHE_HOME="$scratch/cache" \
    "$build/shoot-main" "$root/docs/main-window.png" \
    "$scratch/$(basename "$first")" "$scratch/$(basename "$second")"
echo "wrote $root/docs/main-window.png"
