# Helpers shared by bench/run and bench/peers (sourced, not run).
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/common.sh"

BENCH_BUILD=${BENCH_BUILD:-$ROOT/build/bench}
# Debian's interpreter, where Pillow (python3-pil) lives.
PY=/usr/bin/python3
# The photograph: a 2560 x 1600 wallpaper of 241,316 colors, decoded once
# into a PNG that the library and Pillow both read.
BENCH_SOURCE=/usr/share/backgrounds/mate/nature/TwoWings.jpg

# Builds the library, the host and the benchmarks in Release.
bench_build() {
  install_demo_deps
  apt_install libbenchmark-dev mate-backgrounds python3-pil python3-matplotlib
  configure_and_build "$BENCH_BUILD" -DCMAKE_BUILD_TYPE=Release -DMQX_BUILD_BENCH=ON \
    -DMQX_BUILD_TESTS=OFF -DMQX_BUILD_TOOLS=ON
}

# Writes $BENCH_BUILD/photo.png (once) and prints its path.
bench_photo() {
  local out=$BENCH_BUILD/photo.png
  [ -f "$BENCH_SOURCE" ] || die "$BENCH_SOURCE is missing (package mate-backgrounds)"
  if [ ! -s "$out" ] || [ "$out" -ot "$BENCH_SOURCE" ]; then
    "$PY" - "$BENCH_SOURCE" "$out" <<'PYEOF'
import sys
from PIL import Image
Image.open(sys.argv[1]).convert("RGB").save(sys.argv[2], compress_level=1)
PYEOF
  fi
  echo "$out"
}

# The quality table's images (bench/quality, bench/peers): photographs and
# graphics of mate-backgrounds and gnome-backgrounds, RGBA icons of
# adwaita-icon-theme (packages QUALITY_PACKAGES).
QUALITY_PACKAGES=(mate-backgrounds gnome-backgrounds adwaita-icon-theme)
QUALITY_IMAGES=(
  /usr/share/backgrounds/mate/nature/{Storm,Aqua,LadyBird,Garden,YellowFlower,TwoWings}.jpg
  /usr/share/backgrounds/mate/abstract/{Flow,Silk}.png
  /usr/share/backgrounds/mate/desktop/{MATE-Stripes-Dark,Ubuntu-Mate-Cold-no-logo}.png
  /usr/share/backgrounds/gnome/{pixels-l,truchet-d}.webp
  /usr/share/icons/Adwaita/256x256/places/user-trash.png
  /usr/share/icons/Adwaita/256x256/mimetypes/x-package-repository.png
  /usr/share/icons/Adwaita/512x512/places/{folder,network-server}.png
  /usr/share/icons/Adwaita/512x512/mimetypes/image-x-generic.png
)
