# The WebAssembly modules (Debian's Emscripten) and the npm package in js/:
# every export of every module held to the native library's bytes, built in
# this same run; the package's API, bad inputs, memory caps and the worker;
# the page in web/ in Debian's headless Chromium (a screenshot under
# build/ci-wasm); the size budgets.
_wasm_t0=$SECONDS
install_demo_deps
apt_install emscripten chromium python3 python3-pil
for _wasm_tool in emcmake emcc node npm chromium; do
  command -v "$_wasm_tool" >/dev/null || die "wasm stage cannot run: $_wasm_tool not found"
done
_wasm_dir="$ROOT/build/ci-wasm"
mkdir -p "$_wasm_dir"

# The native side: the library and the host, and the program that makes the
# table's calls against the library.
configure_and_build "$_wasm_dir/native" -DCMAKE_BUILD_TYPE=Release -DMQX_BUILD_TESTS=OFF \
  -DMQX_INSTALL=OFF
cc -std=c11 -O2 -Wall -Wextra -Werror -I"$ROOT/include" "$ROOT/tests/wasm/export_calls.c" \
  -L"$_wasm_dir/native" -lmqxReduce -Wl,-rpath,"$_wasm_dir/native" -o "$_wasm_dir/export_calls" \
  || die "cannot build export_calls"

# The modules, by the preset's own settings, into a tree of this stage.
emcmake cmake --preset wasm -B "$_wasm_dir/wasm" -DMQX_WERROR=ON >"$_wasm_dir/configure.log" 2>&1 \
  || { cat "$_wasm_dir/configure.log" >&2; die "emcmake configure failed"; }
cmake --build "$_wasm_dir/wasm" -j "$JOBS" || die "the WebAssembly build failed"

# The package: dependencies from the lockfile only, no install scripts.
(cd "$ROOT/js" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefer-offline --ignore-scripts \
  --no-audit --no-fund --loglevel=error) || die "npm ci in js/ failed"
node "$ROOT/js/scripts/build.mjs" "$_wasm_dir/wasm" || die "the package build failed"
_wasm_t1=$SECONDS

(cd "$ROOT/js" && MQX_EXPORT_CALLS="$_wasm_dir/export_calls" MQX_WASM_BUILD="$_wasm_dir/wasm" \
  MQX_CLI="$_wasm_dir/native/tools/mqxreduce" MQX_ARTIFACTS="$_wasm_dir" \
  node --test test/*.test.mjs) || die "the package's tests failed"
_wasm_t2=$SECONDS

# Size budgets, gzip -9 as servers and npm compress: the SIMD module under
# 120 KB, the packed package under 200 KB.
_wasm_gz=$(gzip -9c "$ROOT/js/dist/mqxreduce-simd.wasm" | wc -c)
[ "$_wasm_gz" -lt 120000 ] || die "mqxreduce-simd.wasm is $_wasm_gz bytes gzipped, over 120 KB"
rm -f "$_wasm_dir"/mqxreduce-*.tgz
(cd "$ROOT/js" && npm pack --pack-destination "$_wasm_dir" --loglevel=error >/dev/null) \
  || die "npm pack failed"
_wasm_tgz=$(wc -c <"$_wasm_dir"/mqxreduce-*.tgz)
# What the package must hold, and no install script.
_wasm_files=$(tar tzf "$_wasm_dir"/mqxreduce-*.tgz)
for _wasm_file in package/index.d.ts package/README.md package/dist/mqxreduce.mjs \
  package/dist/mqxreduce.cjs package/dist/worker.mjs package/dist/worker.cjs \
  package/dist/mqxreduce-simd.wasm package/dist/mqxreduce-scalar.wasm; do
  grep -qx "$_wasm_file" <<<"$_wasm_files" || die "the npm package lacks $_wasm_file"
done
node -e 'const s = require(process.argv[1]).scripts || {};
  for (const k of ["preinstall", "install", "postinstall", "prepare"]) if (s[k]) process.exit(1);' \
  "$ROOT/js/package.json" || die "js/package.json has an install script"
[ "$_wasm_tgz" -lt 200000 ] || die "the npm package is $_wasm_tgz bytes, over 200 KB"
log "wasm stage: SIMD module $_wasm_gz bytes gzipped, package $_wasm_tgz bytes; build $((_wasm_t1 - _wasm_t0)) s, tests $((_wasm_t2 - _wasm_t1)) s"
