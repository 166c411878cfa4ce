// Test pictures as RGBA bytes, RGBA PNG files of them for the command-line
// host, and Debian's Pillow as an independent PNG and BMP decoder.
import { execFileSync } from 'node:child_process';
import { deflateSync } from 'node:zlib';

export function rgbaPicture(width, height, { seed = 1, transparent = false } = {}) {
  let s = seed >>> 0 || 1;
  const data = new Uint8ClampedArray(4 * width * height);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      s ^= s << 13; s >>>= 0; s ^= s >>> 17; s ^= s << 5; s >>>= 0;
      const i = 4 * (y * width + x);
      data[i] = (x * 255) / Math.max(1, width - 1) + (s & 15);
      data[i + 1] = (y * 255) / Math.max(1, height - 1) + ((s >>> 4) & 15);
      data[i + 2] = 128 + 100 * Math.sin((x + 2 * y) / 9) + ((s >>> 8) & 7);
      data[i + 3] = transparent && ((x >> 3) + (y >> 3)) % 5 === 0 ? (s >>> 12) & 127 : 255;
    }
  }
  return { data, width, height };
}

function crcTable() {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
}
const CRC = crcTable();

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  Buffer.from(data).copy(out, 8);
  let c = 0xffffffff;
  for (const b of out.subarray(4, 8 + data.length)) c = CRC[(c ^ b) & 255] ^ (c >>> 8);
  out.writeUInt32BE((c ^ 0xffffffff) >>> 0, 8 + data.length);
  return out;
}

// A truecolor PNG with alpha of the image (no filtering).
export function rgbaPng({ data, width, height }) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const rows = Buffer.alloc((4 * width + 1) * height);
  for (let y = 0; y < height; ++y) {
    Buffer.from(data.buffer, data.byteOffset + 4 * width * y, 4 * width).copy(rows, y * (4 * width + 1) + 1);
  }
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

// {width, height, mode, rgba} of a PNG or BMP file, decoded by Pillow.
export function decodeWithPillow(bytes) {
  const script = `
import io, sys
from PIL import Image
im = Image.open(io.BytesIO(sys.stdin.buffer.read()))
im.load()
sys.stdout.write("%d %d %s\\n" % (im.size[0], im.size[1], im.mode))
sys.stdout.flush()
sys.stdout.buffer.write(im.convert("RGBA").tobytes())
`;
  const out = execFileSync('/usr/bin/python3', ['-c', script], { input: bytes, maxBuffer: 1 << 30 });
  const newline = out.indexOf(10);
  const [width, height, mode] = out.subarray(0, newline).toString().split(' ');
  return { width: Number(width), height: Number(height), mode, rgba: new Uint8Array(out.subarray(newline + 1)) };
}
