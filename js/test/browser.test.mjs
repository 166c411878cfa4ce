// The page in Debian's headless Chromium (driven by playwright-core, which
// downloads no browser), served from this machine: it reduces a fixture in
// its worker, the PNG it offers decodes to the command-line host's pixels,
// and both modules give the native bytes for the export table inside the
// browser. The screenshot goes to MQX_ARTIFACTS (default the system's
// temporary folder).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { delimiter, extname, join, normalize, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { buildCalls } from './support/calls.mjs';
import { decodeWithPillow, rgbaPicture, rgbaPng } from './support/images.mjs';
import { nativeHashes } from './support/native.mjs';

const root = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const chromiumPath = (process.env.CHROMIUM ?? (process.env.PATH ?? '').split(delimiter)
  .map((dir) => join(dir, 'chromium')).find((path) => existsSync(path)));
let playwright = null;
try {
  playwright = await import('playwright-core');
} catch {
  playwright = null;
}
const skip = (!playwright && 'playwright-core is not installed (npm ci)') ||
  (!chromiumPath && 'no chromium on PATH') || (!process.env.MQX_CLI && 'MQX_CLI is not set') ||
  (!process.env.MQX_EXPORT_CALLS && 'MQX_EXPORT_CALLS is not set');

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript',
  '.css': 'text/css', '.json': 'application/json', '.wasm': 'application/wasm', '.png': 'image/png' };

// A static server of the repository on the loopback interface.
function serve() {
  const server = createServer((request, response) => {
    const path = normalize(join(root, decodeURIComponent(new URL(request.url, 'http://x').pathname)));
    if (!path.startsWith(root) || !existsSync(path)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': TYPES[extname(path)] ?? 'application/octet-stream' });
    response.end(readFileSync(path));
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)));
}

let server = null;
let browser = null;
let page = null;
let base = '';
const problems = [];
const work = mkdtempSync(join(tmpdir(), 'mqx-page-'));
const artifacts = process.env.MQX_ARTIFACTS ?? tmpdir();

before(async () => {
  if (skip) return;
  server = await serve();
  base = `http://127.0.0.1:${server.address().port}`;
  browser = await playwright.chromium.launch({
    executablePath: chromiumPath,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
  // Script errors and console errors (a refused load under the page's
  // content security policy among them) fail the page test.
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('console', (message) => message.type() === 'error' && problems.push(message.text()));
  await page.goto(`${base}/web/index.html`);
  await page.waitForSelector('body[data-state=ready]', { timeout: 30000 }).catch((error) => {
    throw new Error(`${error.message}; page errors: ${problems.join('; ')}`);
  });
});

after(async () => {
  await browser?.close();
  server?.close();
  rmSync(work, { recursive: true, force: true });
});

test('the page reduces a fixture to the pixels the host gives, and shows it', { skip }, async () => {
  const fixture = rgbaPicture(240, 160, { seed: 11 });
  const input = join(work, 'fixture.png');
  writeFileSync(input, rgbaPng(fixture));
  await page.setInputFiles('#file', input);
  await page.waitForFunction(() => document.getElementById('original').width === 240);
  await page.fill('#colors', '24');
  await page.selectOption('#dither', 'fs');
  await page.click('#run');
  await page.waitForSelector('body[data-state=done]', { timeout: 30000 });
  const png = Buffer.from(await page.evaluate(async () => {
    const response = await fetch(document.getElementById('download').href);
    return Array.from(new Uint8Array(await response.arrayBuffer()));
  }));
  await page.screenshot({ path: join(artifacts, 'page.png'), fullPage: true });

  const mode = await page.evaluate(async () => {
    const { createMqxReduce } = await import('/js/dist/mqxreduce.mjs');
    const library = await createMqxReduce();
    return typeof library.raw.mqxMakePalette === 'function' ? 'refine' : 'library';
  });
  const output = join(work, 'host.png');
  execFileSync(process.env.MQX_CLI, [input, '-o', output, '--colors', '24', '--dither', 'fs',
    '--palette-mode', mode]);
  const host = decodeWithPillow(readFileSync(output));
  const ours = decodeWithPillow(png);
  assert.equal(ours.mode, 'P');
  assert.equal(ours.width, 240);
  assert.ok(Buffer.from(ours.rgba).equals(Buffer.from(host.rgba)), 'the page and the host give other pixels');
  assert.deepEqual(problems, []);
  const plte = png.indexOf('PLTE');
  assert.equal(await page.locator('#swatches li').count(), png.readUInt32BE(plte - 4) / 3);
});

test('a named palette gives the host pixels of --palette NAME', { skip }, async () => {
  const input = join(work, 'fixture.png');
  await page.selectOption('#palette', 'pico8');
  await page.selectOption('#dither', 'ordered');
  await page.evaluate(() => delete document.body.dataset.state);
  await page.click('#run');
  await page.waitForSelector('body[data-state=done]', { timeout: 30000 });
  const png = Buffer.from(await page.evaluate(async () => {
    const response = await fetch(document.getElementById('download').href);
    return Array.from(new Uint8Array(await response.arrayBuffer()));
  }));
  const output = join(work, 'host-pico8.png');
  execFileSync(process.env.MQX_CLI, [input, '-o', output, '--palette', 'pico8', '--dither', 'ordered']);
  assert.ok(Buffer.from(decodeWithPillow(png).rgba).equals(Buffer.from(decodeWithPillow(readFileSync(output)).rgba)));
  assert.equal(await page.locator('#swatches li').count(), 16);
  assert.deepEqual(problems, []);
});

test('in Chromium both modules give the native bytes for every export', { skip }, async () => {
  const calls = buildCalls({ large: false });
  const native = nativeHashes(process.env.MQX_EXPORT_CALLS, calls);
  const got = await page.evaluate(async () => {
    const { buildCalls, runCall } = await import('/js/test/support/calls.mjs');
    const { createMqxReduce } = await import('/js/dist/mqxreduce.mjs');
    const hex = async (bytes) => Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes)))
      .map((b) => b.toString(16).padStart(2, '0')).join('');
    const results = {};
    for (const simd of [true, false]) {
      const library = await createMqxReduce({ simd });
      const raw = library.raw;
      const heap = () => new Uint8Array(library.memory.buffer);
      const api = {
        malloc: (n) => raw.malloc(n), free: (p) => raw.free(p), heap,
        call: (name, values) => raw[name](...values),
        save(args, values) {
          const [, src, width, height, table, bits] = values;
          if (raw.VRAMSaveFileBMPW(src, src, width, height, table, bits) !== 0) throw new Error('saved');
          if (args[0].kind !== 4) return { result: 0, file: null };
          const size = raw.mqxEncodeBMP(src, width, height, table, bits, 0, 0);
          if (size === 0) return { result: 0, file: null };
          const out = raw.malloc(size);
          raw.mqxEncodeBMP(src, width, height, table, bits, out, size);
          const file = heap().slice(out, out + size);
          raw.free(out);
          return { result: 1, file };
        },
      };
      const hashes = [];
      for (const call of buildCalls({ large: false })) hashes.push(await hex(runCall(api, call, api.save)));
      results[simd ? 'simd' : 'scalar'] = { simd: library.simd, hashes };
    }
    return results;
  });
  for (const build of ['simd', 'scalar']) {
    assert.equal(got[build].simd, build === 'simd');
    const differ = calls.filter((_, i) => got[build].hashes[i] !== native[i]).map((c) => c.label);
    assert.deepEqual(differ, [], `${build} in Chromium`);
  }
});
