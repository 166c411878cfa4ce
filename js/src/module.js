// Loading a WebAssembly build of the library: which build (SIMD128 or the
// plain one), where its bytes come from, and the memory it is given.

import { isNode, nodeImport, packageUrl } from './platform.js';

// Bytes of the module built with SIMD128 and of the one without it.
export const SIMD_WASM = 'mqxreduce-simd.wasm';
export const SCALAR_WASM = 'mqxreduce-scalar.wasm';

// The modules ask for 16 MiB to start with and may grow to 2 GiB.
const PAGE_BYTES = 65536;
const INITIAL_PAGES = 256;
const MAXIMUM_PAGES = 32768;

// The smallest module that uses a SIMD128 instruction (i8x16.splat): engines
// without SIMD128 refuse to validate it.
const SIMD_PROBE = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 8, 1, 6, 0, 65, 0, 253, 15,
  11,
]);

export function simdSupported() {
  try {
    return WebAssembly.validate(SIMD_PROBE);
  } catch {
    return false;
  }
}

function isBufferSource(value) {
  return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
}

// The compiled module from whatever the caller gave, or from the package's
// own file next to this script.
async function compileFrom(source, file) {
  if (source instanceof WebAssembly.Module) return source;
  if (isBufferSource(source)) return WebAssembly.compile(source);
  if (typeof Response !== 'undefined' && source instanceof Response) {
    return WebAssembly.compile(await source.arrayBuffer());
  }
  const url = source === undefined ? new URL(file, packageUrl()) : new URL(String(source), packageUrl());
  if (url.protocol === 'file:' && isNode) {
    // fetch() takes no file: URLs in Node; read the file instead.
    const { readFile } = await nodeImport('node:fs/promises');
    return WebAssembly.compile(await readFile(url));
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`mqxreduce: cannot load ${url}: HTTP ${response.status}`);
  if (typeof WebAssembly.compileStreaming === 'function' &&
      (response.headers.get('Content-Type') || '').startsWith('application/wasm')) {
    return WebAssembly.compileStreaming(response);
  }
  return WebAssembly.compile(await response.arrayBuffer());
}

// Instantiates a build: options.simd (true, false or undefined for "if the
// engine has it"), options.wasm (bytes, a URL, a Response or a compiled
// module, of the build that options.simd names), options.maximumMemory (a
// cap in bytes below the modules' own 2 GiB, for hosts that must bound it).
export async function instantiate(options = {}) {
  const simd = options.simd === undefined ? simdSupported() : Boolean(options.simd);
  const module = await compileFrom(options.wasm, simd ? SIMD_WASM : SCALAR_WASM);
  let maximumPages = MAXIMUM_PAGES;
  if (options.maximumMemory !== undefined) {
    const bytes = Number(options.maximumMemory);
    if (!Number.isFinite(bytes) || bytes < INITIAL_PAGES * PAGE_BYTES) {
      throw new RangeError(`mqxreduce: maximumMemory must be at least ${INITIAL_PAGES * PAGE_BYTES} bytes`);
    }
    maximumPages = Math.min(MAXIMUM_PAGES, Math.floor(bytes / PAGE_BYTES));
  }
  const memory = new WebAssembly.Memory({ initial: INITIAL_PAGES, maximum: maximumPages });
  const instance = await WebAssembly.instantiate(module, {
    env: { memory, emscripten_notify_memory_growth() {} },
  });
  // Static constructors (the processor probe, which picks the SIMD forms).
  instance.exports._initialize();
  return { exports: instance.exports, memory, simd };
}
