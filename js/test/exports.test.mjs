// Every export on a table of inputs gives, in each WebAssembly build, the
// same result and the same bytes as the native library built in the same
// run (MQX_EXPORT_CALLS: the path of tests/wasm/export_calls, linked to it).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { before, test } from 'node:test';

import { buildCalls, runCall } from './support/calls.mjs';
import { nativeHashes, sha256 } from './support/native.mjs';
import { nodeBuild, packageBuild } from './support/builds.mjs';

const driver = process.env.MQX_EXPORT_CALLS;
const calls = buildCalls();
let native = null;

const skip = !driver && 'MQX_EXPORT_CALLS (the native export_calls program) is not set';

before(() => {
  if (!skip) native = nativeHashes(driver, calls);
});

test('the table calls every export, and the native library answers each call', { skip }, () => {
  const names = new Set(calls.map((c) => c.name));
  const exported = readFileSync(new URL('../../cmake/exports.txt', import.meta.url), 'utf8')
    .split('\n').filter(Boolean);
  assert.deepEqual([...names].sort(), [...exported].sort());
  assert.equal(native.length, calls.length);
});

function compare(api) {
  const differ = [];
  calls.forEach((c, i) => {
    if (sha256(runCall(api, c, api.save)) !== native[i]) differ.push(c.label);
  });
  assert.deepEqual(differ, [], `${api.name}: calls whose bytes differ from the native library's`);
}

for (const simd of [true, false]) {
  test(`the ${simd ? 'SIMD128' : 'scalar'} module gives the native bytes for every call`, { skip }, async () => {
    compare(await packageBuild(simd));
  });
}

test('the NODERAWFS module gives the native bytes, saved files included', { skip }, async () => {
  const api = await nodeBuild();
  try {
    compare(api);
  } finally {
    api.close();
  }
});
