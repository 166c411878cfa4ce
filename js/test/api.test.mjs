// The package's API: results, the host's bytes, bad inputs, memory limits,
// the worker, and PNG and BMP files read back by an independent decoder.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import * as mqx from '../dist/mqxreduce.mjs';
import { decodeWithPillow, rgbaPicture, rgbaPng } from './support/images.mjs';

await mqx.init();
const scalar = await mqx.createMqxReduce({ simd: false });

const photo = rgbaPicture(203, 117, { seed: 3 });
const holes = rgbaPicture(96, 80, { seed: 4, transparent: true });

describe('reduce, remap and palette', () => {
  test('a reduction holds at most the colors asked, every index inside its palette', () => {
    // Binary alpha (a threshold, or the library mode's 128): transparent
    // pixels and only they take an entry of alpha 0. (Soft alpha matches in
    // premultiplied color: the host's pixels are the test of that.)
    for (const [how, options] of [['soft', {}], ['binary', { alphaThreshold: 128 }],
      ['binary', { mode: 'library' }]]) {
      for (const [image, colors] of [[photo, 256], [photo, 7], [holes, 16], [holes, 2]]) {
        for (const dither of ['fs', 'ordered', 'none']) {
          const out = mqx.reduce(image, colors, { ...options, dither });
          const k = out.palette.length / 4;
          assert.ok(k <= colors && k >= 1, `${k} entries for ${colors} colors`);
          assert.equal(out.indexes.length, image.width * image.height);
          assert.ok(out.indexes.every((i) => i < k));
          for (let i = 0; i < out.indexes.length; ++i) {
            const alpha = image.data[4 * i + 3];
            const entryAlpha = out.palette[4 * out.indexes[i] + 3];
            if (how === 'binary') assert.equal(entryAlpha === 0, alpha < 128);
          }
        }
      }
    }
  });

  test('an image of few colors keeps them exactly', () => {
    const data = new Uint8ClampedArray([9, 8, 7, 255, 1, 2, 3, 255, 9, 8, 7, 255, 0, 0, 0, 10]);
    const image = { data, width: 2, height: 2 };
    // The palette stage puts entries of partial alpha first; the library
    // mode lists opaque colors in order of first occurrence and appends
    // the transparent entry.
    for (const [options, palette, indexes] of [
      [{}, [0, 0, 0, 10, 9, 8, 7, 255, 1, 2, 3, 255], [1, 2, 1, 0]],
      [{ mode: 'library' }, [9, 8, 7, 255, 1, 2, 3, 255, 0, 0, 0, 0], [0, 1, 0, 2]],
    ]) {
      const out = mqx.reduce(image, 4, options);
      assert.deepEqual([...out.palette], palette);
      assert.deepEqual([...out.indexes], indexes);
      assert.deepEqual([...mqx.palette(image, 4, options)], options.mode ? palette.slice(0, 8) : palette);
    }
    assert.equal(mqx.psnr(image, mqx.reduce(image, 4, { mode: 'library' })), Infinity);
    assert.equal(mqx.countColors(image), 3);
  });

  test('remap takes palettes in every documented form, and its transparent entries', () => {
    const image = { data: new Uint8ClampedArray([250, 0, 0, 255, 0, 0, 240, 255, 5, 5, 5, 0]), width: 3, height: 1 };
    for (const palette of [['#ff0000', [0, 0, 255], '#00000000'], [0xff0000, 0x0000ff, [0, 0, 0, 0]],
      new Uint8Array([255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0])]) {
      const out = mqx.remap(image, palette, { dither: 'none' });
      assert.deepEqual([...out.indexes], [0, 1, 2]);
    }
    // No transparent entry given: one is appended.
    const out = mqx.remap(image, ['#ff0000', '#0000ff'], { dither: 'fs' });
    assert.deepEqual([...out.palette.subarray(8)], [0, 0, 0, 0]);
    assert.deepEqual([...out.indexes], [0, 1, 2]);
  });

  test('the SIMD128 and the scalar module give the same reduction', () => {
    for (const mode of ['refine', 'library']) {
      for (const dither of ['fs', 'ordered', 'none']) {
        assert.deepEqual(mqx.reduce(holes, 32, { dither, mode }), scalar.reduce(holes, 32, { dither, mode }));
      }
    }
  });
});

describe('the same pixels as the command-line host', { skip: !process.env.MQX_CLI && 'MQX_CLI is not set' }, () => {
  const dir = mkdtempSync(join(tmpdir(), 'mqx-cli-'));
  const cases = [[photo, 'photo'], [holes, 'holes'], [rgbaPicture(2100, 2100, { seed: 5 }), 'large']];
  for (const [image, name] of cases) {
    for (const [colors, dither, mode] of [[256, 'fs', 'refine'], [16, 'ordered', 'refine'],
      [64, 'none', 'refine'], [256, 'fs', 'library'], [16, 'ordered', 'library'], [64, 'none', 'library']]) {
      test(`${name}, ${colors} colors, dither ${dither}, palette ${mode}`, () => {
        const input = join(dir, `${name}.png`);
        const output = join(dir, `${name}-${colors}-${dither}-${mode}.png`);
        writeFileSync(input, rgbaPng(image));
        execFileSync(process.env.MQX_CLI, [input, '-o', output, '--colors', String(colors),
          '--dither', dither, '--palette-mode', mode]);
        const theirs = decodeWithPillow(readFileSync(output));
        const ours = mqx.reduce(image, colors, { dither, mode });
        assert.ok(Buffer.from(mqx.toRGBA(ours)).equals(Buffer.from(theirs.rgba)));
      });
    }
  }
  // A given palette (an indexed PNG, its alpha-0 entry for the transparent
  // pixels), with a repeated color and with and without that entry.
  const odd = rgbaPicture(203, 117, { seed: 8, transparent: true });
  const base = [...mqx.reduce(photo, 20, { mode: 'library' }).palette];
  for (const [name, entries] of [
    ['with a transparent entry', [...base.slice(0, 40), 0, 0, 0, 0, ...base.slice(0, 4), ...base.slice(40)]],
    ['without one', [...base.slice(0, 4), ...base]],
  ]) {
    const palette = new Uint8Array(entries);
    for (const dither of ['fs', 'ordered', 'none']) {
      test(`a given palette ${name}, dither ${dither}`, async () => {
        const input = join(dir, 'odd.png');
        const file = join(dir, `palette-${name.length}.png`);
        const output = join(dir, `odd-${name.length}-${dither}.png`);
        writeFileSync(input, rgbaPng(odd));
        const k = palette.length / 4;
        writeFileSync(file, await mqx.encodePNG({ width: k, height: 1, palette, indexes: Uint8Array.from({ length: k }, (_, i) => i) }));
        execFileSync(process.env.MQX_CLI, [input, '-o', output, '--palette', file, '--dither', dither]);
        const theirs = decodeWithPillow(readFileSync(output));
        const ours = mqx.remap(odd, palette, { dither });
        assert.ok(Buffer.from(mqx.toRGBA(ours)).equals(Buffer.from(theirs.rgba)));
      });
    }
  }
  for (const { name } of mqx.namedPalettes()) {
    test(`the named palette ${name}, every dither`, () => {
      const input = join(dir, 'named.png');
      writeFileSync(input, rgbaPng(odd));
      for (const dither of ['fs', 'ordered', 'none']) {
        const output = join(dir, `named-${name}-${dither}.png`);
        execFileSync(process.env.MQX_CLI, [input, '-o', output, '--palette', name, '--dither', dither]);
        const theirs = decodeWithPillow(readFileSync(output));
        assert.ok(Buffer.from(mqx.toRGBA(mqx.remap(odd, name, { dither }))).equals(Buffer.from(theirs.rgba)), dither);
      }
    });
  }
  test('clean up', () => rmSync(dir, { recursive: true, force: true }));
});

describe('bad inputs raise JavaScript errors and leave the module working', () => {
  const good = { data: new Uint8ClampedArray(16), width: 2, height: 2 };
  const transferred = new Uint8ClampedArray(16);
  structuredClone(transferred.buffer, { transfer: [transferred.buffer] });
  const cases = [
    ['no image', () => mqx.reduce(null, 4), TypeError],
    ['data too short', () => mqx.reduce({ data: new Uint8ClampedArray(15), width: 2, height: 2 }, 4), RangeError],
    ['width 0', () => mqx.countColors({ data: new Uint8ClampedArray(0), width: 0, height: 2 }), RangeError],
    ['width 1.5', () => mqx.palette({ data: new Uint8ClampedArray(12), width: 1.5, height: 2 }), RangeError],
    ['pixels as a plain array', () => mqx.reduce({ data: [0, 0, 0, 0], width: 1, height: 1 }, 4), TypeError],
    ['a detached buffer', () => mqx.reduce({ data: transferred, width: 2, height: 2 }, 4), TypeError],
    ['more than 2^31 pixels', () => mqx.reduce({ data: new Uint8ClampedArray(4), width: 65536, height: 32768 }, 4), RangeError],
    ['0 colors', () => mqx.reduce(good, 0), RangeError],
    ['257 colors', () => mqx.palette(good, 257), RangeError],
    ['an unknown dither', () => mqx.reduce(good, 4, { dither: 'atkinson' }), RangeError],
    ['an empty palette', () => mqx.remap(good, []), RangeError],
    ['a palette of 257', () => mqx.remap(good, new Array(257).fill('#000000')), RangeError],
    ['not a color', () => mqx.remap(good, ['#12345']), TypeError],
    ['no such named palette', () => mqx.remap(good, 'amiga'), RangeError],
    ['ImageData where there is none', () => mqx.toImageData(mqx.reduce(good, 2)), TypeError],
    ['no opaque entry', () => mqx.remap(photo, ['#00000000']), RangeError],
    ['1 color and transparent pixels', () => mqx.reduce(holes, 1), RangeError],
    ['an index past the palette', () => mqx.toRGBA({ width: 1, height: 1, indexes: Uint8Array.of(3), palette: new Uint8Array(4) }), RangeError],
  ];
  for (const [name, call, type] of cases) {
    test(name, () => {
      assert.throws(call, type);
      assert.equal(mqx.reduce(photo, 8).palette.length, 32);
    });
  }
});

test('a memory cap turns an allocation failure into OutOfMemoryError, and the module goes on', async () => {
  const capped = await mqx.createMqxReduce({ maximumMemory: 96 << 20 });
  // The census of 9 million pixels needs more than the cap, small images less.
  const large = rgbaPicture(3000, 3000, { seed: 6 });
  for (const dither of ['fs', 'ordered', 'none']) {
    assert.throws(() => capped.reduce(large, 16, { dither }), { name: 'OutOfMemoryError' });
  }
  // Small images fit: the heap was released on every failure.
  for (const dither of ['fs', 'ordered', 'none']) {
    assert.ok(capped.reduce(rgbaPicture(40, 30), 16, { dither }).palette.length >= 4);
  }
  await assert.rejects(mqx.createMqxReduce({ maximumMemory: 1 << 20 }), RangeError);
});

test('the worker reports each resumable call and gives what the page thread gives', async () => {
  const worker = await mqx.ReduceWorker.create();
  try {
    const image = rgbaPicture(2049, 2100, { seed: 7 });
    const seen = [];
    const out = await worker.reduce(image, 64, { dither: 'fs', onProgress: (p) => seen.push(p) });
    const total = 2049 * 2100;
    assert.deepEqual(seen.filter((p) => p.stage === 'remap').map((p) => p.done), [0, 2048 * 2049, total]);
    assert.deepEqual(out, mqx.reduce(image, 64, { dither: 'fs' }));
    await assert.rejects(worker.reduce(image, 0), RangeError);
    const png = await worker.encodePNG(out);
    assert.equal(decodeWithPillow(png).width, 2049);
  } finally {
    await worker.terminate();
  }
});

describe('files', () => {
  test('PNG at each bit depth decodes to the indexed image, transparency included', async () => {
    for (const colors of [2, 4, 16, 200]) {
      const out = mqx.reduce(holes, colors, { dither: 'ordered' });
      const png = await mqx.encodePNG(out);
      const back = decodeWithPillow(png);
      assert.equal(png[24], mqx.pngDepth(out.palette.length / 4));
      const expected = mqx.toRGBA(out);
      // Pillow gives transparent pixels their palette color with alpha 0.
      assert.ok(Buffer.from(back.rgba).equals(Buffer.from(expected)), `${colors} colors`);
    }
  });

  test('BMP of 1, 4 and 8 bits decodes to the colors; VRAMSaveFileBMPW refuses without a file system', () => {
    for (const colors of [2, 16, 256]) {
      const out = mqx.reduce(photo, colors);
      const back = decodeWithPillow(mqx.encodeBMP(out));
      const expected = mqx.toRGBA(out);
      assert.ok(Buffer.from(back.rgba).equals(Buffer.from(expected)));
    }
    assert.throws(() => mqx.encodeBMP(mqx.reduce(photo, 16), 1), RangeError);
    const raw = mqx.raw();
    const p = raw.malloc(64);
    assert.equal(raw.VRAMSaveFileBMPW(p, p, 1, 1, p, 1), 0);
    raw.free(p);
  });
});

test('the CommonJS entry loads the same library', async () => {
  const cjs = createRequire(import.meta.url)('../dist/mqxreduce.cjs');
  await cjs.init();
  assert.deepEqual(cjs.reduce(photo, 12), mqx.reduce(photo, 12));
});
