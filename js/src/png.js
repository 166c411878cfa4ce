// Indexed PNG files (PLTE, and tRNS where an entry is not opaque) of an
// indexed image, at the fewest bits per pixel that hold its palette. The
// image data is deflated by Node's zlib or the browser's CompressionStream.
import { checkIndexed } from './api.js';
import { isNode, nodeImport } from './platform.js';

const SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];

let crcTable = null;

function crc32(bytes, crc = 0xffffffff) {
  if (crcTable === null) {
    crcTable = new Uint32Array(256);
    for (let n = 0; n < 256; ++n) {
      let c = n;
      for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      crcTable[n] = c >>> 0;
    }
  }
  for (let i = 0; i < bytes.length; ++i) crc = crcTable[(crc ^ bytes[i]) & 255] ^ (crc >>> 8);
  return crc;
}

function chunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; ++i) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, (crc32(out.subarray(4, 8 + data.length)) ^ 0xffffffff) >>> 0);
  return out;
}

// The filter byte 0 and the packed indexes of every row.
function scanlines(width, height, indexes, bits) {
  const perByte = 8 / bits;
  const rowBytes = Math.ceil(width / perByte);
  const out = new Uint8Array((rowBytes + 1) * height);
  for (let y = 0; y < height; ++y) {
    const row = indexes.subarray(y * width, (y + 1) * width);
    const at = y * (rowBytes + 1) + 1;
    if (bits === 8) {
      out.set(row, at);
      continue;
    }
    for (let x = 0; x < width; ++x) {
      out[at + Math.floor(x / perByte)] |= row[x] << (8 - bits * (1 + (x % perByte)));
    }
  }
  return out;
}

async function zlibDeflate(bytes) {
  if (!isNode && typeof CompressionStream === 'function') {
    const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream('deflate'));
    return new Uint8Array(await new Response(stream).arrayBuffer());
  }
  const zlib = await nodeImport('node:zlib');
  return new Uint8Array(zlib.deflateSync(bytes));
}

// Bits per pixel for a palette of k entries: 1, 2, 4 or 8.
export function pngDepth(k) {
  return k <= 2 ? 1 : k <= 4 ? 2 : k <= 16 ? 4 : 8;
}

// Resolves to the PNG file's bytes. options.deflate(bytes) may supply another
// zlib-format compressor (sync or async).
export async function encodePNG(indexed, options = {}) {
  const { width, height, indexes, palette } = checkIndexed(indexed);
  const k = palette.length / 4;
  const bits = pngDepth(k);
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  header.set([bits, 3, 0, 0, 0], 8);  // depth, indexed color, deflate, filter 0, no interlace
  const plte = new Uint8Array(3 * k);
  let lastTranslucent = -1;
  for (let i = 0; i < k; ++i) {
    plte.set(palette.subarray(4 * i, 4 * i + 3), 3 * i);
    if (palette[4 * i + 3] !== 255) lastTranslucent = i;
  }
  const deflate = options.deflate ?? zlibDeflate;
  const data = await deflate(scanlines(width, height, indexes, bits));
  const parts = [new Uint8Array(SIGNATURE), chunk('IHDR', header), chunk('PLTE', plte)];
  if (lastTranslucent >= 0) {
    parts.push(chunk('tRNS', palette.filter((_, j) => j % 4 === 3).subarray(0, lastTranslucent + 1)));
  }
  parts.push(chunk('IDAT', data), chunk('IEND', new Uint8Array(0)));
  const out = new Uint8Array(parts.reduce((n, part) => n + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}
