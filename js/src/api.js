// The package's API over one instance of the library: RGBA images in,
// indexed images out, through the library's exports in the order the
// command-line host drives them (census, palette, remap, indexes), so that
// both give the same palette and the same pixels for the same options.
import { instantiate } from './module.js';
import { namedPalette } from './palettes.js';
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

// A palette as RGBA bytes, 4 per entry: from RGBA bytes, a list of
// '#rrggbb' / '#rrggbbaa' strings, [r, g, b] / [r, g, b, a] arrays or
// 0xRRGGBB numbers (opaque), or the name of one of the host's palettes.
export function toPaletteBytes(palette) {
  if (typeof palette === 'string') return namedPalette(palette);
  if (palette instanceof Uint8Array || palette instanceof Uint8ClampedArray) {
    if (isDetached(palette)) throw new TypeError('mqxreduce: the palette is detached');
    if (palette.length % 4 !== 0) throw new RangeError('mqxreduce: RGBA palette bytes come in fours');
    const bytes = new Uint8Array(palette);
    checkPaletteLength(bytes.length / 4);
    return bytes;
  }
  if (!Array.isArray(palette)) {
    throw new TypeError('mqxreduce: a palette is RGBA bytes, a list of colors or a palette name');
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

  free(p) {
    this.blocks.splice(this.blocks.indexOf(p), 1);
    this.exports.free(p);
  }

  release() {
    for (const p of this.blocks) this.exports.free(p);
    this.blocks.length = 0;
  }
}

// RGBA bytes to 0xAARRGGBB pixels at p. With a threshold t, alpha below t
// becomes 0 (the one entry of transparent pixels in an indexed file) and the
// rest 255; without one (t < 0) alpha stays as it is. Returns the number of
// pixels of alpha 0 written. The module converts (mqxPixelsFromBytes) where
// it has the rule; the thresholds 0 and 256 are done here.
const BYTES_RGBA = 3;
function writePixels(heap, p, data, count, t = 128) {
  const raw = heap.exports;
  if (t < 0 || (t >= 1 && t <= 255)) {
    const src = heap.alloc(4 * count, 'mqxPixelsFromBytes');
    heap.u8(src, 4 * count).set(data);
    const transparent = raw.mqxPixelsFromBytes(src, count, 1, 4 * count, BYTES_RGBA, -1, t < 0 ? 0 : t, p);
    heap.free(src);
    if (transparent < 0) throw new Error('mqxreduce: mqxPixelsFromBytes refused the pixels');
    return transparent;
  }
  const out = heap.u32(p, count);
  let transparent = 0;
  for (let i = 0, j = 0; i < count; ++i, j += 4) {
    const rgb = (data[j] << 16) | (data[j + 1] << 8) | data[j + 2];
    const alpha = data[j + 3] < t ? 0 : 255;
    out[i] = (rgb | (alpha << 24)) >>> 0;
    transparent += alpha === 0;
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
const PALETTE_DITHER = 2;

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
  // part of this palette, reduce() appends it). options.dither is the dither
  // it serves, as in reduce(): 'fs' (the default) tunes the refined palette
  // for error diffusion.
  palette(image, colors = 256, options = {}) {
    const { width, height, data } = checkImage(image);
    checkColors(colors);
    const dither = pick(options.dither, DITHERS, 'dither', 'fs');
    const mode = this.#mode(options.mode);
    const threshold = checkThreshold(options.alphaThreshold);
    const heap = new Heap(this.raw, this.memory);
    try {
      const count = width * height;
      const p = heap.alloc(4 * count, 'palette');
      if (mode === 'refine') {
        const transparent = writePixels(heap, p, data, count, threshold);
        return entryBytes(this.#makePalette(heap, p, width, height, colors, threshold, transparent,
          dither));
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
    const progress = options.onProgress ?? (() => {});
    const heap = new Heap(this.raw, this.memory);
    try {
      const count = width * height;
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
      // An entry for transparent pixels, if the image has some and the
      // palette none: known before the remap, or (nearest colors) counted
      // while the pixels are converted.
      const append = transparentIndex < 0 && out.length < 4 * 256;
      const noRoom = () => new RangeError(
        'mqxreduce: the palette has 256 colors and no transparent one, but the image has transparent pixels');
      if (dither === 'none' && remap.length > 0) {
        const words = [];
        for (let i = 0; i < out.length; i += 4) {
          words.push(((out[i + 3] << 24) | (out[i] << 16) | (out[i + 1] << 8) | out[i + 2]) >>> 0);
        }
        if (append) words.push(0);
        const got = this.#nearestIndexes(heap, { rgba: data, threshold: 128 }, width, height, words, progress);
        if (got !== null) {
          if (got.indexes === null) throw noRoom();
          if (append && got.transparent > 0) {
            transparentIndex = out.length / 4;
            out.push(0, 0, 0, 0);
          }
          return { width, height, palette: new Uint8Array(out), indexes: got.indexes, transparentIndex };
        }
      }
      const p = heap.alloc(4 * count, 'remap');
      const transparent = writePixels(heap, p, data, count);
      if (transparent > 0 && transparentIndex < 0) {
        if (!append) throw noRoom();
        transparentIndex = out.length / 4;
        out.push(0, 0, 0, 0);
      }
      if (remap.length === 0 && transparent < count) {
        throw new RangeError('mqxreduce: the palette has no opaque color');
      }
      const indexes = this.#remapToIndexes(heap, p, width, height, dither, remap, lut, transparentIndex, progress);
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
        const entries = this.#makePalette(heap, p, width, height, colors, threshold, transparent,
          dither);
        progress({ stage: 'palette', done: 1, total: 1 });
        const indexes = dither === 'none'
          ? this.#nearestIndexes(heap, { argb: p }, width, height, entries, progress)
          : this.#remapIndexes(heap, p, width, height, entries, dither, progress);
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
  // applied, tuned for error diffusion when dither is 'fs', as the host
  // tunes it); its entries 0xAARRGGBB.
  #makePalette(heap, p, width, height, colors, threshold, transparent, dither) {
    if (transparent > 0 && transparent < width * height && colors < 2) {
      throw new RangeError('mqxreduce: 1 color leaves no palette entry for the transparent pixels');
    }
    const out = heap.alloc(4 * 256, 'mqxMakePalette');
    const flags = (threshold < 0 ? PALETTE_SOFT_ALPHA : 0) | (dither === 'fs' ? PALETTE_DITHER : 0);
    const k = this.raw.mqxMakePalette(p, width, height, colors, flags, out);
    if (k < 1) throw new OutOfMemoryError('mqxMakePalette');
    return Array.from(heap.u32(out, k));
  }

  // Nearest-color indexes onto entries 0xAARRGGBB of the pixels of source:
  // {argb: p}, pixels in the module, or {rgba: data, threshold: t}, the
  // caller's bytes with alpha below t transparent. Where every entry has
  // alpha 0 or 255 and a pixel of alpha 0 has an entry of alpha 0 to go to,
  // mqxRemapIndexes gives each other pixel what VRAMCopyPalMode gives its
  // color among the opaque entries and each pixel of alpha 0 the first
  // entry of alpha 0; VRAMCopyPalMode, which answers from its cell table, is
  // then taken, on bands of 24-bit rows made here (in picture order: the
  // mapping keeps nothing from row to row). Any other palette goes to
  // mqxRemapIndexes itself. For the caller's bytes: {indexes, transparent},
  // the number of transparent pixels beside the indexes, or null (indexes
  // null too when a transparent pixel has no entry) for what needs pixels
  // in the module.
  #nearestIndexes(heap, source, width, height, entries, progress) {
    const total = width * height;
    const opaque = [];
    const lutTable = new Uint8Array(256);
    let clear = -1;
    let binary = true;
    entries.forEach((c, i) => {
      const a = c >>> 24;
      if (a === 255) {
        lutTable[opaque.length] = i;
        opaque.push(c & 0xffffff);
      } else if (a === 0) {
        if (clear < 0) clear = i;
      } else {
        binary = false;
      }
    });
    // The pixels as words 0xAARRGGBB (module) or 0xAABBGGRR (caller's bytes),
    // and whether a word is a transparent pixel.
    const rgba = source.rgba !== undefined;
    const words = rgba
      ? (source.rgba.byteOffset % 4 === 0
        ? new Uint32Array(source.rgba.buffer, source.rgba.byteOffset, total)
        : new Uint32Array(new Uint8Array(source.rgba).buffer))
      : null;
    const limit = rgba ? source.threshold * 0x1000000 : 0x1000000;
    const view = () => words ?? heap.u32(source.argb, total);
    // The caller's bytes are counted as they are converted; pixels in the
    // module are looked at first.
    let transparent = false;
    if (!rgba) {
      const w = view();
      for (let i = 0; i < total && !transparent; ++i) transparent = w[i] < limit;
    }
    if (!binary || opaque.length === 0 || (transparent && clear < 0)) {
      if (rgba) return null;
      return this.#remapIndexes(heap, source.argb, width, height, entries, 'none', progress);
    }
    let counted = 0;
    const raw = this.raw;
    const k = opaque.length;
    const palette = heap.alloc(4 * k, 'VRAMCopyPalMode');
    heap.u32(palette, k).set(opaque);
    const stride24 = (3 * width + 3) & ~3;
    const stride8 = (width + 3) & ~3;
    const band = Math.max(1, Math.min(height, Math.floor(PIXEL_BUDGET / width)));
    const rows24 = heap.alloc(stride24 * band, 'VRAMCopyPalMode');
    const rows8 = heap.alloc(stride8 * band, 'VRAMCopyPalMode');
    const identity = lutTable.every((v, i) => i >= k || v === i);
    const indexes = new Uint8Array(total);
    const whole = width & ~3;
    progress({ stage: 'remap', done: 0, total });
    for (let y0 = 0; y0 < height; y0 += band) {
      const rows = Math.min(band, height - y0);
      const src = view();
      const dst = heap.u32(rows24, (stride24 * rows) >> 2);
      for (let j = 0; j < rows; ++j) {
        let s = (y0 + j) * width;
        let d = (j * stride24) >> 2;
        if (rgba) {
          // Bytes red, green, blue, alpha to blue, green, red: four pixels
          // to three words.
          for (let x = 0; x < whole; x += 4, s += 4, d += 3) {
            const q0 = src[s];
            const q1 = src[s + 1];
            const q2 = src[s + 2];
            const q3 = src[s + 3];
            counted += (q0 < limit) + (q1 < limit) + (q2 < limit) + (q3 < limit);
            dst[d] = ((q0 >>> 16) & 0xff) | (q0 & 0xff00) | ((q0 & 0xff) << 16) | (((q1 >>> 16) & 0xff) << 24);
            dst[d + 1] = ((q1 >>> 8) & 0xff) | ((q1 & 0xff) << 8) | (q2 & 0xff0000) | (((q2 >>> 8) & 0xff) << 24);
            dst[d + 2] = (q2 & 0xff) | ((q3 >>> 8) & 0xff00) | ((q3 & 0xff00) << 8) | ((q3 & 0xff) << 24);
          }
        } else {
          // Bytes blue, green, red, alpha: every fourth byte dropped.
          for (let x = 0; x < whole; x += 4, s += 4, d += 3) {
            const q1 = src[s + 1];
            const q2 = src[s + 2];
            dst[d] = (src[s] & 0xffffff) | (q1 << 24);
            dst[d + 1] = ((q1 >>> 8) & 0xffff) | (q2 << 16);
            dst[d + 2] = ((q2 >>> 16) & 0xff) | (src[s + 3] << 8);
          }
        }
        if (whole < width) {
          const bytes = heap.u8(rows24 + j * stride24, stride24);
          for (let x = whole; x < width; ++x, ++s) {
            const v = src[s];
            counted += rgba && v < limit;
            bytes[3 * x] = rgba ? v >>> 16 : v;
            bytes[3 * x + 1] = v >>> 8;
            bytes[3 * x + 2] = rgba ? v : v >>> 16;
          }
        }
      }
      if (!raw.VRAMCopyPalMode(rows24, rows8, width, rows, palette, k)) {
        throw new OutOfMemoryError('VRAMCopyPalMode');
      }
      if (rgba && counted > 0 && clear < 0) return { indexes: null, transparent: counted };
      transparent ||= counted > 0;
      const got = heap.u8(rows8, stride8 * rows);
      const at = y0 * width;
      if (stride8 === width && identity && !transparent) {
        indexes.set(got, at);
      } else {
        const w = view();
        for (let j = 0; j < rows; ++j) {
          let s = at + j * width;
          const row = j * stride8;
          for (let x = 0; x < width; ++x, ++s) {
            indexes[s] = w[s] < limit ? clear : lutTable[got[row + x]];
          }
        }
      }
      progress({ stage: 'remap', done: (y0 + rows) * width, total });
    }
    return rgba ? { indexes, transparent: counted } : indexes;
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
      const entries = [];
      remap.forEach((c, i) => (entries[lut[i]] = (c | 0xff000000) >>> 0));
      if (transparentIndex >= 0) entries[transparentIndex] = 0;
      for (let i = 0; i < entries.length; ++i) entries[i] ??= 0;
      return this.#nearestIndexes(heap, { argb: p }, width, height, entries, progress);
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
    const values = heap.alloc(k, 'mqxIndexPixels');
    heap.u8(values, k).set(lut);
    const out = heap.alloc(total, 'mqxIndexPixels');
    if (!raw.mqxIndexPixels(p, total, palette, values, k, clear, out)) {
      throw new Error(`mqxreduce: ${name} wrote a color not in the palette, or no memory for the indexes`);
    }
    indexes.set(heap.u8(out, total));
    return indexes;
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

// An ImageData of an indexed image, where the platform has ImageData
// (browsers and their workers).
export function toImageData(indexed) {
  if (typeof ImageData !== 'function') throw new TypeError('mqxreduce: this platform has no ImageData');
  return new ImageData(toRGBA(indexed), indexed.width, indexed.height);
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
