# Installs as the documentation says, with its own commands taken from
# README.md and docs/*.md (blocks after "<!-- ci: NAME -->"), into a temporary
# prefix, and uses the result as a user would: the front page's C program through
# pkg-config, its Python install and example, a find_package and an
# add_subdirectory consumer, the installed host started with an empty
# environment (also from the prefix moved elsewhere), its man page found,
# rendered and linted, and the Python tests against the package as pip
# installed it (offline, with the library and host it built inside).
install_build_deps

_in_work="$ROOT/build/ci-install"
_in_readme="$_in_work/readme"
rm -rf "$_in_work"
mkdir -p "$_in_readme/bin"
export PREFIX="$_in_work/prefix"

# The one page of README.md and docs/*.md that holds the marker "<!-- ci: $1 -->".
_in_page() {
  local pages
  pages=$(cd "$ROOT" && grep -lxF -- "<!-- ci: $1 -->" README.md docs/*.md) || true
  [ -n "$pages" ] || die "no page of README.md or docs/ has a block marked <!-- ci: $1 -->"
  [ "$(wc -l <<<"$pages")" -eq 1 ] || die "the block <!-- ci: $1 --> is on several pages:" $pages
  printf '%s\n' "$ROOT/$pages"
}

# The fenced block after that marker.
_in_block() {
  local page text
  page=$(_in_page "$1") || exit 1
  text=$(awk -v tag="<!-- ci: $1 -->" '
    $0 == tag { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$page")
  [ -n "$text" ] || die "$page has an empty block marked <!-- ci: $1 -->"
  printf '%s\n' "$text"
}

# A documented block run by bash in directory $1, with the prefix of this stage
# (its own PREFIX= line dropped), Debian's python3, and nproc as $JOBS.
ln -s /usr/bin/python3 "$_in_readme/bin/python3"
_in_run_block() {
  local dir=$1 name=$2
  local script
  script=$(_in_block "$name" | grep -v '^PREFIX=') && [ -n "$script" ] || return 1
  (cd "$dir" && PATH="$_in_readme/bin:$PATH" bash -euo pipefail -c \
    "nproc() { echo \"$JOBS\"; }; $script")
}

_in_run_block "$ROOT" install >"$_in_work/install.log" 2>&1 \
  || { cat "$_in_work/install.log" >&2; die "the documented install commands failed"; }
for _in_file in include/mqxReduce.h lib/libmqxReduce.so lib/libmqxReduce.so.1 \
  lib/cmake/mqxReduce/mqxReduceConfig.cmake lib/cmake/mqxReduce/mqxReduceConfigVersion.cmake \
  lib/cmake/mqxReduce/mqxReduceTargets.cmake lib/pkgconfig/mqxReduce.pc bin/mqxreduce \
  share/man/man1/mqxreduce.1 share/bash-completion/completions/mqxreduce \
  share/zsh/site-functions/_mqxreduce share/mqxreduce/palettes/web.gpl; do
  [ -e "$PREFIX/$_in_file" ] || die "install: $_in_file is missing from the prefix"
done

# The documented C program, built and run by its own commands; it must print
# what its page says it prints and write a 4-bit BMP.
_in_block reduce16.c >"$_in_readme/reduce16.c"
_in_c_page=$(_in_page build-reduce16)
_in_said=$(sed -n 's/^It prints `\(.*\)`\.$/\1/p' "$_in_c_page")
[ -n "$_in_said" ] || die "$_in_c_page no longer says what reduce16 prints"
_in_printed=$(_in_run_block "$_in_readme" build-reduce16) || die "the documented reduce16 commands failed"
[ "$_in_printed" = "$_in_said" ] || die "reduce16 printed '$_in_printed', $_in_c_page says '$_in_said'"
/usr/bin/python3 - "$_in_readme/picture-16.bmp" <<'EOF' || die "reduce16 did not write a 4-bit BMP of 16 colors at most"
import sys
from PIL import Image
with Image.open(sys.argv[1]) as image:
    assert image.format == "BMP" and image.mode == "P" and image.size == (256, 256)
    assert image.info.get("compression", 0) == 0 and len(image.getcolors()) <= 16
    with open(sys.argv[1], "rb") as f:
        assert f.read(30)[28] == 4
EOF

# The documented Python install and five-line example, on a photograph.
ln -s "$ROOT/python" "$_in_readme/python"
/usr/bin/python3 -c "
from PIL import Image
Image.open('/usr/share/backgrounds/mate/nature/Storm.jpg').resize((640, 640)).save(
    '$_in_readme/photo.jpg', quality=90)" || die "cannot make the photograph for the Python example"
_in_block python-example >"$_in_readme/example.py"
{ _in_block python-install; echo ".venv/bin/python example.py"; } >"$_in_readme/python.sh"
# Offline (pip may reach no index) and with nothing in the environment that
# points at the library: the package carries the one it built.
(cd "$_in_readme" && env -u MQXREDUCE_LIBRARY -u MQXREDUCE PIP_NO_INDEX=1 \
  PATH="$_in_readme/bin:$PATH" bash -euo pipefail python.sh >python.log 2>&1) \
  || { cat "$_in_readme/python.log" >&2; die "the documented Python install or example failed"; }
/usr/bin/python3 - "$_in_readme/photo-16.png" <<'EOF' || die "the Python example wrote no 16-color PNG"
import sys
from PIL import Image
with Image.open(sys.argv[1]) as image:
    assert image.mode == "P" and image.size == (640, 640) and len(image.getpalette()) == 3 * 16
EOF

# CMake package: 1.0 is served, 2.0 is not (SameMajorVersion).
_in_consumers="$ROOT/tests/install"
cmake -S "$_in_consumers" -B "$_in_work/package" -DMQX_CONSUME=package -DCMAKE_PREFIX_PATH="$PREFIX" \
  >/dev/null || die "find_package(mqxReduce 1.0) consumer: configure failed"
cmake --build "$_in_work/package" >/dev/null || die "find_package consumer: build failed"
"$_in_work/package/consumer" || die "find_package consumer: run failed"
if cmake -S "$_in_consumers" -B "$_in_work/package-2" -DMQX_CONSUME=package -DCMAKE_PREFIX_PATH="$PREFIX" \
  -DMQX_WANTED_VERSION=2.0 >/dev/null 2>&1; then
  die "find_package(mqxReduce 2.0) accepted version 1"
fi

# add_subdirectory: the library alone (the consumer's CMakeLists checks it).
cmake -S "$_in_consumers" -B "$_in_work/subdirectory" -DMQX_CONSUME=subdirectory -DCMAKE_BUILD_TYPE=Release \
  >/dev/null || die "add_subdirectory consumer: configure failed"
cmake --build "$_in_work/subdirectory" -j "$JOBS" >/dev/null || die "add_subdirectory consumer: build failed"
"$_in_work/subdirectory/consumer" || die "add_subdirectory consumer: run failed"

# pkg-config: the version, and a consumer linked through it.
_in_version=$(sed -n 's/^project(mqxReduce VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
[ "$(PKG_CONFIG_PATH="$PREFIX/lib/pkgconfig" pkg-config --modversion mqxReduce)" = "$_in_version" ] \
  || die "pkg-config: mqxReduce.pc does not give version $_in_version"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -o "$_in_work/pkgconfig-consumer" "$_in_consumers/consumer.c" \
  $(PKG_CONFIG_PATH="$PREFIX/lib/pkgconfig" pkg-config --cflags --libs mqxReduce) \
  -Wl,-rpath,"$PREFIX/lib" || die "pkg-config consumer: build failed"
"$_in_work/pkgconfig-consumer" || die "pkg-config consumer: run failed"

# The installed host, with nothing in the environment pointing at the build,
# from its prefix and from the same prefix moved elsewhere.
_in_tool_env=(env -i PATH=/usr/bin:/bin HOME="$_in_work" LC_ALL=C.UTF-8)
"${_in_tool_env[@]}" "$PREFIX/bin/mqxreduce" --version || die "the installed mqxreduce does not start"
ldd "$PREFIX/bin/mqxreduce" | grep -q "=> $PREFIX/bin/../lib/libmqxReduce.so.1" \
  || die "the installed mqxreduce does not take the library of its prefix: $(ldd "$PREFIX/bin/mqxreduce")"
mv "$PREFIX" "$_in_work/moved"
"${_in_tool_env[@]}" "$_in_work/moved/bin/mqxreduce" --demo "$_in_work/demo" >/dev/null \
  || die "mqxreduce from a moved prefix failed"
mv "$_in_work/moved" "$PREFIX"

# The man page, as man finds it beside bin/ on PATH, and linted.
_in_man=$(PATH="$PREFIX/bin:/usr/bin:/bin" MANPATH='' man -w mqxreduce 2>/dev/null) \
  || die "man does not find mqxreduce beside $PREFIX/bin"
[ "$_in_man" = "$PREFIX/share/man/man1/mqxreduce.1" ] || die "man found $_in_man"
MANPAGER=cat MANWIDTH=80 man -l "$_in_man" >"$_in_work/mqxreduce.txt" || die "man -l $_in_man failed"
grep -q '^EXIT STATUS' "$_in_work/mqxreduce.txt" || die "the rendered man page has no EXIT STATUS"
mandoc -T lint -W warning "$_in_man" || die "mandoc -T lint: the man page has warnings"

# The Python tests in the documented venv, against the installed library and
# host, from outside the source tree so that the installed package is used.
(
  cd "$_in_work"
  unset MQXREDUCE_LIBRARY
  export MQXREDUCE="$PREFIX/bin/mqxreduce" PYTHONDONTWRITEBYTECODE=1
  _in_python="$_in_readme/.venv/bin/python"
  _in_where=$(env -u MQXREDUCE "$_in_python" -c 'import os, mqxreduce
from mqxreduce import _library
print(os.path.dirname(mqxreduce.__file__), mqxreduce.library_path(), _library.host_path())')
  read -r _in_package _in_library _in_host <<<"$_in_where"
  case "$_in_package" in
    "$_in_readme/.venv/"*) ;;
    *) die "the venv's mqxreduce is $_in_package" ;;
  esac
  [ "$_in_library" = "$_in_package/libmqxReduce.so.1" ] \
    || die "the installed package loads $_in_library, not the library it carries"
  [ "$_in_host" = "$_in_package/bin/mqxreduce" ] \
    || die "the installed package runs $_in_host, not the host it carries"
  "$_in_python" -m pytest -q -p no:cacheprovider "$ROOT/python/tests"
) || die "Python tests failed against the installed library"

log "install stage: documented install, C program and Python example; CMake, add_subdirectory and pkg-config consumers; host, man page, Python tests"
