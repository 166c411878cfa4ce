// The WebAssembly builds under test, each with a small calling interface:
// the package's two modules (dist/) and the NODERAWFS Node module of the
// CMake tree (MQX_WASM_BUILD, default ../build/wasm).
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { createMqxReduce } from '../../dist/mqxreduce.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const wasmBuild = resolve(process.env.MQX_WASM_BUILD ?? join(here, '..', '..', '..', 'build', 'wasm'));

function utf16z(text) {
  const units = new Uint16Array(text.length + 1);
  for (let i = 0; i < text.length; ++i) units[i] = text.charCodeAt(i);
  return new Uint8Array(units.buffer);
}

// A package build (simd true or false): no file system, so VRAMSaveFileBMPW
// must refuse every path, and the file it would write is mqxEncodeBMP's.
export async function packageBuild(simd) {
  const library = await createMqxReduce({ simd });
  const raw = library.raw;
  const heap = () => new Uint8Array(library.memory.buffer);
  const api = {
    name: simd ? 'simd128' : 'scalar',
    library,
    malloc: (n) => raw.malloc(n),
    free: (p) => raw.free(p),
    heap,
    call: (name, values) => raw[name](...values),
    save(args, values) {
      const name = utf16z('/tmp/mqx-no-such-file-system.bmp');
      const p = raw.malloc(name.length);
      heap().set(name, p);
      const [, src, width, height, table, bits] = values;
      const refused = raw.VRAMSaveFileBMPW(p, src, width, height, table, bits);
      raw.free(p);
      if (refused !== 0) throw new Error('VRAMSaveFileBMPW wrote a file without a file system');
      if (args[0].kind !== 4) return { result: 0, file: null };
      const size = raw.mqxEncodeBMP(src, width, height, table, bits, 0, 0);
      if (size === 0) return { result: 0, file: null };
      const out = raw.malloc(size);
      const written = raw.mqxEncodeBMP(src, width, height, table, bits, out, size);
      const file = heap().slice(out, out + size);
      raw.free(out);
      return written === size ? { result: 1, file } : { result: 0, file: null };
    },
  };
  return api;
}

// The NODERAWFS module: real files, through Emscripten's glue (given the
// .wasm bytes, which its own loader would fetch() by a file path).
export async function nodeBuild() {
  const script = join(wasmBuild, 'wasm', 'mqxreduce-node.js');
  if (!existsSync(script)) throw new Error(`${script} is missing: build the wasm preset first`);
  const factory = createRequire(import.meta.url)(script);
  const module = await factory({ wasmBinary: readFileSync(script.replace(/\.js$/, '.wasm')) });
  const dir = mkdtempSync(join(tmpdir(), 'mqx-node-fs-'));
  let serial = 0;
  return {
    name: 'node (NODERAWFS)',
    module,
    malloc: (n) => module._malloc(n),
    free: (p) => module._free(p),
    heap: () => module.HEAPU8,
    call: (name, values) => module[`_${name}`](...values),
    save(args, values) {
      const file = join(dir, `save-${serial++}.bmp`);
      let p = 0;
      if (args[0].kind === 4) {
        const name = utf16z(file);
        p = module._malloc(name.length);
        module.HEAPU8.set(name, p);
      }
      const result = module._VRAMSaveFileBMPW(p, ...values.slice(1));
      if (p) module._free(p);
      const bytes = existsSync(file) ? new Uint8Array(readFileSync(file)) : null;
      rmSync(file, { force: true });
      return { result, file: bytes };
    },
    close: () => rmSync(dir, { recursive: true, force: true }),
  };
}
