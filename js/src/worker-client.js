// Driving the package's worker from a page or from Node: each method returns
// a promise, and options.onProgress of remap and reduce hears every
// resumable call the worker makes.
import { isNode, nodeImport, packageUrl } from './platform.js';

export class ReduceWorker {
  #worker;
  #node;
  #pending = new Map();
  #next = 1;

  // worker: a Worker (or Node worker thread) running the package's worker script.
  constructor(worker) {
    this.#worker = worker;
    this.#node = typeof worker.on === 'function' && typeof worker.addEventListener !== 'function';
    const receive = (message) => this.#receive(message);
    if (this.#node) {
      worker.on('message', receive);
      worker.on('error', (error) => this.#failAll(error));
    } else {
      worker.addEventListener('message', (event) => receive(event.data));
      worker.addEventListener('error', (event) => this.#failAll(new Error(event.message)));
    }
  }

  // Starts the package's worker and loads the library in it (options as for
  // init: simd, wasm, maximumMemory; wasm as bytes or a URL string).
  static async create(options) {
    const url = new URL(WORKER_FILE, packageUrl());
    let worker;
    if (isNode && typeof Worker === 'undefined') {
      const threads = await nodeImport('node:worker_threads');
      worker = new threads.Worker(url);
    } else {
      worker = new Worker(url, { type: WORKER_TYPE });
    }
    const client = new ReduceWorker(worker);
    await client.init(options);
    return client;
  }

  init(options) { return this.#call('init', [options]); }
  version() { return this.#call('version', []); }
  countColors(image) { return this.#call('countColors', [image]); }
  palette(image, colors, options) { return this.#call('palette', [image, colors, options]); }
  remap(image, entries, options) { return this.#withProgress('remap', image, entries, options); }
  reduce(image, colors, options) { return this.#withProgress('reduce', image, colors, options); }
  encodePNG(indexed) { return this.#call('encodePNG', [indexed]); }
  encodeBMP(indexed, bitsPerPixel) { return this.#call('encodeBMP', [indexed, bitsPerPixel]); }

  terminate() {
    this.#failAll(new Error('mqxreduce: the worker was terminated'));
    return this.#worker.terminate();
  }

  #withProgress(method, image, second, options = {}) {
    const { onProgress, ...rest } = options;
    return this.#call(method, [image, second, { ...rest, progress: Boolean(onProgress) }], onProgress);
  }

  #call(method, args, onProgress) {
    const id = this.#next++;
    return new Promise((resolve, reject) => {
      this.#pending.set(id, { resolve, reject, onProgress });
      this.#worker.postMessage({ id, method, args });
    });
  }

  #receive({ id, progress, result, error }) {
    const call = this.#pending.get(id);
    if (call === undefined) return;
    if (progress !== undefined) {
      call.onProgress?.(progress);
      return;
    }
    this.#pending.delete(id);
    if (error !== undefined) {
      const Type = { TypeError, RangeError }[error.name] ?? Error;
      const failure = new Type(error.message);
      if (error.name === 'OutOfMemoryError') failure.name = error.name;
      call.reject(failure);
    } else {
      call.resolve(result);
    }
  }

  #failAll(error) {
    for (const call of this.#pending.values()) call.reject(error);
    this.#pending.clear();
  }
}
