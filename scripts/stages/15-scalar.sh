# The build with only the plain forms of every kernel (-DMQX_FORCE_SCALAR=ON),
# as on a processor without SSE2, and the whole CTest suite against it.
configure_and_build "$ROOT/build/ci-scalar" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMQX_FORCE_SCALAR=ON
grep -q '^MQX_FORCE_SCALAR:BOOL=ON' "$ROOT/build/ci-scalar/CMakeCache.txt" \
  || die "build/ci-scalar is not a scalar build; remove it and run again"
(cd "$ROOT/build/ci-scalar" && ctest --output-on-failure -j "$JOBS") || die "scalar-build tests failed"
