#!/bin/sh
# Takes the README's pictures of the desktop program on the bundled sample, under a virtual X
# server: docs/image-window.png (the image window with the ring drawn over the picture) and
# docs/preview.png (the preview of that ring), docs/find-ring.png (Find Ring's result),
# docs/sub-pixel.png (Find Ring's result to a tenth of a pixel, with Sub-pixel on) and
# docs/image-zoomed.png (a zoomed view with the ring's handles) and docs/save-more.png (the
# save-options dialog with its More section open).
#   docs/make-screenshots.sh [TIFF]      (JOBS=N builds with N jobs, all cores by default)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
sample=${1:-$root/samples/ring-rgb.tif}
build=$root/build/screenshots
cmake -S "$root/docs/screenshots" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target screenshots -j "${JOBS:-$(nproc)}"
xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb \
    "$build/screenshots" "$sample" "$root/docs"
echo "wrote image-window.png, preview.png, find-ring.png, sub-pixel.png, image-zoomed.png and save-more.png in $root/docs"
