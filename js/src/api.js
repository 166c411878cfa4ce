// The package's API over one instance of the library: RGBA images in,
// indexed images out, through the library's exports in the order the
// command-line host drives them (census, palette, remap, indexes), so that
// both give the same palette and the same pixels for the same options.
import { instantiate } from './module.js';
import { thresholdPalette } from './threshold.js';

// Positions one resumable remapping call passes before it stops at a row end.
export const PIXEL_BUDGET = 4194304;
const MAX_PIXELS = 0x7fffffff;
const DITHERS = ['fs', 'ordered', 'none'];
const MODES = ['refine', 'library'];

export class OutOfMemoryError extends RangeError {
  constructor(what) {
    super(`mqxreduce: ${what} failed: not enough memory`);
    this.name = 'OutOfMemoryError';
  }
}

function isDetached(view) {
  const buffer = view.buffer;
  if (typeof buffer.detached === 'boolean') return buffer.detached;
  return buffer.byteLength === 0 && view.byteLength === 0;
}

// The width, height and RGBA bytes of an ImageData or {data, width, height}.
export function checkImage(image, what = 'image') {
  if (image === null || typeof image !== 'object') {
    throw new TypeError(`mqxreduce: ${what} must be an ImageData or {data, width, height}`);
  }
  const { width, height, data } = image;
  if (!Number.isInteger(width) || !Number.isInteger(height) || width < 1 || height < 1) {
    throw new RangeError(`mqxreduce: ${what} width and height must be integers of at least 1`);
  }
  if (width * height > MAX_PIXELS) {
    throw new RangeError(`mqxreduce: ${what} has more than 2^31 - 1 pixels`);
  }
  if (!(data instanceof Uint8ClampedArray || data instanceof Uint8Array)) {
    throw new TypeError(`mqxreduce: ${what}.data must be a Uint8ClampedArray or Uint8Array of RGBA bytes`);
  }
  if (isDetached(data)) throw new TypeError(`mqxreduce: ${what}.data is detached (transferred away)`);
  if (data.length !== width * height * 4) {
    throw new RangeError(
      `mqxreduce: ${what}.data holds ${data.length} bytes, ${width} x ${height} RGBA needs ${width * height * 4}`);
  }
  return { width, height, data };
}

function checkColors(colors) {
  if (!Number.isInteger(colors) || colors < 1 || colors > 256) {
    throw new RangeError('mqxreduce: colors must be an integer from 1 to 256');
  }
}

function pick(value, allowed, name, fallback) {
  if (value === undefined) return fallback;
  if (!allowed.includes(value)) {
    throw new RangeError(`mqxreduce: ${name} must be one of ${allowed.join(', ')}, not ${String(value)}`);
  }
  return value;
}

// A palette as RGBA bytes, 4 per entry: from RGBA bytes, or from a list of
// '#rrggbb' / '#rrggbbaa' strings, [r, g, b] / [r, g, b, a] arrays or
// 0xRRGGBB numbers (opaque).
export function toPaletteBytes(palette) {
  if (palette instanceof Uint8Array || palette instanceof Uint8ClampedArray) {
    if (isDetached(palette)) throw new TypeError('mqxreduce: the palette is detached');
    if (palette.length % 4 !== 0) throw new RangeError('mqxreduce: RGBA palette bytes come in fours');
    const bytes = new Uint8Array(palette);
    checkPaletteLength(bytes.length / 4);
    return bytes;
  }
  if (!Array.isArray(palette)) {
    throw new TypeError('mqxreduce: a palette is RGBA bytes or a list of colors');
  }
  checkPaletteLength(palette.length);
  const bytes = new Uint8Array(palette.length * 4);
  palette.forEach((entry, i) => bytes.set(parseColor(entry), 4 * i));
  return bytes;
}

function checkPaletteLength(n) {
  if (n < 1 || n > 256) throw new RangeError('mqxreduce: a palette holds 1 to 256 colors');
}

function parseColor(entry) {
  if (typeof entry === 'number' && Number.isInteger(entry) && entry >= 0 && entry <= 0xffffff) {
    return [entry >>> 16, (entry >>> 8) & 255, entry & 255, 255];
  }
  if (typeof entry === 'string') {
    const m = /^#?([0-9a-f]{6})([0-9a-f]{2})?$/i.exec(entry.trim());
    if (m) {
      const v = parseInt(m[1], 16);
      return [v >>> 16, (v >>> 8) & 255, v & 255, m[2] === undefined ? 255 : parseInt(m[2], 16)];
    }
  }
  if (Array.isArray(entry) && (entry.length === 3 || entry.length === 4) &&
      entry.every((c) => Number.isInteger(c) && c >= 0 && c <= 255)) {
    return [entry[0], entry[1], entry[2], entry.length === 4 ? entry[3] : 255];
  }
  throw new TypeError(`mqxreduce: not a color: ${JSON.stringify(entry)}`);
}

// Memory inside the module, released by the caller in a finally block.
class Heap {
  constructor(exports, memory) {
    this.exports = exports;
    this.memory = memory;
    this.blocks = [];
  }

  alloc(bytes, what) {
    const p = this.exports.malloc(Math.max(1, bytes));
    if (p === 0) throw new OutOfMemoryError(what);
    this.blocks.push(p);
    return p;
  }

  // Views are made anew after every call: a call may grow the memory.
  u8(p, n) { return new Uint8Array(this.memory.buffer, p, n); }
  u32(p, n) { return new Uint32Array(this.memory.buffer, p, n); }
  i32(p, n) { return new Int32Array(this.memory.buffer, p, n); }

  release() {
    for (const p of this.blocks) this.exports.free(p);
    this.blocks.length = 0;
  }
}

// RGBA bytes to 0xAARRGGBB pixels at p. With a threshold t, alpha below t
// becomes 0 (the one entry of transparent pixels in an indexed file) and the
// rest 255; without one (t < 0) alpha stays as it is. Returns the number of
// pixels of alpha 0 written.
function writePixels(heap, p, data, count, t = 128) {
  const out = heap.u32(p, count);
  let transparent = 0;
  if (data.byteOffset % 4 === 0) {
    const rgba = new Uint32Array(data.buffer, data.byteOffset, count);
    for (let i = 0; i < count; ++i) {
      const v = rgba[i];  // 0xAABBGGRR read little-endian
      const rgb = ((v & 0xff) << 16) | (v & 0xff00) | ((v >>> 16) & 0xff);
      const a = v >>> 24;
      const alpha = t < 0 ? a : a < t ? 0 : 255;
      out[i] = (rgb | (alpha << 24)) >>> 0;
      transparent += alpha === 0;
    }
  } else {
    for (let i = 0, j = 0; i < count; ++i, j += 4) {
      const rgb = (data[j] << 16) | (data[j + 1] << 8) | data[j + 2];
      const a = data[j + 3];
      const alpha = t < 0 ? a : a < t ? 0 : 255;
      out[i] = (rgb | (alpha << 24)) >>> 0;
      transparent += alpha === 0;
    }
  }
  return transparent;
}

// Palette entries 0xAARRGGBB as RGBA bytes.
function entryBytes(entries) {
  const bytes = new Uint8Array(4 * entries.length);
  entries.forEach((c, i) => bytes.set([(c >>> 16) & 255, (c >>> 8) & 255, c & 255, c >>> 24], 4 * i));
  return bytes;
}

function checkThreshold(t) {
  if (t === undefined) return -1;
  if (!Number.isInteger(t) || t < 0 || t > 256) {
    throw new RangeError('mqxreduce: alphaThreshold must be an integer from 0 to 256');
  }
  return t;
}

const REMAP_MODES = { none: 0, fs: 1, ordered: 2 };  // MQX_REMAP_NEAREST, _DIFFUSION, _ORDERED
const PALETTE_SOFT_ALPHA = 1;

export class MqxReduce {
  constructor({ exports, memory, simd }) {
    this.raw = exports;
    this.memory = memory;
    this.simd = simd;
  }

  version() {
    return this.raw.mqxVersion();
  }

  // Distinct RGB colors of the image, alpha not looked at (mqxCountRGB).
  countColors(image) {
    const { width, height, data } = checkImage(image);
    const count = width * height;
    const heap = new Heap(this.raw, this.memory);
    try {
      const p = heap.alloc(4 * count, 'countColors');
      heap.u8(p, 4 * count).set(data);
      const n = this.raw.mqxCountRGB(p, count);
      if (n < 1) throw new OutOfMemoryError('mqxCountRGB');
      return n;
    } finally {
      heap.release();
    }
  }

  // The palette of at most colors entries for the image, as RGBA bytes, as
  // reduce() makes it: options.mode 'refine' (the default: the library's
  // palette stage, entries keeping partial alpha unless
  // options.alphaThreshold T turns alpha below T transparent and the rest
  // opaque) or 'library' (the threshold clustering of the fourteen exports,
  // alpha below 128 transparent; the entry of the transparent pixels is not
  // part of this palette, reduce() appends it).
  palette(image, colors = 256, options = {}) {
    const { width, height, data } = checkImage(image);
    checkColors(colors);
    const mode = this.#mode(options.mode);
    const threshold = checkThreshold(options.alphaThreshold);
    const heap = new Heap(this.raw, this.memory);
    try {
      const count = width * height;
      const p = heap.alloc(4 * count, 'palette');
      if (mode === 'refine') {
        const transparent = writePixels(heap, p, data, count, threshold);
        return entryBytes(this.#makePalette(heap, p, width, height, colors, threshold, transparent));
      }
      const transparent = writePixels(heap, p, data, count);
      return this.#opaquePalette(heap, p, count, transparent, colors).bytes;
    } finally {
      heap.release();
    }
  }

  // Remaps the image onto palette (RGBA bytes or a list of colors): entries
  // with alpha 0 take the transparent pixels, the others the opaque ones. An
  // image with transparent pixels and a palette without such an entry gets
  // one appended. options.dither: 'fs' (default), 'ordered' or 'none';
  // options.onProgress({stage, done, total}) between resumable calls.
  remap(image, palette, options = {}) {
    const { width, height, data } = checkImage(image);
    const entries = toPaletteBytes(palette);
    const dither = pick(options.dither, DITHERS, 'dither', 'fs');
    const heap = new Heap(this.raw, this.memory);
    try {
      const count = width * height;
      const p = heap.alloc(4 * count, 'remap');
      const transparent = writePixels(heap, p, data, count);
      const remap = [];
      const lut = [];
      const out = [];
      let transparentIndex = -1;
      for (let i = 0; i < entries.length / 4; ++i) {
        const [r, g, b, a] = entries.subarray(4 * i, 4 * i + 4);
        if (a === 0) {
          if (transparentIndex < 0) transparentIndex = i;
          out.push(r, g, b, 0);
        } else {
          remap.push((r << 16) | (g << 8) | b);
          lut.push(i);
          out.push(r, g, b, 255);
        }
      }
      if (transparent > 0 && transparentIndex < 0) {
        if (out.length === 4 * 256) {
          throw new RangeError(
            'mqxreduce: the palette has 256 colors and no transparent one, but the image has transparent pixels');
        }
        transparentIndex = out.length / 4;
        out.push(0, 0, 0, 0);
      }
      if (remap.length === 0 && transparent < count) {
        throw new RangeError('mqxreduce: the palette has no opaque color');
      }
      const indexes = this.#remapToIndexes(heap, p, width, height, dither, remap, lut,
        transparentIndex, options.onProgress);
      return { width, height, palette: new Uint8Array(out), indexes, transparentIndex };
    } finally {
      heap.release();
    }
  }

  // The whole reduction, as the command-line host does it. options.mode
  // 'refine' (the default): the library's palette stage (mqxMakePalette,
  // then mqxRemapIndexes), entries keeping partial alpha unless
  // options.alphaThreshold is given; 'library': the threshold clustering of
  // the fourteen exports, alpha below 128 transparent, one entry of at most
  // colors reserved for it. options.dither and onProgress as for remap.
  reduce(image, colors = 256, options = {}) {
    const { width, height, data } = checkImage(image);
    checkColors(colors);
    const dither = pick(options.dither, DITHERS, 'dither', 'fs');
    const mode = this.#mode(options.mode);
    const threshold = checkThreshold(options.alphaThreshold);
    const progress = options.onProgress ?? (() => {});
    const heap = new Heap(this.raw, this.memory);
    try {
      const count = width * height;
      const p = heap.alloc(4 * count, 'reduce');
      if (mode === 'refine') {
        const transparent = writePixels(heap, p, data, count, threshold);
        progress({ stage: 'palette', done: 0, total: 1 });
        const entries = this.#makePalette(heap, p, width, height, colors, threshold, transparent);
        progress({ stage: 'palette', done: 1, total: 1 });
        const indexes = this.#remapIndexes(heap, p, width, height, entries, dither, progress);
        const transparentIndex = entries.findIndex((c) => c >>> 24 === 0);
        return { width, height, palette: entryBytes(entries), indexes, transparentIndex };
      }
      const transparent = writePixels(heap, p, data, count);
      const reserve = transparent > 0;
      if (reserve && colors < 2 && transparent < count) {
        throw new RangeError('mqxreduce: 1 color leaves no palette entry for the transparent pixels');
      }
      const budget = Math.max(1, colors - (reserve ? 1 : 0));
      progress({ stage: 'palette', done: 0, total: 1 });
      const chosen = this.#opaquePalette(heap, p, count, transparent, budget);
      progress({ stage: 'palette', done: 1, total: 1 });
      const k = chosen.colors.length;
      const out = new Uint8Array(4 * (k + (reserve ? 1 : 0)));
      out.set(chosen.bytes);
      const lut = chosen.colors.map((_, i) => i);
      const transparentIndex = reserve ? k : -1;
      const indexes = this.#remapToIndexes(heap, p, width, height, dither, chosen.colors, lut,
        transparentIndex, progress);
      return { width, height, palette: out, indexes, transparentIndex };
    } finally {
      heap.release();
    }
  }

  // The BMP file of an indexed image (1, 4 or 8 bits per pixel; by default
  // the fewest that hold its palette), through mqxEncodeBMP. A BMP has no
  // transparency: transparent entries keep their color.
  encodeBMP(indexed, bitsPerPixel) {
    const { width, height, indexes, palette } = checkIndexed(indexed);
    const k = palette.length / 4;
    const bits = bitsPerPixel ?? (k <= 2 ? 1 : k <= 16 ? 4 : 8);
    if (![1, 4, 8].includes(bits) || k > 1 << bits) {
      throw new RangeError(`mqxreduce: a palette of ${k} colors does not fit ${bits} bits per pixel`);
    }
    const heap = new Heap(this.raw, this.memory);
    try {
      const stride = (width + 3) & ~3;
      const rows = heap.alloc(stride * height, 'encodeBMP');
      const u8 = heap.u8(rows, stride * height);
      for (let y = 0; y < height; ++y) {  // bottom-up rows
        u8.set(indexes.subarray(y * width, (y + 1) * width), (height - 1 - y) * stride);
      }
      const table = heap.alloc(4 << bits, 'encodeBMP');
      const t = heap.u32(table, 1 << bits);
      t.fill(0);
      for (let i = 0; i < k; ++i) {
        t[i] = (palette[4 * i] << 16) | (palette[4 * i + 1] << 8) | palette[4 * i + 2];
      }
      const size = this.raw.mqxEncodeBMP(rows, width, height, table, bits, 0, 0);
      if (size < 1) throw new RangeError('mqxreduce: the image is too large for a BMP file');
      const file = heap.alloc(size, 'encodeBMP');
      if (this.raw.mqxEncodeBMP(rows, width, height, table, bits, file, size) !== size) {
        throw new Error('mqxreduce: mqxEncodeBMP wrote no file');
      }
      return heap.u8(file, size).slice();
    } finally {
      heap.release();
    }
  }

  #mode(mode) {
    const available = typeof this.raw.mqxMakePalette === 'function' ? MODES : ['library'];
    if (mode === 'refine' && !available.includes(mode)) {
      throw new RangeError("mqxreduce: this build has no refined palette; use mode 'library'");
    }
    return pick(mode, MODES, 'mode', available[0]);
  }

  // ChoosePalette of the host's library mode: the exact colors of the opaque
  // pixels when at most budget of them, else the threshold palette of at most
  // budget colors. Returns the colors (0xRRGGBB) and their RGBA bytes.
  #opaquePalette(heap, p, count, transparent, budget) {
    const raw = this.raw;
    let opaque = p;
    let opaqueCount = count;
    if (transparent > 0) {
      opaqueCount = count - transparent;
      if (opaqueCount === 0) return { colors: [], bytes: new Uint8Array(0) };
      opaque = heap.alloc(4 * opaqueCount, 'palette');
      const src = heap.u32(p, count);
      const dst = heap.u32(opaque, opaqueCount);
      for (let i = 0, j = 0; i < count; ++i) if (src[i] >>> 24) dst[j++] = src[i];
    }
    const small = heap.alloc(4 * 256, 'palette');
    const found = raw.mqxGetPalette(opaque, opaqueCount, small);
    if (found < 1) throw new Error('mqxreduce: mqxGetPalette found no opaque color');
    let colors;
    if (found < 256 && found <= budget) {
      colors = Array.from(heap.u32(small, found));
    } else {
      const listed = heap.alloc(4 * opaqueCount, 'mqxSamplingRGB');
      const weights = heap.alloc(4 * opaqueCount, 'mqxSamplingRGB');
      const n = raw.mqxSamplingRGB(opaque, listed, weights, opaqueCount);
      if (n < 1) throw new OutOfMemoryError('mqxSamplingRGB');
      if (n <= budget) {
        colors = Array.from(heap.u32(listed, n));
      } else {
        colors = thresholdPalette(raw, heap, listed, weights, n, budget);
      }
    }
    return { colors, bytes: entryBytes(colors.map((c) => (c | 0xff000000) >>> 0)) };
  }

  // mqxMakePalette on the pixels at p (soft alpha unless a threshold was
  // applied); its entries 0xAARRGGBB.
  #makePalette(heap, p, width, height, colors, threshold, transparent) {
    if (transparent > 0 && transparent < width * height && colors < 2) {
      throw new RangeError('mqxreduce: 1 color leaves no palette entry for the transparent pixels');
    }
    const out = heap.alloc(4 * 256, 'mqxMakePalette');
    const flags = threshold < 0 ? PALETTE_SOFT_ALPHA : 0;
    const k = this.raw.mqxMakePalette(p, width, height, colors, flags, out);
    if (k < 1) throw new OutOfMemoryError('mqxMakePalette');
    return Array.from(heap.u32(out, k));
  }

  // mqxRemapIndexes in resumable calls: the indexes, top row first.
  #remapIndexes(heap, p, width, height, entries, dither, progress) {
    const total = width * height;
    const k = entries.length;
    const palette = heap.alloc(4 * k, 'mqxRemapIndexes');
    heap.u32(palette, k).set(entries);
    const rows = heap.alloc(total, 'mqxRemapIndexes');
    progress({ stage: 'remap', done: 0, total });
    for (let position = 0; position !== total;) {
      const next = this.raw.mqxRemapIndexes(p, width, height, palette, k, REMAP_MODES[dither], rows,
        position, 0);
      if (next === 0) throw new OutOfMemoryError('mqxRemapIndexes');
      if (next <= position || next > total) throw new Error('mqxreduce: mqxRemapIndexes returned a bad position');
      position = next;
      progress({ stage: 'remap', done: position, total });
    }
    return heap.u8(rows, total).slice();
  }

  // RemapToIndexes of the host: the ARGB pixels at p onto the opaque colors
  // remap, index i written as lut[i], transparent pixels as transparentIndex.
  // Returns the indexes, top row first.
  #remapToIndexes(heap, p, width, height, dither, remap, lut, transparentIndex, onProgress) {
    const raw = this.raw;
    const total = width * height;
    const indexes = new Uint8Array(total);
    const clear = transparentIndex < 0 ? 0 : transparentIndex;
    const k = remap.length;
    if (k === 0) return indexes.fill(clear);
    const palette = heap.alloc(4 * k, 'remap');
    heap.u32(palette, k).set(remap);
    const progress = onProgress ?? (() => {});

    if (dither === 'none') {
      // VRAMCopyPalMode keeps nothing from row to row: bands of rows as
      // large as one resumable call give the indexes of one whole call.
      const stride24 = (3 * width + 3) & ~3;
      const stride8 = (width + 3) & ~3;
      const band = Math.max(1, Math.min(height, Math.floor(PIXEL_BUDGET / width)));
      const rows24 = heap.alloc(stride24 * band, 'remap');
      const rows8 = heap.alloc(stride8 * band, 'remap');
      heap.u8(rows24, stride24 * band).fill(0);
      progress({ stage: 'remap', done: 0, total });
      for (let y0 = 0; y0 < height; y0 += band) {
        const rows = Math.min(band, height - y0);
        const src = heap.u32(p, total);
        const dst = heap.u8(rows24, stride24 * rows);
        for (let j = 0; j < rows; ++j) {  // memory row j: picture row y0 + rows - 1 - j
          let s = (y0 + rows - 1 - j) * width;
          let d = j * stride24;
          for (let x = 0; x < width; ++x, ++s, d += 3) {
            const v = src[s];
            dst[d] = v;
            dst[d + 1] = v >>> 8;
            dst[d + 2] = v >>> 16;
          }
        }
        if (!raw.VRAMCopyPalMode(rows24, rows8, width, rows, palette, k)) {
          throw new OutOfMemoryError('VRAMCopyPalMode');
        }
        const pixels = heap.u32(p, total);
        const got = heap.u8(rows8, stride8 * rows);
        for (let y = y0; y < y0 + rows; ++y) {
          const from = (y0 + rows - 1 - y) * stride8;
          let s = y * width;
          for (let x = 0; x < width; ++x, ++s) {
            indexes[s] = pixels[s] >>> 24 ? lut[got[from + x]] : clear;
          }
        }
        progress({ stage: 'remap', done: (y0 + rows) * width, total });
      }
      return indexes;
    }

    const call = dither === 'ordered' ? raw.mqxBayer4Image : raw.mqxDitherImage;
    const name = dither === 'ordered' ? 'mqxBayer4Image' : 'mqxDitherImage';
    progress({ stage: 'remap', done: 0, total });
    for (let position = 0; position !== total;) {
      const next = call(p, width, height, palette, k, position);
      if (next === 0) throw new OutOfMemoryError(name);
      if (next <= position || next > total) throw new Error(`mqxreduce: ${name} returned a bad position`);
      position = next;
      progress({ stage: 'remap', done: position, total });
    }
    // Every opaque pixel is now 0xFF000000 | remap[i]; where the palette
    // repeats a color, the highest index is taken.
    const byColor = new Map();
    remap.forEach((c, i) => byColor.set(c, lut[i]));
    const slots = new ColorSlots(byColor);
    const pixels = heap.u32(p, total);
    for (let i = 0; i < total; ++i) {
      const v = pixels[i];
      if (v >>> 24) {
        const index = slots.get(v & 0xffffff);
        if (index < 0) throw new Error(`mqxreduce: ${name} wrote a color not in the palette`);
        indexes[i] = index;
      } else {
        indexes[i] = clear;
      }
    }
    return indexes;
  }
}

// An open-addressed table of at most 256 colors: one multiply and, nearly
// always, one probe per pixel.
class ColorSlots {
  constructor(map) {
    this.mask = 1023;
    this.keys = new Int32Array(1024).fill(-1);
    this.values = new Int32Array(1024);
    for (const [color, index] of map) {
      let s = this.#slot(color);
      while (this.keys[s] !== -1) s = (s + 1) & this.mask;
      this.keys[s] = color;
      this.values[s] = index;
    }
  }

  #slot(color) {
    return Math.imul(color, 0x9e3779b1) >>> 22;
  }

  get(color) {
    for (let s = this.#slot(color); ; s = (s + 1) & this.mask) {
      const key = this.keys[s];
      if (key === color) return this.values[s];
      if (key === -1) return -1;
    }
  }
}

export function checkIndexed(indexed) {
  if (indexed === null || typeof indexed !== 'object') {
    throw new TypeError('mqxreduce: an indexed image is {width, height, indexes, palette}');
  }
  const { width, height, indexes, palette } = indexed;
  if (!Number.isInteger(width) || !Number.isInteger(height) || width < 1 || height < 1 ||
      width * height > MAX_PIXELS) {
    throw new RangeError('mqxreduce: bad width or height of an indexed image');
  }
  if (!(indexes instanceof Uint8Array) || indexes.length !== width * height) {
    throw new RangeError('mqxreduce: indexes must be a Uint8Array of width * height bytes');
  }
  if (!(palette instanceof Uint8Array) || palette.length % 4 !== 0 || palette.length < 4 ||
      palette.length > 1024) {
    throw new RangeError('mqxreduce: palette must be RGBA bytes of 1 to 256 entries');
  }
  const k = palette.length / 4;
  for (let i = 0; i < indexes.length; ++i) {
    if (indexes[i] >= k) throw new RangeError(`mqxreduce: index ${indexes[i]} is past the palette`);
  }
  return { width, height, indexes, palette };
}

// RGBA bytes of an indexed image, as ImageData holds them.
export function toRGBA(indexed) {
  const { width, height, indexes, palette } = checkIndexed(indexed);
  const out = new Uint8ClampedArray(4 * width * height);
  const words = new Uint32Array(out.buffer);
  const entries = new Uint32Array(palette.slice().buffer);
  for (let i = 0; i < indexes.length; ++i) words[i] = entries[indexes[i]];
  return out;
}

// PSNR in dB of an indexed image against the image it came from, as the
// command-line host measures it: over the pixels whose alpha is not 0, the
// three color channels premultiplied by alpha (composited over black);
// Infinity when they are equal.
export function psnr(image, indexed) {
  const { width, height, data } = checkImage(image);
  const out = checkIndexed(indexed);
  if (out.width !== width || out.height !== height) throw new RangeError('mqxreduce: sizes differ');
  let sum = 0;
  let measured = 0;
  for (let i = 0, j = 0; i < out.indexes.length; ++i, j += 4) {
    if (data[j + 3] === 0) continue;
    const e = 4 * out.indexes[i];
    const a = data[j + 3] / 255;
    const b = out.palette[e + 3] / 255;
    for (let c = 0; c < 3; ++c) {
      const d = data[j + c] * a - out.palette[e + c] * b;
      sum += d * d;
    }
    ++measured;
  }
  const mse = measured > 0 ? sum / (3 * measured) : 0;
  return mse === 0 ? Infinity : 10 * Math.log10((255 * 255) / mse);
}

export async function createMqxReduce(options = {}) {
  return new MqxReduce(await instantiate(options));
}
