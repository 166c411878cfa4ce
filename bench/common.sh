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
  apt_install libbenchmark-dev mate-backgrounds python3-pil python3-numpy python3-matplotlib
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

# The quality table's images (bench/quality, bench/peers), NAME=SOURCE as
# bench/quality_images.py takes them: photographs and graphics of
# mate-backgrounds and gnome-backgrounds, a desktop-like screenshot and a sky
# gradient made there, RGBA icons of adwaita-icon-theme (packages
# QUALITY_PACKAGES, fonts-dejavu-core for the screenshot's text).
QUALITY_PACKAGES=(mate-backgrounds gnome-backgrounds adwaita-icon-theme fonts-dejavu-core)
quality_sources() {
  local mate=/usr/share/backgrounds/mate gnome=/usr/share/backgrounds/gnome
  local icons=/usr/share/icons/Adwaita name
  for name in Storm Aqua LadyBird Garden YellowFlower TwoWings RainDrops Dune GreenMeadow; do
    echo "$name=$mate/nature/$name.jpg"
  done
  echo "Flow=$mate/abstract/Flow.png" "Silk=$mate/abstract/Silk.png"
  echo "MATE-Stripes-Dark=$mate/desktop/MATE-Stripes-Dark.png"
  echo "MateCold=$mate/desktop/Ubuntu-Mate-Cold-no-logo.png"
  echo "MateDark=$mate/desktop/Ubuntu-Mate-Dark-no-logo.png"
  echo "MateWarm=$mate/desktop/Ubuntu-Mate-Warm-no-logo.png"
  echo "FloatIntoMate=$mate/desktop/Float-into-MATE.png"
  for name in pixels-l truchet-d adwaita-l symbolic-l; do echo "$name=$gnome/$name.webp"; done
  echo desktop=desktop sky=sky
  echo "user-trash=$icons/256x256/places/user-trash.png"
  echo "user-trash-full=$icons/256x256/status/user-trash-full.png"
  echo "x-package-repository=$icons/256x256/mimetypes/x-package-repository.png"
  echo "folder=$icons/512x512/places/folder.png"
  echo "network-server=$icons/512x512/places/network-server.png"
  echo "image-x-generic=$icons/512x512/mimetypes/image-x-generic.png"
  echo "audio-headphones=$icons/512x512/devices/audio-headphones.png"
  echo "printer=$icons/512x512/devices/printer.png"
}
mapfile -t QUALITY_IMAGES < <(quality_sources | tr ' ' '\n')

# Writes, next to the photograph (once): photo1m.png and photo025m.png, the
# photograph shrunk by box filtering to 1280 x 800 (1 Mpx) and 640 x 400
# (0.25 Mpx), and noise.png, 2048 x 2048 random colors (3.7 million of them)
# from a fixed integer hash, so that every run sees the same pixels.
bench_more_inputs() {
  local photo=$1 dir
  dir=$(dirname "$photo")
  [ -s "$dir/photo025m.png" ] && [ "$dir/photo025m.png" -nt "$photo" ] && [ -s "$dir/noise.png" ] &&
    return 0
  "$PY" - "$photo" "$dir" <<'PYEOF'
import sys
import numpy as np
from PIL import Image
photo, out = sys.argv[1], sys.argv[2]
image = Image.open(photo).convert("RGB")
image.reduce(2).save(out + "/photo1m.png", compress_level=1)
image.reduce(4).save(out + "/photo025m.png", compress_level=1)
i = np.arange(2048 * 2048, dtype=np.uint64)
h = (i + np.uint64(0x9E3779B97F4A7C15)) * np.uint64(0xBF58476D1CE4E5B9)
h ^= h >> np.uint64(31)
h *= np.uint64(0x94D049BB133111EB)
h ^= h >> np.uint64(29)
rgb = np.stack([(h >> np.uint64(s)) & np.uint64(255) for s in (16, 8, 0)], axis=-1)
Image.fromarray(rgb.astype(np.uint8).reshape(2048, 2048, 3)).save(out + "/noise.png",
                                                                  compress_level=1)
PYEOF
}

# Writes photo12m.png next to the photograph (once): the photograph enlarged
# by 1.75 with Lanczos to 4480 x 2800 (12.5 Mpx), and prints its path.
bench_photo12m() {
  local photo=$1 out
  out=$(dirname "$photo")/photo12m.png
  if [ ! -s "$out" ] || [ "$out" -ot "$photo" ]; then
    "$PY" - "$photo" "$out" <<'PYEOF'
import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert("RGB")
image.resize((4480, 2800), Image.LANCZOS).save(sys.argv[2], compress_level=1)
PYEOF
  fi
  echo "$out"
}
