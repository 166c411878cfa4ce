# The 32-bit Windows DLL, cross-built with mingw-w64, and the whole CTest suite
# (both GoogleTest binaries, the export/import table check, the LoadLibraryW
# host) run against it under Wine. Fails loudly when any of that cannot run.
_win_t0=$SECONDS

# wine32 is an i386 package: the architecture must be known to apt first.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  _win_sudo=""
  [ "$(id -u)" -eq 0 ] || _win_sudo="sudo"
  log "adding the i386 architecture for wine32"
  $_win_sudo dpkg --add-architecture i386 || die "Windows leg: cannot add the i386 architecture (needed by wine32)"
  _apt_updated=0  # the package lists must be fetched again for i386
fi
apt_install g++-mingw-w64-i686 googletest wine wine32
for _win_tool in i686-w64-mingw32-g++-posix i686-w64-mingw32-objdump wine wineboot wineserver; do
  command -v "$_win_tool" >/dev/null || die "Windows leg cannot run: $_win_tool not found"
done
_win_t1=$SECONDS

_win_dir="$ROOT/build/ci-windows"
configure_and_build "$_win_dir" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
_win_t2=$SECONDS

# A private, headless Wine prefix under the build directory.
export WINEPREFIX="$_win_dir/wineprefix" WINEDEBUG=-all WINEARCH=win32
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  log "initialising the Wine prefix $WINEPREFIX"
  wineboot -i >"$_win_dir/wineboot.log" 2>&1 || { cat "$_win_dir/wineboot.log" >&2; die "Windows leg cannot run: wineboot failed"; }
  wineserver -w
fi
[ -f "$WINEPREFIX/system.reg" ] || die "Windows leg cannot run: Wine did not create its prefix"
_win_t3=$SECONDS

# Every Windows test must be registered: a suite that silently vanished would pass.
_win_listed=$(cd "$_win_dir" && ctest -N)
for _win_test in mqx_tests mqx_internal_tests dll_tables legacy_host; do
  grep -q " $_win_test\$" <<<"$_win_listed" || die "Windows leg: test $_win_test is not registered"
done
(cd "$_win_dir" && ctest --output-on-failure --no-tests=error -j "$JOBS" --timeout 900) \
  || die "Windows tests failed under Wine"
wineserver -w
_win_t4=$SECONDS
log "Windows leg: install $((_win_t1 - _win_t0)) s, build $((_win_t2 - _win_t1)) s, Wine prefix $((_win_t3 - _win_t2)) s, tests $((_win_t4 - _win_t3)) s, total $((_win_t4 - _win_t0)) s"
