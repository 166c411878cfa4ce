// The npm package against image-q, gifenc and rgbquant on one photograph,
// in one Node process, interleaved: each round runs every entry once, and the
// median of the rounds is reported with the PSNR of the entry's result.
// The rows are markdown; --readme puts them between the bench/js/run
// markers of a page.
//   node bench/js/peers.mjs PHOTO.rgba WIDTH HEIGHT [--rounds N] [--json FILE]
//        [--readme docs/wasm.md]
import { readFileSync, writeFileSync } from 'node:fs';
import { performance } from 'node:perf_hooks';

import gifenc from 'gifenc';
import * as iq from 'image-q';
import RgbQuant from 'rgbquant';

import * as mqx from '../../js/dist/mqxreduce.mjs';

const { applyPalette: gifApply, quantize: gifQuantize } = gifenc;

const [photoPath, widthText, heightText, ...rest] = process.argv.slice(2);
const flag = (name, fallback) => {
  const i = rest.indexOf(name);
  return i < 0 ? fallback : rest[i + 1];
};
const rounds = Number(flag('--rounds', 5));
const width = Number(widthText);
const height = Number(heightText);
const data = new Uint8ClampedArray(readFileSync(photoPath));
if (data.length !== 4 * width * height) throw new Error('the photo is not WIDTH x HEIGHT RGBA');
const photo = { data, width, height };

await mqx.init();
const indexedOf = (palette, indexes) => ({ width, height, palette, indexes });
const rgbaPalette = (tuples) => Uint8Array.from(tuples.flatMap(([r, g, b]) => [r, g, b, 255]));
const tuples = (rgba) => Array.from({ length: rgba.length / 4 }, (_, i) => [rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]]);

// PSNR of RGBA output against the photo (all pixels are opaque).
function psnrRgba(out) {
  let sum = 0;
  for (let i = 0; i < data.length; i += 4) {
    for (let c = 0; c < 3; ++c) {
      const d = data[i + c] - out[i + c];
      sum += d * d;
    }
  }
  return 10 * Math.log10((255 * 255 * 3 * width * height) / sum);
}
// A palette's quality: the photo remapped onto it by the exact nearest search.
const paletteQuality = (rgba) => mqx.psnr(photo, mqx.remap(photo, rgba, { dither: 'none' }));

const fixed = mqx.palette(photo, 256);  // the 256 colors that FS and nearest map onto
const fixedTuples = tuples(fixed);
const iqPalette = new iq.utils.Palette();
for (const [r, g, b] of fixedTuples) iqPalette.add(iq.utils.Point.createByRGBA(r, g, b, 255));
const container = () => iq.utils.PointContainer.fromUint8Array(new Uint8Array(data), width, height);

function iqReduce(paletteQuantization) {
  const pc = container();
  const palette = iq.buildPaletteSync([pc], { colorDistanceFormula: 'euclidean', paletteQuantization, colors: 256 });
  return iq.applyPaletteSync(pc, palette, { colorDistanceFormula: 'euclidean', imageQuantization: 'floyd-steinberg' });
}

function rgbQuant(dithKern) {
  const q = new RgbQuant({ colors: 256, dithKern });
  q.sample(new Uint8Array(data), width);
  const palette = q.palette(true);
  return { palette, indexes: q.reduce(new Uint8Array(data), 2, dithKern) };
}

// Each task: entries of [name, run, psnr of run's result].
const tasks = [
  ['FS onto 256 colors', [
    ['mqxreduce', () => mqx.remap(photo, fixed, { dither: 'fs' }), (out) => mqx.psnr(photo, out)],
    ['image-q', () => iq.applyPaletteSync(container(), iqPalette, { colorDistanceFormula: 'euclidean', imageQuantization: 'floyd-steinberg' }),
      (out) => psnrRgba(out.toUint8Array())],
  ]],
  ['nearest onto 256 colors', [
    ['mqxreduce', () => mqx.remap(photo, fixed, { dither: 'none' }), (out) => mqx.psnr(photo, out)],
    ['gifenc applyPalette', () => gifApply(data, fixedTuples), (out) => mqx.psnr(photo, indexedOf(fixed, out))],
    ['image-q', () => iq.applyPaletteSync(container(), iqPalette, { colorDistanceFormula: 'euclidean', imageQuantization: 'nearest' }),
      (out) => psnrRgba(out.toUint8Array())],
  ]],
  ['palette of 256 colors', [
    ['mqxreduce refine', () => mqx.palette(photo, 256), paletteQuality],
    ['mqxreduce library', () => mqx.palette(photo, 256, { mode: 'library' }), paletteQuality],
    ['image-q wuquant', () => iq.buildPaletteSync([container()], { colorDistanceFormula: 'euclidean', paletteQuantization: 'wuquant', colors: 256 }),
      (p) => paletteQuality(rgbaPalette(p.getPointContainer().getPointArray().map((x) => [x.r, x.g, x.b])))],
    ['gifenc quantize', () => gifQuantize(data, 256), (p) => paletteQuality(rgbaPalette(p))],
    ['rgbquant', () => { const q = new RgbQuant({ colors: 256 }); q.sample(new Uint8Array(data), width); return q.palette(true); },
      (p) => paletteQuality(rgbaPalette(p))],
  ]],
  ['reduce(256) with FS', [
    ['mqxreduce', () => mqx.reduce(photo, 256, { dither: 'fs' }), (out) => mqx.psnr(photo, out)],
    ['image-q wuquant + FS', () => iqReduce('wuquant'), (out) => psnrRgba(out.toUint8Array())],
    ['image-q rgbquant + FS', () => iqReduce('rgbquant'), (out) => psnrRgba(out.toUint8Array())],
    ['image-q neuquant + FS', () => iqReduce('neuquant'), (out) => psnrRgba(out.toUint8Array())],
    ['rgbquant + FS', () => rgbQuant('FloydSteinberg'), (out) => mqx.psnr(photo, indexedOf(rgbaPalette(out.palette), Uint8Array.from(out.indexes)))],
    ['gifenc (no dither)', () => { const p = gifQuantize(data, 256); return { p, i: gifApply(data, p) }; },
      (out) => mqx.psnr(photo, indexedOf(rgbaPalette(out.p), out.i))],
  ]],
];

const times = new Map();
const quality = new Map();
// Entries slower than SLOW_MS run in the first round only: their minutes
// would not change the comparison.
const SLOW_MS = 5000;
for (let round = 0; round < rounds; ++round) {
  for (const [task, entries] of tasks) {
    for (const [name, run, measure] of entries) {
      const key = `${task}\t${name}`;
      if (round > 0 && times.get(key)[0] > SLOW_MS) continue;
      const t0 = performance.now();
      const out = run();
      const ms = performance.now() - t0;
      if (!times.has(key)) times.set(key, []);
      times.get(key).push(ms);
      if (!quality.has(key)) quality.set(key, measure(out));
    }
  }
  process.stderr.write(`round ${round + 1} of ${rounds}\n`);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const results = tasks.map(([task, entries]) => ({
  task,
  entries: entries.map(([name]) => {
    const key = `${task}\t${name}`;
    return { name, ms: median(times.get(key)), psnr: quality.get(key) };
  }),
}));
const lines = [`Photograph ${width} x ${height}, ${rounds} rounds (entries over ${SLOW_MS / 1000} s: one), Node ${process.versions.node}, `
  + `module ${mqx.simdSupported() ? 'SIMD128' : 'scalar'}; median time, PSNR of the result.`, '',
  '| task | tool | ms | PSNR dB | time / mqxreduce\'s |', '|---|---|---:|---:|---:|'];
for (const { task, entries } of results) {
  const ours = entries[0].ms;
  for (const e of entries) {
    lines.push(`| ${task} | ${e.name} | ${e.ms.toFixed(1)} | ${e.psnr.toFixed(2)} | ${(e.ms / ours).toFixed(2)}x |`);
  }
}
const table = lines.join('\n');
console.log(table);
const json = flag('--json');
if (json) writeFileSync(json, JSON.stringify({ width, height, rounds, results }, null, 1));
const readme = flag('--readme');
if (readme) {
  const text = readFileSync(readme, 'utf8');
  const begin = '<!-- bench/js/run: begin -->';
  const end = '<!-- bench/js/run: end -->';
  const a = text.indexOf(begin);
  const b = text.indexOf(end);
  if (a < 0 || b < a) throw new Error(`${readme} has no ${begin} ... ${end} markers`);
  writeFileSync(readme, `${text.slice(0, a + begin.length)}\n${table}\n${text.slice(b)}`);
}
