// A table of calls of every export on seeded inputs, in the file format of
// tests/wasm/export_calls.c, and the same calls made on a WebAssembly build,
// so that each call's outcome (result, every written buffer, the saved file)
// can be compared byte for byte with the native library's. Runs in Node and
// in browsers alike.

// xorshift32: the same inputs on every run.
function random(seed) {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13;
    s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5;
    s >>>= 0;
    return s;
  };
}

const int = (value) => ({ kind: 1, value });
const double = (value) => ({ kind: 2, value });
const input = (bytes) => ({ kind: 3, role: 0, bytes });
const output = (length, fill = 0xa5) => ({ kind: 3, role: 1, bytes: new Uint8Array(length).fill(fill) });
const inout = (bytes) => ({ kind: 3, role: 2, bytes });
const path = () => ({ kind: 4 });

function words(values) {
  return new Uint8Array(Uint32Array.from(values).buffer);
}

// Pixels of a picture: smooth ramps with noise, some alpha 0 and some in
// between, so that the census, both dithers and the transparent paths all
// see work.
function picture(width, height, seed, { alpha = true, noise = 24 } = {}) {
  const next = random(seed);
  const out = new Uint32Array(width * height);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const n = next();
      const r = Math.min(255, ((x * 255) / Math.max(1, width - 1) + (n & 255) % noise) | 0);
      const g = Math.min(255, ((y * 255) / Math.max(1, height - 1) + ((n >>> 8) & 255) % noise) | 0);
      const b = (((x + y) * 3 + ((n >>> 16) & 255) % noise) & 255) >>> 0;
      const roll = (n >>> 24) & 255;
      const a = !alpha ? 255 : roll < 16 ? 0 : roll < 24 ? 1 + (roll & 7) * 30 : 255;
      out[y * width + x] = ((a << 24) | (r << 16) | (g << 8) | b) >>> 0;
    }
  }
  return out;
}

function randomPalette(count, seed, top = 0) {
  const next = random(seed);
  return Array.from({ length: count }, () => ((next() & 0xffffff) | (top << 24)) >>> 0);
}

// 24-bit bitmap rows of the picture, padding bytes random.
function rows24(pixels, width, height, seed) {
  const next = random(seed);
  const stride = (3 * width + 3) & ~3;
  const out = new Uint8Array(stride * height);
  for (let i = 0; i < out.length; ++i) out[i] = next() & 255;
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const v = pixels[y * width + x];
      out.set([v & 255, (v >>> 8) & 255, (v >>> 16) & 255], y * stride + 3 * x);
    }
  }
  return out;
}

function indexRows(width, height, limit, seed) {
  const next = random(seed);
  const out = new Uint8Array(((width + 3) & ~3) * height);
  for (let i = 0; i < out.length; ++i) out[i] = next() % limit;
  return out;
}

export function buildCalls({ large = true } = {}) {
  const calls = [];
  const add = (label, name, args) => calls.push({ label, name, args });

  const sizes = [[1, 1], [7, 5], [64, 48], [301, 199]];
  if (large) sizes.push([2049, 2050]);  // two resumable calls: past PIXEL_BUDGET
  const palettes = [
    [0x000000],
    [0x000000, 0xffffff],
    randomPalette(16, 7),
    randomPalette(256, 8),
    [...randomPalette(31, 9), 0x808080, 0x808080],
    randomPalette(5, 10, 0x40),  // top bytes ORed into the alpha of every pixel
  ];

  add('version', 'mqxVersion', []);
  for (const [w, h] of sizes) {
    const pixels = picture(w, h, w * 31 + h);
    const bytes = words(pixels);
    const n = w * h;
    const tag = `${w}x${h}`;
    add(`count ${tag}`, 'mqxCountRGB', [input(bytes), int(n)]);
    add(`sampling ${tag}`, 'mqxSamplingRGB', [input(bytes), output(4 * n), output(4 * n), int(n)]);
    add(`get palette ${tag}`, 'mqxGetPalette', [input(bytes), int(n), output(1024)]);
    const picked = pixels[(n * 2) >>> 2];
    add(`search ${tag}`, 'mqxSearchARGB', [input(bytes), int(w), int(h), int(picked | 0), int(picked | 0)]);
    add(`search range ${tag}`, 'mqxSearchARGB', [input(bytes), int(w), int(h), int(0x10000000), int(0x7fffffff)]);
    const palettesHere = w * h > 1e6 ? [palettes[2], palettes[3]] : palettes;
    for (const [p, palette] of palettesHere.entries()) {
      for (const name of ['mqxDitherImage', 'mqxBayer4Image']) {
        add(`${name} ${tag} palette ${p}`, name,
          [inout(bytes.slice()), int(w), int(h), input(words(palette)), int(palette.length), int(0)]);
      }
    }
    if (n > 1e6) {
      // The second call of a pass, from where the first stops.
      const second = 2048 * 2049;  // the end of the row that holds position PIXEL_BUDGET - 1
      for (const name of ['mqxDitherImage', 'mqxBayer4Image']) {
        add(`${name} ${tag} from ${second}`, name,
          [inout(bytes.slice()), int(w), int(h), input(words(palettes[3])), int(256), int(second)]);
      }
      continue;
    }
    const mid = Math.floor(n / 2);
    add(`dither ${tag} from ${mid}`, 'mqxDitherImage',
      [inout(bytes.slice()), int(w), int(h), input(words(palettes[2])), int(16), int(mid)]);
    add(`bayer ${tag} from ${mid}`, 'mqxBayer4Image',
      [inout(bytes.slice()), int(w), int(h), input(words(palettes[2])), int(16), int(mid)]);
    for (const [dw, dh] of [[w, h], [1, 1], [2 * w + 1, 3], [Math.max(1, w >> 1), 2 * h]]) {
      add(`stretch ${tag} to ${dw}x${dh}`, 'mqxStretch',
        [input(bytes), int(w), int(h), output(4 * dw * dh), int(dw), int(dh)]);
    }
    const rgb = rows24(pixels, w, h, n);
    for (const [p, palette] of palettes.entries()) {
      add(`copy pal mode ${tag} palette ${p}`, 'VRAMCopyPalMode',
        [input(rgb), output(((w + 3) & ~3) * h), int(w), int(h), input(words(palette)), int(palette.length)]);
    }
    add(`count color ${tag}`, 'VRAMCountColor', [input(rgb), int(w), int(h)]);
    add(`vram palette ${tag}`, 'VRAMGetPalette', [input(rgb), int(w), int(h), output(1024)]);
    for (const limit of [2, 16, 256]) {
      const idx = indexRows(w, h, limit, n + limit);
      add(`count palette ${tag} < ${limit}`, 'VRAMCountPalette', [input(idx), int(w), int(h), output(1024)]);
      for (const bits of [1, 4, 8]) {
        const table = words(randomPalette(1 << bits, bits + limit, 0x11));
        add(`save bmp ${tag} ${bits} bit < ${limit}`, 'VRAMSaveFileBMPW',
          [path(), input(idx), int(w), int(h), input(table), int(bits)]);
        const size = 54 + 4 * (1 << bits) + (((w * bits + 31) >> 5) << 2) * h;
        add(`encode bmp ${tag} ${bits} bit < ${limit}`, 'mqxEncodeBMP',
          [input(idx), int(w), int(h), input(table), int(bits), output(size + 3), int(size + 3)]);
      }
    }
  }

  // The palette stage: palettes of every flag, and remaps onto opaque and
  // partly transparent palettes in every mode, in one call and resumed.
  for (const [w, h] of sizes.filter(([w, h]) => w * h < 1e6)) {
    const bytes = words(picture(w, h, w + 7 * h));
    const tag = `${w}x${h}`;
    for (const flags of [0, 1, 2, 3, 4]) {
      for (const colors of [1, 2, 16, 256]) {
        add(`make palette ${tag} ${colors} flags ${flags}`, 'mqxMakePalette',
          [input(bytes), int(w), int(h), int(colors), int(flags), output(1024)]);
      }
    }
    // One member alone, on a zeroed team block: mqxMakePalette's bytes.
    add(`make palette shared ${tag}`, 'mqxMakePaletteShared',
      [input(bytes), int(w), int(h), int(16), int(1), output(1024), output(64, 0), int(0), int(1)]);
    const opaque = randomPalette(24, w, 0xff);
    const soft = [0x00000000, ...randomPalette(6, h, 0x80), ...randomPalette(10, w + h, 0xff)];
    for (const [p, palette] of [opaque, soft].entries()) {
      for (const mode of [0, 1, 2, 3]) {
        add(`remap indexes ${tag} palette ${p} mode ${mode}`, 'mqxRemapIndexes',
          [inout(bytes.slice()), int(w), int(h), input(words(palette)), int(palette.length), int(mode),
            output(w * h), int(0), int(0)]);
      }
      add(`remap indexes ${tag} palette ${p} resumed`, 'mqxRemapIndexes',
        [inout(bytes.slice()), int(w), int(h), input(words(palette)), int(palette.length), int(1),
          output(w * h), int(w * h > 1 ? w : 0), int(3 * w)]);
    }
  }

  // Host pixel formats: byte rows of every layout to pixels, remapped
  // pixels back to index bytes.
  const BYTES = [0, 3, 4, 4, 1, 2, 2, 4, 4, 0];  // bytes per pixel of formats 0..9
  for (const [w, h] of sizes.filter(([w, h]) => w * h < 1e6)) {
    const next = random(w * 13 + h);
    const nearestOpaque = randomPalette(24, w + 3 * h, 0xff);
    const nearestSoft = [0x00000000, ...randomPalette(6, h + 1, 0x80), ...randomPalette(10, w + 2, 0xff)];
    for (let format = 0; format <= 9; ++format) {
      const stride = Math.max(1, BYTES[format]) * w + (w % 3);
      const src = new Uint8Array(stride * h).map(() => next() & 255);
      for (const [key, threshold] of [[-1, 0], [-1, 128], [src[0] | (src[1] << 8), 0], [0x0102, 255], [-2, 0], [-1, 256]]) {
        add(`pixels from bytes ${w}x${h} format ${format} key ${key} threshold ${threshold}`, 'mqxPixelsFromBytes',
          [input(src), int(w), int(h), int(stride), int(format), int(key), int(threshold), output(4 * w * h)]);
      }
      // The same rows straight to nearest indexes, onto an opaque and a
      // partly transparent palette, and refused lengths.
      for (const [p, palette] of [nearestOpaque, nearestSoft, []].entries()) {
        add(`remap bytes nearest ${w}x${h} format ${format} palette ${p}`, 'mqxRemapBytesNearest',
          [input(src), int(w), int(h), int(stride), int(format), input(words(palette.length ? palette : [0])),
            int(palette.length), output(w * h)]);
      }
    }
    const colors = randomPalette(12, w + h, 0x33);
    const pixels = Array.from({ length: w * h }, () => {
      const n = next();
      return ((colors[n % 12] & 0xffffff) | ((n >>> 8) % 3 === 0 ? 0 : 0xff000000)) >>> 0;
    });
    const values = new Uint8Array(12).map((_, i) => 200 - i);
    for (const [count, k, clear] of [[w * h, 12, 7], [w * h, 5, 0], [0, 12, 1], [w * h, 257, 1], [w * h, 12, 256]]) {
      add(`index pixels ${w}x${h} of ${k} colors`, 'mqxIndexPixels',
        [input(words(pixels)), int(count), input(words(colors)), input(values), int(k), int(clear), output(w * h)]);
    }
  }

  // Clustering: a weighted list, thresholds from one that refuses to one
  // that merges everything, and the refusal's stopping seed in weights[0].
  const next = random(99);
  for (const n of [1, 40, 3000]) {
    const colors = Array.from({ length: n }, () => next() & 0xffffff);
    const weights = Array.from({ length: n }, () => 1 + (next() % 500));
    for (const [max, threshold] of [[256, 0], [16, 10], [16, 60.5], [256, 25], [1, 500], [8, 1e9]]) {
      add(`reduce ${n} to ${max} at ${threshold}`, 'mqxReduceColor',
        [inout(words(colors)), inout(new Uint8Array(Int32Array.from(weights).buffer)), int(max),
          double(threshold), int(n)]);
    }
  }

  // Refusals: each must give the failure value and leave every buffer alone.
  const tiny = words(picture(4, 3, 5));
  const pal = words(palettes[2]);
  add('dither start at the end', 'mqxDitherImage', [inout(tiny.slice()), int(4), int(3), input(pal), int(16), int(12)]);
  add('bayer palette 257', 'mqxBayer4Image', [inout(tiny.slice()), int(4), int(3), input(pal), int(257), int(0)]);
  add('dither width 0', 'mqxDitherImage', [inout(tiny.slice()), int(0), int(3), input(pal), int(16), int(0)]);
  add('count 0', 'mqxCountRGB', [input(tiny), int(0)]);
  add('sampling -1', 'mqxSamplingRGB', [input(tiny), output(48), output(48), int(-1)]);
  add('search none', 'mqxSearchARGB', [input(tiny), int(4), int(3), int(-5), int(-6)]);
  add('stretch to 0', 'mqxStretch', [input(tiny), int(4), int(3), output(16), int(0), int(4)]);
  add('copy pal mode palette 0', 'VRAMCopyPalMode', [input(new Uint8Array(24)), output(8), int(2), int(2), input(pal), int(0)]);
  add('save bmp 2 bits', 'VRAMSaveFileBMPW', [path(), input(new Uint8Array(8)), int(2), int(2), input(pal), int(2)]);
  add('save bmp null path', 'VRAMSaveFileBMPW', [int(0), input(new Uint8Array(8)), int(2), int(2), input(pal), int(1)]);
  add('encode bmp size asked', 'mqxEncodeBMP', [input(new Uint8Array(8)), int(2), int(2), input(pal), int(1), output(4), int(0)]);
  add('encode bmp too small', 'mqxEncodeBMP', [input(new Uint8Array(8)), int(2), int(2), input(pal), int(1), output(69), int(69)]);
  add('encode bmp depth 24', 'mqxEncodeBMP', [input(new Uint8Array(8)), int(2), int(2), input(pal), int(24), output(100), int(100)]);
  return calls;
}

// The call file that export_calls reads.
export function encodeCalls(calls) {
  const parts = [];
  const u8 = (v) => parts.push(Uint8Array.of(v));
  const u32 = (v) => parts.push(new Uint8Array(Uint32Array.of(v >>> 0).buffer));
  u32(calls.length);
  for (const { name, args } of calls) {
    u8(name.length);
    parts.push(new TextEncoder().encode(name));
    u8(args.length);
    for (const arg of args) {
      u8(arg.kind);
      if (arg.kind === 1) u32(arg.value);
      else if (arg.kind === 2) parts.push(new Uint8Array(Float64Array.of(arg.value).buffer));
      else if (arg.kind === 3) {
        u8(arg.role);
        u32(arg.bytes.length);
        parts.push(arg.bytes);
      }
    }
  }
  return concat(parts);
}

// Splits export_calls' output into one record per call (the bytes a call
// gave, in the order the format states).
export function splitResults(bytes, calls) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const records = [];
  let at = 0;
  for (const { args } of calls) {
    const start = at;
    at += 4;
    for (const arg of args) {
      if ((arg.kind === 3 && arg.role !== 0) || arg.kind === 4) {
        const n = view.getUint32(at, true);
        at += 4 + (n === 0xffffffff ? 0 : n);
      }
    }
    records.push(bytes.subarray(start, at));
  }
  if (at !== bytes.length) throw new Error(`results: ${bytes.length - at} bytes left over`);
  return records;
}

export function concat(parts) {
  const out = new Uint8Array(parts.reduce((n, part) => n + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

// One call's record, made from a WebAssembly build. api: {call(name, args),
// malloc, free, heap()}; save(args) handles VRAMSaveFileBMPW for builds
// with or without a file system and returns the saved file or null.
export function runCall(api, { name, args }, save) {
  const pointers = [];
  const values = args.map((arg) => {
    if (arg.kind === 1 || arg.kind === 2) return arg.value;
    if (arg.kind === 4) return 0;
    const p = api.malloc(Math.max(1, arg.bytes.length));
    if (p === 0) throw new Error('malloc failed in the module');
    pointers.push(p);
    api.heap().set(arg.bytes, p);
    return p;
  });
  try {
    let result;
    let file = null;
    if (name === 'VRAMSaveFileBMPW') {
      ({ result, file } = save(args, values));
    } else {
      result = api.call(name, values);
    }
    const parts = [new Uint8Array(Int32Array.of(result).buffer)];
    const heap = api.heap();
    args.forEach((arg, k) => {
      if (arg.kind === 3 && arg.role !== 0) {
        parts.push(new Uint8Array(Uint32Array.of(arg.bytes.length).buffer));
        parts.push(heap.slice(values[k], values[k] + arg.bytes.length));
      } else if (arg.kind === 4) {
        parts.push(new Uint8Array(Uint32Array.of(file === null ? 0xffffffff : file.length).buffer));
        if (file !== null) parts.push(file);
      }
    });
    return concat(parts);
  } finally {
    for (const p of pointers) api.free(p);
  }
}
