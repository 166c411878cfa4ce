// Seeds of the refined palette: a variance split of the weighted census.
//
// Boxes are ranges of the census in box order, starting as one box of every
// entry. While there are fewer than k boxes: take the box of the largest
// error (sum of the spreads; the earliest on equal error), split it along the
// channel of the largest spread (the first on equal spread) stably into the
// entries with value * W < S (they keep the box's place) and the others
// (appended as a new box). A box's mean is (2 * S + W) / (2 * W) per channel,
// its spread sum w * (v - mean)^2; all of it exact in 64-bit integers.
#ifndef MQX_REDUCE_REFINE_SPLIT_SEEDS_H
#define MQX_REDUCE_REFINE_SPLIT_SEEDS_H

#include <cstddef>
#include <cstdint>

#include "frame/scratch_array.h"

namespace mqx {

// One census entry with N channel values (each below 2^13) and its weight.
template <int N>
struct SplitEntry {
  int32_t value[N];
  int32_t weight;
};

// The rounded means of the boxes, in box order.
template <int N>
struct SplitMean {
  int64_t value[N];
};

// Sums of w, w * v and w * v^2 per channel, from which every moment of a
// set follows: spread = Q - 2 * m * S + m^2 * W, exactly.
template <int N>
struct SplitSums {
  int64_t weight = 0;
  int64_t sum[N] = {};
  int64_t squares[N] = {};

  void Add(const SplitEntry<N>& e) {
    weight += e.weight;
    for (int a = 0; a < N; ++a) {
      const int64_t v = e.value[a];
      sum[a] += e.weight * v;
      squares[a] += e.weight * v * v;
    }
  }
  SplitSums Minus(const SplitSums& part) const {
    SplitSums rest;
    rest.weight = weight - part.weight;
    for (int a = 0; a < N; ++a) {
      rest.sum[a] = sum[a] - part.sum[a];
      rest.squares[a] = squares[a] - part.squares[a];
    }
    return rest;
  }
  int64_t Mean(int a) const { return (2 * sum[a] + weight) / (2 * weight); }
  int64_t Spread(int a) const {
    const int64_t m = Mean(a);
    return squares[a] - 2 * m * sum[a] + m * m * weight;
  }
  int64_t Error() const {
    int64_t e = 0;
    for (int a = 0; a < N; ++a) e += Spread(a);
    return e;
  }
};

// Splits entries[0..n-1] (reordered in place) into at most k boxes and
// writes their means to means (room for k). Returns the number of boxes
// (k unless fewer distinct values exist), or 0 when the heap refuses.
template <int N>
int32_t SplitSeeds(SplitEntry<N>* entries, int32_t n, int32_t k, SplitMean<N>* means) {
  struct Box {
    int32_t begin, end;
    SplitSums<N> sums;
    int64_t error;
  };
  ScratchArray<SplitEntry<N>> high;
  ScratchArray<Box> boxes;
  if (!high.Obtain(static_cast<std::size_t>(n)) || !boxes.Obtain(static_cast<std::size_t>(k))) {
    return 0;
  }
  Box all{0, n, SplitSums<N>(), 0};
  for (int32_t i = 0; i < n; ++i) all.sums.Add(entries[i]);
  all.error = all.sums.Error();
  boxes[0] = all;
  int32_t count = 1;
  while (count < k) {
    int32_t worst = 0;
    for (int32_t b = 1; b < count; ++b) {
      if (boxes[b].error > boxes[worst].error) worst = b;
    }
    Box& box = boxes[worst];
    if (box.error == 0) break;  // only single values left
    int axis = 0;
    int64_t widest = box.sums.Spread(0);
    for (int a = 1; a < N; ++a) {
      const int64_t spread = box.sums.Spread(a);
      if (spread > widest) {
        widest = spread;
        axis = a;
      }
    }
    // Stable partition: the entries below the exact mean stay in front, in
    // their order; the others go through high, in theirs, to the back.
    const int64_t weight = box.sums.weight, sum = box.sums.sum[axis];
    SplitEntry<N>* low = entries + box.begin;
    SplitEntry<N>* up = high.data();
    SplitSums<N> lowSums;
    for (SplitEntry<N>* e = entries + box.begin; e != entries + box.end; ++e) {
      if (e->value[axis] * weight < sum) {
        lowSums.Add(*e);
        *low++ = *e;
      } else {
        *up++ = *e;
      }
    }
    const int32_t split = static_cast<int32_t>(low - entries);
    for (SplitEntry<N>* e = high.data(); e != up; ++e) *low++ = *e;
    Box upper{split, box.end, box.sums.Minus(lowSums), 0};
    upper.error = upper.sums.Error();
    box.end = split;
    box.sums = lowSums;
    box.error = lowSums.Error();
    boxes[count++] = upper;
  }
  for (int32_t b = 0; b < count; ++b) {
    for (int a = 0; a < N; ++a) means[b].value[a] = boxes[b].sums.Mean(a);
  }
  return count;
}

}  // namespace mqx

#endif
