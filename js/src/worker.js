// The package's Web Worker (and Node worker thread): runs the library off the
// page's thread, posting progress between the resumable calls. Messages in:
// {id, method, args}; out: {id, progress}, {id, result} or {id, error}.
import { encodePNG } from './png.js';
import { createMqxReduce } from './api.js';
import { isNode, nodeImport } from './platform.js';

const METHODS = ['countColors', 'palette', 'remap', 'reduce', 'encodeBMP', 'version'];

let library = null;

// Buffers of a result that can move to the other side without a copy.
function transferables(value) {
  if (value instanceof Uint8Array || value instanceof Uint8ClampedArray) return [value.buffer];
  if (value && typeof value === 'object') {
    return [value.indexes, value.palette].filter((v) => v instanceof Uint8Array).map((v) => v.buffer);
  }
  return [];
}

async function handle(post, message) {
  const { id, method, args = [] } = message;
  try {
    let result;
    if (method === 'init') {
      library = await createMqxReduce(args[0]);
      result = { simd: library.simd, version: library.version() };
    } else if (method === 'encodePNG') {
      result = await encodePNG(args[0]);
    } else if (METHODS.includes(method)) {
      if (library === null) library = await createMqxReduce();
      if (method === 'remap' || method === 'reduce') {
        const options = { ...(args[2] || {}) };
        if (options.progress) options.onProgress = (progress) => post({ id, progress });
        delete options.progress;
        args[2] = options;
      }
      result = library[method](...args);
    } else {
      throw new TypeError(`mqxreduce worker: no method ${String(method)}`);
    }
    post({ id, result }, transferables(result));
  } catch (error) {
    post({ id, error: { name: error?.name ?? 'Error', message: String(error?.message ?? error) } });
  }
}

if (isNode && typeof self === 'undefined') {
  const { parentPort } = await nodeImport('node:worker_threads');
  if (parentPort) {
    parentPort.on('message', (message) =>
      handle((reply, transfer) => parentPort.postMessage(reply, transfer), message));
  }
} else {
  self.addEventListener('message', (event) =>
    handle((reply, transfer) => self.postMessage(reply, transfer), event.data));
}
