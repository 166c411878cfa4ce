# Helpers shared by bench/run and bench/peers (sourced, not run).
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/common.sh"

BENCH_BUILD=${BENCH_BUILD:-$ROOT/build/bench}
# Debian's interpreter, where Pillow (python3-pil) lives.
PY=/usr/bin/python3
# The wallpaper the photograph is made from, and the size it is brought to:
# 2144 x 2144 = 4.6 Mpx, so a remapping pass takes two resumable calls.
BENCH_SOURCE=/usr/share/backgrounds/gnome/licorice-l.webp
BENCH_SIZE=2144

# Builds the library, the host and the benchmarks in Release.
bench_build() {
  apt_install cmake make g++ libbenchmark-dev libpng-dev libjpeg62-turbo-dev libstb-dev \
    gnome-backgrounds python3-pil
  configure_and_build "$BENCH_BUILD" -DCMAKE_BUILD_TYPE=Release -DMQX_BUILD_BENCH=ON \
    -DMQX_BUILD_TESTS=OFF -DMQX_BUILD_TOOLS=ON
}

# Writes $BENCH_BUILD/photo.png (once) and prints its path.
bench_photo() {
  local out=$BENCH_BUILD/photo.png
  [ -f "$BENCH_SOURCE" ] || die "$BENCH_SOURCE is missing (package gnome-backgrounds)"
  if [ ! -s "$out" ]; then
    "$PY" - "$BENCH_SOURCE" "$out" "$BENCH_SIZE" <<'PYEOF'
import sys
from PIL import Image
src, out, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
Image.open(src).convert("RGB").resize((size, size), Image.LANCZOS).save(out, compress_level=1)
PYEOF
  fi
  echo "$out"
}
