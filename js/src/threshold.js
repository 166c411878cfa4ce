// The palette of the library's threshold clustering alone: the smallest
// squared threshold d whose mqxReduceColor palette has at most budget colors.

// The largest squared distance of two RGB colors, 3 * 255^2.
const MAX_SQUARED_DISTANCE = 195075;

// Bisection over d = 0..195075 with one whole clustering pass per probe, on
// fresh copies of the list (the export changes the weights even when it
// refuses). At d = 0 the more than budget colors stay apart and at the
// largest d everything is one cluster, so neither end is probed unless the
// answer is the largest d. listed and weights hold the n census entries.
export function thresholdPalette(raw, heap, listed, weights, n, budget) {
  const work = heap.alloc(4 * n, 'mqxReduceColor');
  const workWeights = heap.alloc(4 * n, 'mqxReduceColor');
  const probe = (d) => {
    heap.u32(work, n).set(heap.u32(listed, n));
    heap.i32(workWeights, n).set(heap.i32(weights, n));
    const k = raw.mqxReduceColor(work, workWeights, budget, Math.sqrt(d), n);
    return k >= 1 && k <= budget ? k : budget + 1;
  };
  let lo = 0;
  let hi = MAX_SQUARED_DISTANCE;
  let best = null;
  while (hi - lo > 1) {
    const mid = lo + ((hi - lo) >> 1);
    const k = probe(mid);
    if (k > budget) {
      lo = mid;
    } else {
      hi = mid;
      best = Array.from(heap.u32(work, k));
    }
  }
  if (best === null) {
    const k = probe(hi);
    if (k > budget) throw new Error('mqxreduce: mqxReduceColor fails at every threshold');
    best = Array.from(heap.u32(work, k));
  }
  return best;
}
