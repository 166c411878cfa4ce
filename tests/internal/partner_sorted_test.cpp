// The partner search over the brightness-sorted palette against the plain
// scan: palettes with ties, duplicates, equal magnitudes, one or two entries
// and entries far apart (saturated distances), queried at every entry's
// neighborhood, at the borders of RGB space (mirrored colors clamped) and at
// random colors.
#include "palette/search/partner_sorted.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "forms/level_forms.h"
#include "frame/cpu.h"
#include "palette/search/nearest.h"
#include "palette/search/partner.h"

namespace {

// Each channel must already be in 0..255: a negative value would set the bits of the channels
// above it, so jittered values go through Clamp first. Rgb(20, 200, 40) gives 0x14C828.
uint32_t Rgb(int32_t r, int32_t g, int32_t b) {
  return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

int32_t Clamp(int32_t v) { return std::clamp(v, 0, 255); }

// The random palettes draw from the caller's generator, which Queries goes on using, so an added
// or removed draw here changes every later query too.
std::vector<std::vector<uint32_t>> Palettes(std::mt19937& rng) {
  std::vector<std::vector<uint32_t>> palettes;
  std::vector<uint32_t> random256(256), random16(16), ties(256), copies(40);
  for (uint32_t& e : random256) e = rng() & 0xFFFFFF;
  for (uint32_t& e : random16) e = rng() & 0xFFFFFF;
  static const int32_t kLevels[] = {0, 1, 2, 4, 60, 62, 96, 100, 104, 106, 127, 128, 129, 254, 255};
  for (uint32_t& e : ties) {
    const int32_t r = kLevels[rng() % 15], g = kLevels[rng() % 15], b = kLevels[rng() % 15];
    e = rng() % 4 == 0 ? Rgb(r, r, r) : Rgb(r, g, b);
  }
  // The copying is in place and ascending: entry 0 takes entry 7, entry 5 takes entry 72. Equal
  // colors thus end up at distant indices.
  for (int32_t i = 0; i < 256; i += 5) ties[i] = ties[(i * 13 + 7) % 256];  // duplicates
  for (size_t i = 0; i < copies.size(); ++i)
    copies[i] = i % 3 == 0 ? Rgb(90, 90, 90) : Rgb(20, 200, 40);
  // Equal magnitudes: every permutation of a few channel triples.
  std::vector<uint32_t> equal;
  // Sorting first matters, because next_permutation stops once it wraps round to the ascending
  // order. Repeated channels give fewer entries: 3, 6, 1 and 6 for the four triples, 16 in all.
  for (const auto& t : {std::vector<int32_t>{255, 0, 0}, {200, 100, 50}, {0, 0, 0}, {30, 40, 0}}) {
    std::vector<int32_t> c = t;
    std::sort(c.begin(), c.end());
    do equal.push_back(Rgb(c[0], c[1], c[2]));
    while (std::next_permutation(c.begin(), c.end()));
  }
  palettes = {random256,
              random16,
              ties,
              copies,
              equal,
              {Rgb(10, 20, 30)},
              {Rgb(0, 0, 0), Rgb(255, 255, 255)},
              {Rgb(255, 255, 255), Rgb(0, 0, 0), Rgb(255, 255, 255)},
              {Rgb(96, 60, 60), Rgb(106, 60, 60), Rgb(104, 62, 60)},
              {Rgb(96, 60, 60), Rgb(104, 62, 60), Rgb(106, 60, 60)},
              {Rgb(100, 100, 100), Rgb(98, 100, 100), Rgb(103, 100, 100)}};
  std::vector<uint32_t> grays;
  for (int32_t v = 0; v < 256; v += 3) grays.push_back(Rgb(v, v, v));
  palettes.push_back(grays);
  return palettes;
}

// Returns 12 queries per entry, then 9002 that don't depend on the palette.
std::vector<uint32_t> Queries(const std::vector<uint32_t>& palette, std::mt19937& rng) {
  std::vector<uint32_t> queries;
  for (const uint32_t e : palette) {
    for (int32_t k = 0; k < 12; ++k) {
      // One offset in -4..4 raises red and lowers blue, while green moves by its own -2..2.
      const int32_t d = static_cast<int32_t>(rng() % 9) - 4;
      queries.push_back(
          Rgb(Clamp(static_cast<int32_t>(e >> 16 & 0xFF) + d),
              Clamp(static_cast<int32_t>(e >> 8 & 0xFF) + static_cast<int32_t>(rng() % 5) - 2),
              Clamp(static_cast<int32_t>(e & 0xFF) - d)));
    }
  }
  for (int32_t k = 0; k < 3000; ++k) {
    queries.push_back(rng() & 0xFFFFFF);
    // On the borders, where the mirrored color is clamped.
    queries.push_back(
        Rgb(rng() % 2 * 255, static_cast<int32_t>(rng() % 256), rng() % 3 == 0 ? 0 : 255));
    const int32_t v = static_cast<int32_t>(rng() % 256);
    queries.push_back(Rgb(v, v, v));
  }
  // With the palettes holding (96, 60, 60), this color is nearest to that entry in squared RGB
  // distance (16 against 20 and 36). It mirrors to (104, 60, 60), which is exactly 4 from both
  // other entries, a tie tested with them in either order.
  queries.push_back(Rgb(100, 60, 60));
  queries.push_back(Rgb(101, 100, 100));
  return queries;
}

TEST(SortedPartner, EveryFormOfManyPartnersMatchesThePlainScan) {
  std::mt19937 rng(23);
  for (const std::vector<uint32_t>& palette : Palettes(rng)) {
    const int32_t n = static_cast<int32_t>(palette.size());
    mqx::PalettePlanes planes;
    mqx::LoadPalettePlanesWithMagnitudes(&planes, palette.data(), n);
    for (const auto& form : mqxtest::LevelForms(mqx::MANY_PARTNERS_FORMS, mqx::SIMD_SCALAR)) {
      // Built anew for each form, so that no form searches what another prepared.
      mqx::SortedPartnerPlanes sorted;
      form.form->prepare(&sorted, &planes, n);
      int32_t mismatches = 0;
      // The generator runs on between forms, so each form gets its own set of random queries.
      for (const uint32_t c : Queries(palette, rng)) {
        const int32_t r = static_cast<int32_t>(c >> 16), g = static_cast<int32_t>(c >> 8 & 0xFF),
                      b = static_cast<int32_t>(c & 0xFF);
        // Both searches get this same nearest index, so a mismatch can't come from a different
        // choice of nearest entry.
        const int32_t nearest = mqx::FindNearestColorScalar(planes, r, g, b, n);
        // Red 250 with a nearest entry of 240 mirrors to 260 and is clamped to 255.
        const int32_t mR = Clamp(2 * r - planes.red[nearest]);
        const int32_t mG = Clamp(2 * g - planes.green[nearest]);
        const int32_t mB = Clamp(2 * b - planes.blue[nearest]);
        // Also the colors that mirror onto themselves, which ordered dithering
        // never searches: the forms answer them alike.
        const int32_t want = mqx::FindPartnerColorScalar(planes, mR, mG, mB, r, g, b, n, nearest);
        // Indices are compared, not colors, so among equal entries a form must pick the very one
        // the plain scan picks.
        const int32_t got = form.form->find(sorted, mR, mG, mB, r, g, b, nearest);
        // The count goes on past five, but only the first five mismatches per form and palette are
        // printed.
        if (got != want && ++mismatches <= 5) {
          ADD_FAILURE() << form.name << ", " << n << " entries, color " << std::hex << c << std::dec
                        << ", nearest " << nearest << ": " << got << ", plain scan " << want;
        }
      }
      EXPECT_EQ(mismatches, 0) << form.name << ", " << n << " entries";
    }
  }
}

}  // namespace
