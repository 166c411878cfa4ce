// mqxreduce: exact color reduction of RGBA images in WebAssembly.
//   await init();
//   const out = reduce(imageData, 64, { dither: 'fs' });
//   const png = await encodePNG(out);
import { MqxReduce, createMqxReduce } from './api.js';

let shared = null;
let loading = null;

// Loads the library once (later calls share it); see instantiate() for the
// options. Resolves to the instance, whose methods the functions below call.
export async function init(options) {
  if (shared !== null && options === undefined) return shared;
  if (loading === null || options !== undefined) {
    loading = createMqxReduce(options).then((instance) => (shared = instance));
  }
  return loading;
}

function instance() {
  if (shared === null) throw new Error('mqxreduce: call (and await) init() first');
  return shared;
}

export function countColors(image) {
  return instance().countColors(image);
}

export function palette(image, colors, options) {
  return instance().palette(image, colors, options);
}

export function remap(image, entries, options) {
  return instance().remap(image, entries, options);
}

export function reduce(image, colors, options) {
  return instance().reduce(image, colors, options);
}

export function encodeBMP(indexed, bitsPerPixel) {
  return instance().encodeBMP(indexed, bitsPerPixel);
}

// The library's exports themselves (mqxCountRGB ... VRAMSaveFileBMPW, malloc,
// free) and its memory, for callers who manage buffers inside the module.
export function raw() {
  return instance().raw;
}

export { MqxReduce, createMqxReduce };
export { OutOfMemoryError, PIXEL_BUDGET, psnr, toImageData, toPaletteBytes, toRGBA } from './api.js';
export { encodePNG, pngDepth } from './png.js';
export { simdSupported } from './module.js';
export { namedPalette, namedPalettes } from './palettes.js';
export { ReduceWorker } from './worker-client.js';
