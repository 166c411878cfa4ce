// The page: an image from a file, a drop or the test picture, reduced in the
// package's worker with the chosen colors, dither and palette; the original
// and the result side by side, the palette's swatches, and the PNG to save.
import { ReduceWorker, namedPalettes, toImageData } from '../js/dist/mqxreduce.mjs';

const $ = (id) => document.getElementById(id);
const state = { worker: null, image: null, name: 'image', url: null };

function status(text) {
  $('status').textContent = text;
}

function show(canvas, image) {
  canvas.width = image.width;
  canvas.height = image.height;
  const pixels = image instanceof ImageData ? image : new ImageData(image.data, image.width, image.height);
  canvas.getContext('2d').putImageData(pixels, 0, 0);
}

// RGBA bytes as the file holds them: no color-space conversion, no
// premultiplied alpha before the canvas.
async function decode(blob) {
  const bitmap = await createImageBitmap(blob, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext('2d', { colorSpace: 'srgb' });
  context.drawImage(bitmap, 0, 0);
  const pixels = context.getImageData(0, 0, bitmap.width, bitmap.height);
  return { data: pixels.data, width: pixels.width, height: pixels.height };
}

// The test picture: ramps, rings and a soft shadow, 480 x 320.
function samplePicture() {
  const width = 480;
  const height = 320;
  const data = new Uint8ClampedArray(4 * width * height);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const i = 4 * (y * width + x);
      const d = Math.hypot(x - 300, y - 150);
      data[i] = (255 * x) / width;
      data[i + 1] = (255 * y) / height;
      data[i + 2] = 128 + 127 * Math.cos(d / 12);
      data[i + 3] = 255;
    }
  }
  return { data, width, height };
}

function setImage(image, name) {
  state.image = image;
  state.name = name;
  show($('original'), image);
  $('run').disabled = state.worker === null;
  status(`${name}: ${image.width} x ${image.height}`);
}

function swatches(palette) {
  const list = $('swatches');
  list.replaceChildren();
  for (let i = 0; i < palette.length; i += 4) {
    const item = document.createElement('li');
    const [r, g, b, a] = palette.subarray(i, i + 4);
    const hex = `#${[r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('')}`;
    if (a === 0) {
      item.className = 'clear';
      item.title = 'transparent';
    } else {
      item.style.background = hex;
      item.title = hex;
    }
    list.append(item);
  }
}

async function run(event) {
  event.preventDefault();
  if (!state.image || !state.worker) return;
  const colors = Math.max(2, Math.min(256, Math.round(Number($('colors').value) || 16)));
  const dither = $('dither').value;
  const named = namedPalettes().find((p) => p.name === $('palette').value);
  const progress = $('progress');
  progress.hidden = false;
  progress.value = 0;
  $('run').disabled = true;
  const onProgress = ({ stage, done, total }) => {
    progress.value = stage === 'palette' ? 0.1 * (done / total) : 0.1 + 0.9 * (done / total);
  };
  const started = performance.now();
  try {
    // The worker takes a copy: the original stays on the page.
    const image = { ...state.image, data: state.image.data.slice() };
    const out = named
      ? await state.worker.remap(image, named.name, { dither, onProgress })
      : await state.worker.reduce(image, colors, { dither, onProgress });
    const ms = performance.now() - started;
    show($('result'), toImageData(out));
    swatches(out.palette);
    const png = await state.worker.encodePNG(out);
    if (state.url) URL.revokeObjectURL(state.url);
    state.url = URL.createObjectURL(new Blob([png], { type: 'image/png' }));
    const link = $('download');
    link.href = state.url;
    link.download = `${state.name.replace(/\.[^.]*$/, '')}-${out.palette.length / 4}.png`;
    link.hidden = false;
    const what = named ? named.title : `${out.palette.length / 4} colors`;
    $('result-caption').textContent = `result: ${what}, ${dither}, ${png.length} bytes`;
    status(`Reduced in ${ms.toFixed(0)} ms`);
    document.body.dataset.state = 'done';
  } catch (error) {
    status(`Failed: ${error.message}`);
    document.body.dataset.state = 'failed';
  } finally {
    progress.hidden = true;
    $('run').disabled = false;
  }
}

async function pick(file) {
  try {
    setImage(await decode(file), file.name);
  } catch (error) {
    status(`Cannot read ${file.name}: ${error.message}`);
  }
}

async function start() {
  $('controls').addEventListener('submit', run);
  $('file').addEventListener('change', () => $('file').files[0] && pick($('file').files[0]));
  $('sample').addEventListener('click', () => setImage(samplePicture(), 'test picture'));
  const drop = $('drop');
  drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    if (e.dataTransfer.files[0]) pick(e.dataTransfer.files[0]);
  });
  // The host's named palettes, as --palette NAME has them.
  for (const p of namedPalettes()) $('palette').append(new Option(`${p.title} (${p.colors})`, p.name));
  try {
    state.worker = await ReduceWorker.create();
    const version = await state.worker.version();
    status(`Library ${version} ready. Pick an image.`);
    $('run').disabled = state.image === null;
    document.body.dataset.state = 'ready';
  } catch (error) {
    status(`The library did not load: ${error.message}`);
  }
}

start();
