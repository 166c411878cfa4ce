// The native library's answers to a table of calls, from export_calls.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { encodeCalls, splitResults } from './calls.mjs';

export function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

// The SHA-256 of each call's record, from the native program at driver.
export function nativeHashes(driver, calls) {
  const dir = mkdtempSync(join(tmpdir(), 'mqx-calls-'));
  try {
    writeFileSync(join(dir, 'calls.bin'), encodeCalls(calls));
    execFileSync(driver, [join(dir, 'calls.bin'), join(dir, 'results.bin'), dir]);
    return splitResults(readFileSync(join(dir, 'results.bin')), calls).map(sha256);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
