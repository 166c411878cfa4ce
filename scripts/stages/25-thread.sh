# ThreadSanitizer build (GCC) of the library and the public test suite; the
# tests that call exports from several threads at once run under it, and any
# race report fails the stage. MQX_TSAN_BUILD_DIR picks the build tree
# (default: build/ci-thread).
_tsan_dir=${MQX_TSAN_BUILD_DIR:-$ROOT/build/ci-thread}
cmake -S "$ROOT" -B "$_tsan_dir" -DMQX_WERROR=ON -DMQX_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DMQX_BUILD_TOOLS=OFF >/dev/null \
  || die "configure of $_tsan_dir failed"
cmake --build "$_tsan_dir" -j "$JOBS" --target mqx_tests || die "build in $_tsan_dir failed"
(
  export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1"
  "$_tsan_dir/tests/mqx_tests" --gtest_filter='Concurrency.*' --gtest_brief=1
) || die "the concurrency tests failed under ThreadSanitizer"
