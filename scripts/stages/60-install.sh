# Installs the native build into a temporary prefix and uses it as a user
# would: a find_package consumer, an add_subdirectory consumer, a pkg-config
# consumer and the README's C program built and run against it, the installed
# host started (also from a moved prefix), its man page rendered and linted,
# and the Python package installed into a venv and tested against the
# installed library.
install_build_deps
configure_and_build "$ROOT/build/ci-linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo

_in_work="$ROOT/build/ci-install"
_in_prefix="$_in_work/prefix"
rm -rf "$_in_work"
mkdir -p "$_in_work"
cmake --install "$ROOT/build/ci-linux" --prefix "$_in_prefix" >"$_in_work/install.log" \
  || { cat "$_in_work/install.log" >&2; die "cmake --install failed"; }
for _in_file in include/mqxReduce.h lib/libmqxReduce.so lib/libmqxReduce.so.1 \
  lib/cmake/mqxReduce/mqxReduceConfig.cmake lib/cmake/mqxReduce/mqxReduceConfigVersion.cmake \
  lib/cmake/mqxReduce/mqxReduceTargets.cmake lib/pkgconfig/mqxReduce.pc bin/mqxreduce \
  share/man/man1/mqxreduce.1; do
  [ -e "$_in_prefix/$_in_file" ] || die "install: $_in_file is missing from the prefix"
done

# CMake package: 1.0 is served, 2.0 is not (SameMajorVersion).
_in_consumers="$ROOT/tests/install"
cmake -S "$_in_consumers/package" -B "$_in_work/package" -DCMAKE_PREFIX_PATH="$_in_prefix" \
  >/dev/null || die "find_package(mqxReduce 1.0) consumer: configure failed"
cmake --build "$_in_work/package" >/dev/null || die "find_package consumer: build failed"
"$_in_work/package/consumer" || die "find_package consumer: run failed"
if cmake -S "$_in_consumers/package" -B "$_in_work/package-2" -DCMAKE_PREFIX_PATH="$_in_prefix" \
  -DMQX_WANTED_VERSION=2.0 >/dev/null 2>&1; then
  die "find_package(mqxReduce 2.0) accepted version 1"
fi

# add_subdirectory: the library alone (the consumer's CMakeLists checks it).
cmake -S "$_in_consumers/subdirectory" -B "$_in_work/subdirectory" -DCMAKE_BUILD_TYPE=Release \
  >/dev/null || die "add_subdirectory consumer: configure failed"
cmake --build "$_in_work/subdirectory" -j "$JOBS" >/dev/null || die "add_subdirectory consumer: build failed"
"$_in_work/subdirectory/consumer" || die "add_subdirectory consumer: run failed"

# pkg-config, with the library found through the rpath the consumer asks for.
export PKG_CONFIG_PATH="$_in_prefix/lib/pkgconfig"
[ "$(pkg-config --modversion mqxReduce)" = "$(sed -n 's/^project(mqxReduce VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")" ] \
  || die "pkg-config: mqxReduce.pc has the wrong version"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -o "$_in_work/pkgconfig-consumer" "$_in_consumers/consumer.c" \
  $(pkg-config --cflags --libs mqxReduce) -Wl,-rpath,"$(pkg-config --variable=libdir mqxReduce)" \
  || die "pkg-config consumer: build failed"
"$_in_work/pkgconfig-consumer" || die "pkg-config consumer: run failed"
unset PKG_CONFIG_PATH

# The installed host, with nothing in the environment pointing at the build,
# from its prefix and from the same prefix moved elsewhere.
_in_tool_env=(env -i PATH=/usr/bin:/bin HOME="$_in_work" LC_ALL=C.UTF-8)
"${_in_tool_env[@]}" "$_in_prefix/bin/mqxreduce" --version || die "the installed mqxreduce does not start"
ldd "$_in_prefix/bin/mqxreduce" | grep -q "=> $_in_prefix/bin/../lib/libmqxReduce.so.1" \
  || die "the installed mqxreduce does not take the library of its prefix: $(ldd "$_in_prefix/bin/mqxreduce")"
mv "$_in_prefix" "$_in_work/moved"
"${_in_tool_env[@]}" "$_in_work/moved/bin/mqxreduce" --demo "$_in_work/demo" >/dev/null \
  || die "mqxreduce from a moved prefix failed"
mv "$_in_work/moved" "$_in_prefix"

# The man page, as man finds it beside bin/ on PATH, and linted.
_in_man=$(PATH="$_in_prefix/bin:/usr/bin:/bin" MANPATH= man -w mqxreduce 2>/dev/null) \
  || die "man does not find mqxreduce beside $_in_prefix/bin"
[ "$_in_man" = "$_in_prefix/share/man/man1/mqxreduce.1" ] || die "man found $_in_man"
MANPAGER=cat MANWIDTH=80 man -l "$_in_man" >"$_in_work/mqxreduce.txt" || die "man -l $_in_man failed"
grep -q '^EXIT STATUS' "$_in_work/mqxreduce.txt" || die "the rendered man page has no EXIT STATUS"
mandoc -T lint -W warning "$_in_man" || die "mandoc -T lint: the man page has warnings"

# The Python package, installed by pip into a venv that sees Debian's numpy,
# Pillow and pytest (no network: setuptools from the system, no build
# isolation), and its tests run there against the installed library and host.
/usr/bin/python3 -m venv --system-site-packages "$_in_work/venv" || die "python3 -m venv failed"
"$_in_work/venv/bin/pip" install --quiet --no-index --no-build-isolation "$ROOT/python" \
  >"$_in_work/pip.log" 2>&1 || { cat "$_in_work/pip.log" >&2; die "pip install ./python failed"; }
rm -rf "$ROOT/python/build" "$ROOT/python/"*.egg-info
(
  cd "$_in_work"
  export MQXREDUCE_LIBRARY="$_in_prefix/lib/libmqxReduce.so.1" MQXREDUCE="$_in_prefix/bin/mqxreduce"
  export PYTHONDONTWRITEBYTECODE=1
  _in_where=$("$_in_work/venv/bin/python" -c 'import mqxreduce; print(mqxreduce.__file__)')
  case "$_in_where" in
    "$_in_work/venv/"*) ;;
    *) die "the venv imports mqxreduce from $_in_where, not from its own site-packages" ;;
  esac
  "$_in_work/venv/bin/python" -m pytest -q -p no:cacheprovider "$ROOT/python/tests"
) || die "Python tests failed against the installed library"

log "install stage: CMake package, add_subdirectory, pkg-config, host, man page, Python package"
