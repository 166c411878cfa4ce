// What differs between the ES module and the CommonJS build of the package:
// where the package's files are, and how Node's own modules are loaded. The
// CommonJS build replaces this file (scripts/build.mjs).

export const isNode =
  typeof process === 'object' && process !== null && typeof process.versions?.node === 'string' &&
  typeof window === 'undefined';

export function packageUrl() {
  return import.meta.url;
}

export function nodeImport(name) {
  return import(/* webpackIgnore: true */ /* @vite-ignore */ name);
}

// The worker script beside this file, and how a browser starts it.
export const WORKER_FILE = 'worker.mjs';
export const WORKER_TYPE = 'module';
