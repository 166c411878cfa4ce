# Native Linux build with -Werror, and the whole CTest suite.
install_build_deps
configure_and_build "$ROOT/build/ci-linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd "$ROOT/build/ci-linux" && ctest --output-on-failure -j "$JOBS") || die "Linux tests failed"
