// What differs between the ES module and the CommonJS build of the package:
// where the package's files are, and how Node's own modules are loaded.

const isNode =
  typeof process === 'object' && process !== null && typeof process.versions?.node === 'string' &&
  typeof window === 'undefined';

function packageUrl() {
  return require('node:url').pathToFileURL(__filename).href;
}

async function nodeImport(name) {
  return require(name);
}

// The worker script beside this file (Node's worker threads only).
const WORKER_FILE = 'worker.cjs';
const WORKER_TYPE = 'classic';
