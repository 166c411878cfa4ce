// Weighted k-means over the opaque census, whose assignment is the
// library's own nearest-color search (FindNearestColor, tie-break included).
//
// At most MaxRounds(n) rounds of:
//   a. assign: a[i] = the nearest entry of p to c[i]; e[i] = w[i] * d2.
//   b. update: q[j] = the rounded mean (2 * S + W) / (2 * W) of the colors
//      assigned to j, where any are.
//   c. keep or move: going through j in order, j is kept when its set is not
//      empty and q[j] differs from every kept q before it. Every other j, in
//      increasing order, takes the next census color in the order of e[i]
//      descending (ties by i ascending) that is neither kept nor taken.
//   d. stop when q = p entry by entry; else p = q.
#ifndef MQX_REDUCE_REFINE_KMEANS_H
#define MQX_REDUCE_REFINE_KMEANS_H

#include <cstdint>

#include "frame/team.h"
#include "reduce/refine/palette_sets.h"

namespace mqx {

// Rounds at most: photographs settle within about 20, and rounded means can
// also cycle between two palettes, which must end somewhere.
constexpr int32_t REFINE_MAX_ROUNDS = 24;
// Census entries searched over all rounds, at most, unless that leaves fewer
// than REFINE_MIN_ROUNDS rounds: it bounds the time on images of millions of
// colors, where later rounds gain little.
constexpr int64_t REFINE_ROUND_BUDGET = int64_t{1} << 24;
constexpr int32_t REFINE_MIN_ROUNDS = 4;

// min(REFINE_MAX_ROUNDS, max(REFINE_MIN_ROUNDS, REFINE_ROUND_BUDGET / n)).
int32_t RefineRounds(int32_t n);

// Refines the k entries of palette (0x00RRGGBB, replaced by the result) over
// the census colors[0..n-1] with weights >= 1, n > k. Each round's
// assignment is shared out in chunks of the census among the team's members.
// The rounds fill the span of team's stage in the progress word; at most
// `rounds` of them, RefineRounds(n) when 0. Returns false when the heap
// refuses; palette is then unchanged.
bool RefineByKMeans(const uint32_t* colors, const int32_t* weights, int32_t n, uint32_t* palette,
                    int32_t k, const Team& team = Team{nullptr, 1}, int32_t rounds = 0);

// The order of the keep-or-move walk: indexes 0..n-1 sorted by errors
// descending, ties by index ascending.
void SortByErrorDescending(const int64_t* errors, int32_t* order, int32_t n);

// The move half of keep-or-move: every entry j of q with keep[j] false takes
// the next color of colors[order[...]] (worst first) that is neither in kept
// nor taken by an earlier move. kept is sorted here. The caller guarantees
// more distinct colors than entries, so a color is always left.
void MoveDroppedEntries(const bool* keep, int32_t k, KeptColors& kept, const uint32_t* colors,
                        const int32_t* order, uint32_t* q);

}  // namespace mqx

#endif
