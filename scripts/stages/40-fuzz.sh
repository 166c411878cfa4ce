# Every fuzzer for about 20 s (ASan + UBSan, in parallel where cores allow);
# any crash or broken invariant fails the stage. scripts/fuzz SECONDS runs longer.
apt_install clang libclang-rt-14-dev
"$ROOT/scripts/fuzz" "${MQX_FUZZ_SECONDS:-20}" || die "fuzzing failed"
