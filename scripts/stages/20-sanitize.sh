# AddressSanitizer + UndefinedBehaviorSanitizer build of the library, the tests
# and the command-line host, and the whole CTest suite under it.
# MQX_SANITIZE_CXX picks the compiler (default: g++; clang++ works as well).
_san_cxx=${MQX_SANITIZE_CXX:-g++}
case "$_san_cxx" in
  clang++*) _san_cc=${_san_cxx/clang++/clang} ;;
  *) _san_cc=${_san_cxx/g++/gcc} ;;
esac
configure_and_build "$ROOT/build/ci-sanitize" -DMQX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$_san_cc" -DCMAKE_CXX_COMPILER="$_san_cxx"
# Leaks are errors; a refused allocation returns null as plain malloc would,
# so that the library's own out-of-memory paths run instead of an abort.
(
  cd "$ROOT/build/ci-sanitize"
  export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:allocator_may_return_null=1:\
detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:\
strict_string_checks=1:print_summary=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  ctest --output-on-failure -j "$JOBS" --timeout 900
) || die "tests failed under AddressSanitizer and UndefinedBehaviorSanitizer"
