// The host's own palette for an image of more colors than the palette holds:
// a variance split of the color census, refined by weighted k-means whose
// nearest-color assignment is the library's own (VRAMCopyPalMode).
//
// Everything is integer arithmetic in a fixed order, so the palette is the
// same on every run and platform, and a port (the Python bindings) can
// reproduce it byte for byte. The steps, for a census of n distinct colors
// c[0..n-1] (in mqxSamplingRGB's order of first occurrence) with weights
// w[i] >= 1, and a budget of k colors, 1 <= k < n:
//
// Notation. A color's channels are r, g, b (bits 16-23, 8-15, 0-7). For a set
// of entries, W = sum of w[i] and S_a = sum of w[i] * c[i].a for each channel
// a, all in 64-bit integers. Its rounded mean is m_a = (2 * S_a + W) / (2 * W)
// (integer division; everything is non-negative), and its spread along a is
// V_a = sum of w[i] * (c[i].a - m_a)^2; its error is E = V_r + V_g + V_b.
// d2(x, y) is the squared RGB distance of two colors.
//
// 1. Seeds (SplitSeeds). Keep a list of boxes, each a range of an order
//    array that starts as 0, 1, ..., n-1; the list starts with one box
//    holding every entry. While the list holds fewer than k boxes:
//    a. take the box of the largest E; on equal E the earliest in the list.
//       (E = 0 means a single color; it cannot be the largest while the list
//       is shorter than k < n.)
//    b. take the channel a of the largest V_a; on equal V_a the first of r,
//       g, b.
//    c. split the box's range stably (keeping the order of its entries):
//       the entries with c[i].a * W < S_a first, the others after. The
//       first part keeps the box's place in the list, the second is
//       appended at its end.
//    The seed palette p[0..k-1] is the rounded mean of each box, in list
//    order.
// 2. Refinement (RefineByKMeans), at most R = min(24, max(4, 2^24 / n))
//    rounds (integer division; R = 24 up to 699,050 colors) of:
//    a. Assign: a[i] = the index that VRAMCopyPalMode gives c[i] for the
//       palette p (the census colors packed as one row of 24-bit pixels),
//       that is FindNearestColor's answer, its tie-break included.
//       e[i] = w[i] * d2(c[i], p[a[i]]).
//    b. Update: for each j, the set of i with a[i] = j; q[j] = its rounded
//       mean when W > 0.
//    c. Keep or move: going through j = 0, 1, ..., k-1, entry j is kept when
//       its set is not empty and q[j] differs from every kept q before it;
//       every other j needs a new color. Sort the census by e[i] descending,
//       ties by i ascending, and walk that order once: each j needing a
//       color, in increasing j, takes the next c[i] that is neither a kept
//       q nor taken already. So q ends with k distinct colors.
//    d. If q = p entry by entry, stop; otherwise p = q and go on.
//    The palette is p after the last round, in index order.
#ifndef MQX_TOOLS_PALETTE_REFINE_H
#define MQX_TOOLS_PALETTE_REFINE_H

#include <cstdint>
#include <vector>

namespace mqxtool {

// Rounds of step 2 at most: photographs settle within about 20, and rounded
// means can also cycle between two palettes, which must end somewhere.
constexpr int32_t kMaxIterations = 24;
// Census entries searched over all rounds, at most, unless that leaves
// fewer than kMinIterations rounds: it bounds the time on images of
// millions of colors (noise, renders), where later rounds gain little.
constexpr int64_t kRoundBudget = int64_t{1} << 24;
constexpr int32_t kMinIterations = 4;

// The rounds of step 2 for a census of n colors:
// min(kMaxIterations, max(kMinIterations, kRoundBudget / n)).
int32_t MaxRounds(int32_t n);

struct RefineReport {
  int32_t rounds = 0;  // rounds of step 2 done
  int32_t moved = 0;   // entries that took a new color in step 2c
  int64_t error = 0;   // sum of e[i] in the last round (for its palette p)
  bool converged = false;
};

// Step 1: k seed colors (0x00RRGGBB) from the census. Requires 1 <= k < n.
std::vector<uint32_t> SplitSeeds(const uint32_t* colors, const int32_t* weights, int32_t n,
                                 int32_t k);

// Step 2 on palette (k entries, replaced by the result). Returns false when
// the library fails (out of memory); palette is then unchanged.
bool RefineByKMeans(const uint32_t* colors, const int32_t* weights, int32_t n,
                    std::vector<uint32_t>* palette, RefineReport* report);

// Steps 1 and 2: the refined palette of k colors, or false on a failure of
// the library (palette then empty). Requires 1 <= k < n.
bool RefinedPalette(const uint32_t* colors, const int32_t* weights, int32_t n, int32_t k,
                    std::vector<uint32_t>* palette, RefineReport* report);

}  // namespace mqxtool

#endif
