# Native Linux build with -Werror, and the whole CTest suite.
install_build_deps
# C and C++ files changed since the merge base with main (every file on main
# itself, as in CI's fresh clone) as clang-format writes them.
"$ROOT/scripts/format-check" || die "format check failed"
configure_and_build "$ROOT/build/ci-linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd "$ROOT/build/ci-linux" && ctest --output-on-failure -j "$JOBS") || die "Linux tests failed"
