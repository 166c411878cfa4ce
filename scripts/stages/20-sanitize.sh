# AddressSanitizer + UndefinedBehaviorSanitizer build of the library, the tests
# and the command-line host, and the whole CTest suite under it.
# MQX_SANITIZE_CXX picks the compiler (e.g. clang++; default: CMake's choice),
# MQX_SANITIZE_BUILD_DIR the build tree (default: build/ci-sanitize).
_san_dir=${MQX_SANITIZE_BUILD_DIR:-$ROOT/build/ci-sanitize}
_san_args=(-DMQX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ -n "${MQX_SANITIZE_CXX:-}" ]; then
  case "$MQX_SANITIZE_CXX" in
    clang++*) _san_cc=${MQX_SANITIZE_CXX/clang++/clang} ;;
    *) _san_cc=${MQX_SANITIZE_CXX/g++/gcc} ;;
  esac
  _san_args+=(-DCMAKE_C_COMPILER="$_san_cc" -DCMAKE_CXX_COMPILER="$MQX_SANITIZE_CXX")
fi
configure_and_build "$_san_dir" "${_san_args[@]}"
# A compiler change makes CMake drop its cache, and with it the option.
grep -q '^MQX_SANITIZE:BOOL=ON' "$_san_dir/CMakeCache.txt" \
  || die "$_san_dir is not a sanitizer build; remove it and run again"
# Leaks are errors; a refused allocation returns null as plain malloc would,
# so that the library's own out-of-memory paths run instead of an abort.
(
  cd "$_san_dir"
  export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:allocator_may_return_null=1:\
detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:\
strict_string_checks=1:print_summary=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  ctest --output-on-failure -j "$JOBS" --timeout 900
) || die "tests failed under AddressSanitizer and UndefinedBehaviorSanitizer"
