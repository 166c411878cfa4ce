/* A legacy Windows host: loads mqxReduce.dll with LoadLibraryW, binds the
 * fourteen exports by their plain names and runs them end to end. Every
 * expected value is a constant worked out by hand or by IEEE double arithmetic,
 * so an x87 build of the DLL, a wrong calling convention or a lost byte shows
 * up as a mismatch. Exits 0 when everything matches, 1 otherwise.
 *
 * Usage: legacy_host [path-to-mqxReduce.dll]   (default: the DLL beside it) */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* The exports as a host declares them: plain C, caller cleans up. */
typedef int32_t(__cdecl *VersionFn)(void);
typedef int32_t(__cdecl *CountRgbFn)(const uint32_t *, int32_t);
typedef int32_t(__cdecl *SamplingRgbFn)(const uint32_t *, uint32_t *, int32_t *, int32_t);
typedef int32_t(__cdecl *ReduceColorFn)(uint32_t *, int32_t *, int32_t, double, int32_t);
/* Both remapping exports fit this type. The last argument is the position to start from, and the
   return value is the position where the next call goes on, which is what lets RunPass drive
   either one. */
typedef int32_t(__cdecl *RemapFn)(uint32_t *, int32_t, int32_t, const uint32_t *, int32_t, int32_t);
typedef int32_t(__cdecl *GetPaletteFn)(const uint32_t *, int32_t, uint32_t *);
typedef int32_t(__cdecl *SearchArgbFn)(const uint32_t *, int32_t, int32_t, int32_t, int32_t);
typedef int32_t(__cdecl *StretchFn)(const uint32_t *, int32_t, int32_t, uint32_t *, int32_t,
                                    int32_t);
typedef int32_t(__cdecl *CopyPalModeFn)(const uint8_t *, uint8_t *, int32_t, int32_t,
                                        const uint32_t *, int32_t);
typedef int32_t(__cdecl *CountColorFn)(const uint8_t *, int32_t, int32_t);
typedef int32_t(__cdecl *VramGetPaletteFn)(const uint8_t *, int32_t, int32_t, uint32_t *);
typedef int32_t(__cdecl *CountPaletteFn)(const uint8_t *, int32_t, int32_t, int32_t *);
typedef int32_t(__cdecl *SaveBmpFn)(const wchar_t *, const uint8_t *, int32_t, int32_t,
                                    const uint32_t *, int32_t);

/* Bind fills this in one go, and the tests reach the DLL only through it. The pointers are good
   from a successful Bind until main calls FreeLibrary. */
static struct {
  VersionFn Version;
  CountRgbFn CountRGB;
  SamplingRgbFn SamplingRGB;
  ReduceColorFn ReduceColor;
  RemapFn DitherImage;
  RemapFn Bayer4Image;
  GetPaletteFn GetPalette;
  SearchArgbFn SearchARGB;
  StretchFn Stretch;
  CopyPalModeFn CopyPalMode;
  CountColorFn CountColor;
  VramGetPaletteFn VramGetPalette;
  CountPaletteFn CountPalette;
  SaveBmpFn SaveFileBMPW;
} mqx;

/* A failed check adds one and the run goes on, so a single run can report several mismatches. main
   turns a nonzero count into exit code 1. */
static int failures;

/* The do/while wrapper makes the macro one statement, so it can stand as the body of an unbraced
   for or if. The message arguments are evaluated only when the condition is false. */
#define CHECK(cond, ...)                              \
  do {                                                \
    if (!(cond)) {                                    \
      fprintf(stderr, "%s:%d: ", __FILE__, __LINE__); \
      fprintf(stderr, __VA_ARGS__);                   \
      fputc('\n', stderr);                            \
      ++failures;                                     \
    }                                                 \
  } while (0)

/* Widening both sides to long long compares by value across signedness: an int32_t of -1 does not
   equal a uint32_t of 0xFFFFFFFF here. */
#define CHECK_EQ(got, want, what)                                                                 \
  CHECK((long long)(got) == (long long)(want), "%s: got %lld, want %lld", what, (long long)(got), \
        (long long)(want))

/* Packs 0x00RRGGBB with a zero alpha byte. Nothing is masked, so each argument must lie in 0 to
   255 or it spills into the channel above. */
static uint32_t Rgb(int r, int g, int b) {
  return (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b;
}

/* Exits the process when malloc fails, so callers use the result without a check. The memory is
   not cleared, and the caller frees it. */
static void *Alloc(size_t bytes) {
  void *p = malloc(bytes);
  if (!p) {
    fprintf(stderr, "out of memory (%lu bytes)\n", (unsigned long)bytes);
    exit(1);
  }
  return p;
}

/* ------------------------------------------------------------------------ */
/* Loading */

static int Bind(HMODULE dll) {
  /* The position in this table is what ties a name to its field: names[i] becomes procs[i], and
     the copies below pick procs by number. A new or moved name needs the same change there and in
     both counts of 14. */
  static const char *const names[14] = {
      "mqxVersion",     "mqxCountRGB",    "mqxSamplingRGB",   "mqxReduceColor",  "mqxDitherImage",
      "mqxBayer4Image", "mqxGetPalette",  "mqxSearchARGB",    "mqxStretch",      "VRAMCopyPalMode",
      "VRAMCountColor", "VRAMGetPalette", "VRAMCountPalette", "VRAMSaveFileBMPW"};
  FARPROC procs[14];
  int i, missing = 0;
  for (i = 0; i < 14; ++i) {
    /* The loop goes on after a missing export, so one run lists all the names that cannot be
       found. */
    procs[i] = GetProcAddress(dll, names[i]);
    if (!procs[i]) {
      fprintf(stderr, "GetProcAddress(\"%s\") failed (error %lu)\n", names[i],
              (unsigned long)GetLastError());
      ++missing;
    }
  }
  /* Leaves before the first copy, so mqx is either filled completely or not touched at all. */
  if (missing) return 0;
  /* FARPROC -> typed pointer through memcpy: no cast warnings, same bits. */
  memcpy(&mqx.Version, &procs[0], sizeof procs[0]);
  memcpy(&mqx.CountRGB, &procs[1], sizeof procs[0]);
  memcpy(&mqx.SamplingRGB, &procs[2], sizeof procs[0]);
  memcpy(&mqx.ReduceColor, &procs[3], sizeof procs[0]);
  memcpy(&mqx.DitherImage, &procs[4], sizeof procs[0]);
  memcpy(&mqx.Bayer4Image, &procs[5], sizeof procs[0]);
  memcpy(&mqx.GetPalette, &procs[6], sizeof procs[0]);
  memcpy(&mqx.SearchARGB, &procs[7], sizeof procs[0]);
  memcpy(&mqx.Stretch, &procs[8], sizeof procs[0]);
  memcpy(&mqx.CopyPalMode, &procs[9], sizeof procs[0]);
  memcpy(&mqx.CountColor, &procs[10], sizeof procs[0]);
  memcpy(&mqx.VramGetPalette, &procs[11], sizeof procs[0]);
  memcpy(&mqx.CountPalette, &procs[12], sizeof procs[0]);
  memcpy(&mqx.SaveFileBMPW, &procs[13], sizeof procs[0]);
  return 1;
}

/* ------------------------------------------------------------------------ */
/* Census */

static void TestCensus(void) {
  static const uint32_t alphaOnly[2] = {0x00FF0000u, 0xFFFF0000u};
  static const uint32_t values[4] = {5, 7, 5, 5};
  static const uint32_t transparent[3] = {0x00123456u, 0x00000000u, 0x00FFFFFFu};
  /* The fill values show which slots the call writes: a color slot past the result has to keep
     0xEEEEEEEE, while the count slots past it have to change from -9 to 0. */
  uint32_t colors[4] = {0xEEEEEEEEu, 0xEEEEEEEEu, 0xEEEEEEEEu, 0xEEEEEEEEu};
  int32_t counts[4] = {-9, -9, -9, -9};
  uint32_t palette[256];
  uint32_t image[8 * 3];
  int i;

  CHECK_EQ(mqx.Version(), 107, "mqxVersion");
  CHECK_EQ(mqx.CountRGB(alphaOnly, 2), 1, "mqxCountRGB ignores alpha");
  CHECK_EQ(mqx.CountRGB(alphaOnly, 0), 0, "mqxCountRGB count 0");

  /* For 5, 7, 5, 5 the list is in order of first occurrence, 5 with count 3 and 7 with count 1.
     The count array is cleared over the full input length, so it needs as many elements as there
     are pixels, not as there are colors. */
  CHECK_EQ(mqx.SamplingRGB(values, colors, counts, 4), 2, "mqxSamplingRGB 5,7,5,5");
  CHECK(colors[0] == 5 && colors[1] == 7 && colors[2] == 0xEEEEEEEEu,
        "mqxSamplingRGB colors %u %u %08x", colors[0], colors[1], colors[2]);
  CHECK(counts[0] == 3 && counts[1] == 1 && counts[2] == 0 && counts[3] == 0,
        "mqxSamplingRGB counts %d %d %d %d", counts[0], counts[1], counts[2], counts[3]);

  palette[0] = 0xABCDEF01u;
  CHECK_EQ(mqx.GetPalette(transparent, 3, palette), 0, "mqxGetPalette of transparent pixels");
  CHECK_EQ(palette[0], 0xABCDEF01u, "mqxGetPalette writes nothing");

  /* Each pixel gets its own low bytes, 0 to 23, and alpha 0x7F. The two pixels replaced next, at
     (5, 2) and (6, 2), are the only ones with alpha 0xFF. */
  for (i = 0; i < 8 * 3; ++i) image[i] = 0x7F000000u | (uint32_t)i;
  image[2 * 8 + 5] = 0xFF102030u;
  image[2 * 8 + 6] = 0xFF000000u;
  /* The bounds are compared as signed numbers, and 0xFF000000 up to -1 (0xFFFFFFFF) spans every
     pixel with alpha 0xFF. The result packs the row in the high half and the column in the low
     half: row 2, column 5 gives 0x20005. */
  CHECK_EQ(mqx.SearchARGB(image, 8, 3, (int32_t)0xFF000000u, -1), 2 << 16 | 5,
           "mqxSearchARGB first opaque pixel");
  /* As signed numbers 0 is above -1, so this range is empty and the answer is -1 for "not found". */
  CHECK_EQ(mqx.SearchARGB(image, 8, 3, 0, -1), -1, "mqxSearchARGB reversed range");
  /* Of the 24 pixels, 22 keep their own value, 0x102030 adds one, and 0xFF000000 repeats the color
     0 of the first pixel: 23. Alpha 0x7F counts as a color here; only alpha 0 was skipped above. */
  CHECK_EQ(mqx.GetPalette(image, 8 * 3, palette), 23, "mqxGetPalette distinct opaque");
  /* The values 0 to 20 fill the first 21 slots, so the pixel at position 21 lands in palette[21],
     without its alpha. */
  CHECK_EQ(palette[21], 0x102030u, "mqxGetPalette order of first occurrence");
}

/* ------------------------------------------------------------------------ */
/* Reduction: means ending in .5 round up, distances exactly at the threshold */

static void TestReduction(void) {
  /* The inputs of one call and what it has to leave behind. In the first two rows the colors
     differ by 3 and 4, a distance of exactly 5: they merge at threshold 5.0 and stay apart at
     4.99. Black and white are about 441.67 apart, so 442 merges them and 441 does not; with
     weights 3 and 1 the mean is 255 / 4 = 63.75, stored as 64 (0x40). */
  struct Case {
    const char *what;
    int n;
    uint32_t colors[5];
    int32_t weights[5];
    int32_t maxColors;
    double threshold;
    int32_t result;
    uint32_t palette[5];
    int32_t weightsAfter[5];
  };
  /* One case a line or two, as a table reads. */
  /* clang-format off */
  static const struct Case cases[] = {
      {"5 apart, threshold 5 (17.5 -> 18)", 2, {0x102030, 0x132430}, {1, 1}, 256, 5.0, 1,
       {0x122230}, {1, 0}},
      {"5 apart, threshold 4.99", 2, {0x102030, 0x132430}, {1, 1}, 256, 4.99, 2,
       {0x102030, 0x132430}, {1, 1}},
      {"10.5 -> 11", 2, {0x0A0000, 0x0B0000}, {1, 1}, 256, 2.0, 1, {0x0B0000}, {1, 0}},
      {"32/3 -> 11", 2, {0x0A0000, 0x0B0000}, {1, 2}, 256, 2.0, 1, {0x0B0000}, {1, 0}},
      {"black x3 + white, 442 (63.75 -> 64)", 2, {0x000000, 0xFFFFFF}, {3, 1}, 256, 442.0, 1,
       {0x404040}, {3, 0}},
      {"black x3 + white, 441", 2, {0x000000, 0xFFFFFF}, {3, 1}, 256, 441.0, 2,
       {0x000000, 0xFFFFFF}, {3, 1}},
      {"distance from the seed, not the mean", 3, {0x000000, 0x080000, 0x100000}, {1, 1, 1}, 256,
       10.0, 2, {0x040000, 0x100000}, {1, 0, 1}},
      {"too many clusters", 5, {0x000000, 0x010101, 0x808080, 0x818181, 0xFFFFFF},
       {5, 3, 5, 1, 5}, 2, 10.0, 3, {0x000000, 0x010101, 0x808080, 0x818181, 0xFFFFFF},
       {4, 0, 5, 0, 5}},
  };
  /* clang-format on */
  size_t c;
  for (c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    const struct Case *k = &cases[c];
    uint32_t colors[5];
    int32_t weights[5];
    int32_t got;
    /* A result within maxColors means the palette was packed into the first result entries, so
       only those are compared. A larger result means no palette was made, and all n input colors
       must still be there unchanged. */
    int i, shown = k->result <= k->maxColors ? k->result : k->n;
    /* The call rewrites both arrays in place, so it gets copies and the table stays constant. */
    memcpy(colors, k->colors, sizeof colors);
    memcpy(weights, k->weights, sizeof weights);
    got = mqx.ReduceColor(colors, weights, k->maxColors, k->threshold, k->n);
    CHECK(got == k->result, "mqxReduceColor %s: result %d, want %d", k->what, got, k->result);
    for (i = 0; i < shown; ++i)
      CHECK(colors[i] == k->palette[i], "mqxReduceColor %s: colors[%d] %06x, want %06x", k->what, i,
            colors[i], k->palette[i]);
    /* Weights are compared over all n entries because they are not packed as the colors are: a
       merged entry stays in its place with weight 0, as in {1, 0, 1} beside a palette of two
       colors. */
    for (i = 0; i < k->n; ++i)
      CHECK(weights[i] == k->weightsAfter[i], "mqxReduceColor %s: weights[%d] %d, want %d", k->what,
            i, weights[i], k->weightsAfter[i]);
  }
}

/* ------------------------------------------------------------------------ */
/* Remapping in resumable calls */

/* Calls fn until the image is done; checks each returned position. */
static void RunPass(const char *what, RemapFn fn, uint32_t *pixels, int32_t w, int32_t h,
                    const uint32_t *palette, int32_t n, const int32_t *wantSteps, int steps) {
  /* The position counts pixels row by row, so w * h is the end. Each return value is passed back
     unchanged as the next start. */
  int32_t pos = 0;
  int call = 0;
  while (pos != w * h) {
    int32_t next = fn(pixels, w, h, palette, n, pos);
    /* Calls beyond the expected number have no entry in wantSteps, so they are not compared here;
       the count check after the loop reports them. */
    if (call < steps)
      CHECK(next == wantSteps[call], "%s call %d from %d returned %d, want %d", what, call, pos,
            next, wantSteps[call]);
    /* A call that does not move forward would keep this loop running for ever, so the pass is
       given up after reporting it. */
    if (next <= pos) {
      CHECK(0, "%s call %d from %d returned %d", what, call, pos, next);
      return;
    }
    pos = next;
    ++call;
  }
  CHECK(call == steps, "%s took %d calls, want %d", what, call, steps);
}

/* Row y % 4 and column x % 4 pick the threshold, and a pixel takes the lighter color when its
   level reaches it. Each number from 1 to 16 occurs once, so level L turns exactly L of the 16
   pixels light: level 1 only the top left one, level 16 all of them. */
static const int kThresholds[4][4] = {
    {1, 10, 3, 11}, {14, 5, 15, 7}, {4, 12, 2, 9}, {16, 8, 13, 6}};

static void TestDither(void) {
  /* The worked 2 x 2 example: mid-gray onto black and white. */
  static const uint32_t bw[2] = {0x000000, 0xFFFFFF};
  uint32_t gray[4] = {0xFF808080u, 0xFF808080u, 0xFF808080u, 0xFF808080u};
  static const int32_t one[1] = {4};
  /* 2048 divides the budget: the first call stops exactly at 4 Mi positions. */
  const int32_t w = 2048, h = 2049;
  /* The first call covers 2048 * 2048 = 4194304 positions, which is 2048 whole rows. The second
     call does the one row left and ends at 4196352. */
  const int32_t steps[2] = {4194304, 2048 * 2049};
  uint32_t *image = (uint32_t *)Alloc((size_t)w * h * 4);
  /* Sized for the worst case of every pixel having its own color; mqxSamplingRGB also clears the
     counts up to the pixel count. */
  uint32_t *colors = (uint32_t *)Alloc((size_t)w * h * 4);
  int32_t *weights = (int32_t *)Alloc((size_t)w * h * 4);
  uint8_t *inPalette;
  int32_t distinct, listed, k, i, bad = 0;

  RunPass("mqxDitherImage 2x2", mqx.DitherImage, gray, 2, 2, bw, 2, one, 1);
  CHECK(gray[0] == 0xFFFFFFFFu && gray[1] == 0xFF000000u && gray[2] == 0xFF000000u &&
            gray[3] == 0xFFFFFFFFu,
        "mqxDitherImage 2x2 gray: %08x %08x %08x %08x", gray[0], gray[1], gray[2], gray[3]);

  /* Census -> reduction -> diffusion over a gradient with a transparent column. */
  for (i = 0; i < w * h; ++i) {
    int x = i % w, y = i / w;
    /* The mask on green matters in the last row: y = 2048 gives 256, which Rgb would carry into
       red, and the mask wraps it to 0. Column 7 has alpha 0 and a color of its own, so that a
       change to it can be seen afterwards. */
    image[i] = x == 7 ? 0x00ABCDEFu : 0xFF000000u | Rgb(x / 8, y / 8 & 0xFF, (x + y) / 16 & 0xFF);
  }
  distinct = mqx.CountRGB(image, w * h);
  listed = mqx.SamplingRGB(image, colors, weights, w * h);
  /* Two separate exports have to agree on the number of colors, and there must be more than 256 or
     the reduction below would have nothing to do. */
  CHECK(distinct > 256 && listed == distinct, "census: %d counted, %d listed", distinct, listed);
  k = mqx.ReduceColor(colors, weights, 256, 48.0, listed);
  CHECK(k >= 2 && k <= 256, "mqxReduceColor on the gradient: %d colors", k);
  /* A bad result was reported above; falling back to 2 keeps the palette size valid for the steps
     that follow. */
  if (k < 2 || k > 256) k = 2;
  RunPass("mqxDitherImage 2048x2049", mqx.DitherImage, image, w, h, colors, k, steps, 2);
  /* One bit per color: is it in the palette? */
  inPalette = (uint8_t *)Alloc(1 << 21);
  /* 2^21 bytes hold 2^24 bits, one for each 24-bit color. The color 0x102030 is bit 0 of byte
     0x20406. The palette entries must have a zero top byte to stay inside the table. */
  memset(inPalette, 0, 1 << 21);
  for (i = 0; i < k; ++i) inPalette[colors[i] >> 3] |= (uint8_t)(1 << (colors[i] & 7));
  /* Stops after five bad pixels; otherwise one wrong pass could print millions of lines. */
  for (i = 0; i < w * h && bad < 5; ++i) {
    uint32_t c = image[i] & 0xFFFFFFu;
    if (i % w == 7) {
      CHECK(image[i] == 0x00ABCDEFu, "mqxDitherImage changed transparent pixel %d", i);
      bad += image[i] != 0x00ABCDEFu;
    } else if (image[i] >> 24 != 0xFF || !(inPalette[c >> 3] >> (c & 7) & 1)) {
      CHECK(0, "mqxDitherImage pixel %d = %08x is not a palette color", i, image[i]);
      ++bad;
    }
  }
  free(inPalette);
  free(weights);
  free(colors);
  free(image);
}

/* Covers a large image done in two calls, single colors on one 4 x 4 tile, and a call that starts
   inside a row. The expected pixels come from kThresholds, not from the DLL. */
static void TestBayer(void) {
  /* Gray 15 L between black and white sits exactly on mix level L in double
   * arithmetic (x87 extended precision drops 75 and 105 one level). */
  static const uint32_t bw[2] = {0x000000, 0xFFFFFF};
  const int32_t w = 2048, h = 2049;
  const int32_t steps[2] = {4194304, 2048 * 2049};
  uint32_t *image = (uint32_t *)Alloc((size_t)w * h * 4);
  int32_t i, bad = 0;
  /* The level is how many of the 16 pixels take the color named lighter. For red and blue, level 4
     means four blue pixels and twelve red ones. */
  struct Case {
    const char *what;
    uint32_t color;
    uint32_t darker, lighter;
    int level;
  };
  static const struct Case small[] = {
      {"(16,16,16) black/240", 0x101010, 0x000000, 0xF0F0F0, 1},
      {"(239,240,240) black/240", 0xEFF0F0, 0x000000, 0xF0F0F0, 16},
      {"(192,0,64) red/blue", 0xC00040, 0xFF0000, 0x0000FF, 4},
  };
  size_t c;

  for (i = 0; i < w * h; ++i) {
    int x = i % w, y = i / w;
    /* The level is constant within a 4 x 4 tile, so each tile meets the whole threshold table.
       Levels run from 1 to 8, that is grays 15 to 120, with 75 (level 5) and 105 (level 7) among
       them. */
    int level = (y / 4 + x / 4) % 8 + 1;
    uint32_t g = (uint32_t)(15 * level);
    image[i] = x == 5 ? 0x00010203u : 0xFF000000u | g << 16 | g << 8 | g;
  }
  RunPass("mqxBayer4Image 2048x2049", mqx.Bayer4Image, image, w, h, bw, 2, steps, 2);
  for (i = 0; i < w * h && bad < 5; ++i) {
    int x = i % w, y = i / w;
    /* The pass has overwritten the grays in place, so the level is worked out again from the
       position. */
    int level = (y / 4 + x / 4) % 8 + 1;
    uint32_t want = x == 5                               ? 0x00010203u
                    : level >= kThresholds[y % 4][x % 4] ? 0xFFFFFFFFu
                                                         : 0xFF000000u;
    if (image[i] != want) {
      CHECK(0, "mqxBayer4Image gray %d at (%d, %d): %08x, want %08x", 15 * level, x, y, image[i],
            want);
      ++bad;
    }
  }
  free(image);

  for (c = 0; c < sizeof small / sizeof small[0]; ++c) {
    uint32_t pal[2], px[16];
    static const int32_t done[1] = {16};
    int j;
    pal[0] = small[c].darker;
    pal[1] = small[c].lighter;
    for (j = 0; j < 16; ++j) px[j] = 0xFF000000u | small[c].color;
    RunPass(small[c].what, mqx.Bayer4Image, px, 4, 4, pal, 2, done, 1);
    for (j = 0; j < 16; ++j) {
      uint32_t want = 0xFF000000u | (small[c].level >= kThresholds[j / 4][j % 4] ? small[c].lighter
                                                                                 : small[c].darker);
      CHECK(px[j] == want, "mqxBayer4Image %s at (%d, %d): %08x, want %08x", small[c].what, j % 4,
            j / 4, px[j], want);
    }
  }

  /* A call from the middle of a row: 5 x 6 from 13 ends at 30. */
  {
    uint32_t px[30];
    /* 0x78 is 120, or 15 * 8, so the whole image is at level 8. */
    for (i = 0; i < 30; ++i) px[i] = 0xFF787878u;
    CHECK_EQ(mqx.Bayer4Image(px, 5, 6, bw, 2, 13), 30, "mqxBayer4Image 5x6 from 13");
    CHECK_EQ(px[12], 0xFF787878u, "mqxBayer4Image leaves positions before start");
    /* In a width of 5, position 13 is row 2, column 3, where the threshold is 9. Level 8 does not
       reach it, so black is expected. */
    CHECK_EQ(px[13], 0xFF000000u | (8 >= kThresholds[2][3] ? 0xFFFFFFu : 0), "pixel 13");
    /* Starting at the end gives 0, not w * h, so a host must stop by comparing the position
       itself, as RunPass does. */
    CHECK_EQ(mqx.Bayer4Image(px, 5, 6, bw, 2, 30), 0, "mqxBayer4Image start at the end");
  }
}

/* ------------------------------------------------------------------------ */
/* Stretch: the scale factor is a rounded double quotient */

static void TestStretch(void) {
  struct Case {
    int32_t dstWidth;
    int32_t firstOfSecond; /* the first destination column that takes source column 1 */
  };
  /* 49 * (2 / 98) is just below 1; 41 * (2 / 82) is exactly 1 in double
   * arithmetic, while x87 extended precision gets the opposite of both. */
  static const struct Case cases[] = {{98, 50}, {82, 41}, {4, 2}, {3, 2}};
  static const uint32_t src[2] = {0x11111111u, 0x22222222u};
  static const uint32_t column[2] = {10, 20};
  /* 98 is the widest destination in the table; a wider case needs a larger buffer. */
  uint32_t dst[98], tall[5];
  size_t c;
  int x;
  for (c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    CHECK_EQ(mqx.Stretch(src, 2, 1, dst, cases[c].dstWidth, 1), 1, "mqxStretch result");
    /* A column takes the source column found by rounding x * (2 / dstWidth) down. At width 3,
       column 1 gives 0.67 and takes the first pixel, column 2 gives 1.33 and takes the second. */
    for (x = 0; x < cases[c].dstWidth; ++x) {
      uint32_t want = x < cases[c].firstOfSecond ? src[0] : src[1];
      CHECK(dst[x] == want, "mqxStretch 2 -> %d: column %d = %08x, want %08x", cases[c].dstWidth, x,
            dst[x], want);
    }
  }
  /* The same rule for rows, with a factor of 2 / 5: rows 0 to 2 give 0, 0.4 and 0.8, rows 3 and 4
     give 1.2 and 1.6. */
  CHECK_EQ(mqx.Stretch(column, 1, 2, tall, 1, 5), 1, "mqxStretch 1x2 -> 1x5");
  CHECK(tall[0] == 10 && tall[1] == 10 && tall[2] == 10 && tall[3] == 20 && tall[4] == 20,
        "mqxStretch rows %u %u %u %u %u", tall[0], tall[1], tall[2], tall[3], tall[4]);
  dst[0] = 0xDEADBEEFu;
  CHECK_EQ(mqx.Stretch(src, 2, 1, dst, 0, 1), 0, "mqxStretch width 0");
  CHECK_EQ(dst[0], 0xDEADBEEFu, "mqxStretch failure writes nothing");
}

/* ------------------------------------------------------------------------ */
/* Bitmap rows */

static void TestBitmapRows(void) {
  static const uint32_t pal5[5] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF};
  /* 5 x 2, 24-bit rows 16 bytes apart: (blue, green, red) triples. */
  static const uint8_t src[32] = {0,  0,   0,  255, 255,  255, 0, 0, 255, 0,   255,
                                  0,  255, 0,  0,   0x66, 255, 0, 0, 0,   0,   0,
                                  10, 10,  10, 250, 250,  250, 0, 0, 250, 0x66};
  /* Index rows are 8 bytes apart for a width of 5. In the second row (10, 10, 10) and (250, 250,
     250) are not in the palette and take the nearest entries, black (0) and white (1). */
  static const uint8_t want[16] = {0, 1, 2, 3, 4, 0xCC, 0xCC, 0xCC,
                                   4, 0, 0, 1, 2, 0xCC, 0xCC, 0xCC};
  /* Two pixels fill 6 bytes, and each row is padded to 8. The padding zeros are not pixels: the
     three colors are the repeated one, its reverse, and the black pixel in the second row. */
  static const uint8_t two[16] = {1, 2, 3, 1, 2, 3, 0, 0, 3, 2, 1, 0, 0, 0, 0, 0};
  /* The second row in memory holds 0x070809 and 0x010203, the first 0x010203 and 0x040506. Walking
     from the last row gives 070809, 010203, 040506; walking from the first would start with
     010203. */
  static const uint8_t order[16] = {3, 2, 1, 6, 5, 4, 0, 0, 9, 8, 7, 3, 2, 1, 0, 0};
  /* Width 3 is padded to 4 bytes. The 0x77 bytes are padding, so a nonzero count for 0x77 would
     mean that padding was read as pixels. */
  static const uint8_t idx[8] = {0, 0, 5, 0x77, 5, 5, 255, 0x77};
  uint8_t dst[16];
  uint32_t palette[256];
  int32_t counts[256];
  int i, ok = 1;

  /* want has 0xCC in the padding, so the comparison also fails if the call writes past the fifth
     index of a row. */
  memset(dst, 0xCC, sizeof dst);
  CHECK_EQ(mqx.CopyPalMode(src, dst, 5, 2, pal5, 5), 1, "VRAMCopyPalMode result");
  CHECK(memcmp(dst, want, sizeof want) == 0, "VRAMCopyPalMode indexes or padding differ");
  /* An index is one byte, so at most 256 palette entries can be addressed; 257 has to be refused. */
  CHECK_EQ(mqx.CopyPalMode(src, dst, 5, 2, pal5, 257), 0, "VRAMCopyPalMode 257 colors");

  CHECK_EQ(mqx.CountColor(two, 2, 2), 3, "VRAMCountColor 2x2");
  palette[3] = 0x5A5A5A5Au;
  CHECK_EQ(mqx.VramGetPalette(order, 2, 2, palette), 3, "VRAMGetPalette 2x2");
  CHECK(palette[0] == 0x070809 && palette[1] == 0x010203 && palette[2] == 0x040506 &&
            palette[3] == 0x5A5A5A5Au,
        "VRAMGetPalette walks the last memory row first: %06x %06x %06x %08x", palette[0],
        palette[1], palette[2], palette[3]);

  CHECK_EQ(mqx.CountPalette(idx, 3, 2, counts), 3, "VRAMCountPalette 3x2");
  for (i = 0; i < 256; ++i) {
    int w = i == 0 ? 2 : i == 5 ? 3 : i == 255 ? 1 : 0;
    if (counts[i] != w) ok = 0;
  }
  CHECK(ok, "VRAMCountPalette histogram");
}

/* ------------------------------------------------------------------------ */
/* BMP files at a non-ASCII path */

static void Put16(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
/* v can go to Put16 whole because it stores only the low 16 bits, low byte first. */
static void Put32(uint8_t *p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

/* The file the writer must produce, built independently here. */
static uint8_t *ExpectedBmp(const uint8_t *rows, int32_t w, int32_t h, const uint32_t *table,
                            int32_t bpp, size_t *size) {
  int32_t colors = 1 << bpp, tableBytes = colors * 4;
  /* Both strides round up to a multiple of 4 bytes, but the input has one byte per pixel and the
     output bpp bits. For width 9 at depth 1 that is 12 bytes in and 4 bytes out. */
  int32_t inStride = (w * 8 + 31) / 32 * 4, outStride = (w * bpp + 31) / 32 * 4;
  /* 54 is the 14-byte file header plus the 40-byte info header; the color table follows, then the
     rows. */
  int32_t offset = 54 + tableBytes, image = outStride * h, x, y, i;
  uint8_t *f = (uint8_t *)Alloc((size_t)(offset + image));
  /* Row padding and the header fields not set below rely on these zeros, and so does the |= that
     packs the pixels. */
  memset(f, 0, (size_t)(offset + image));
  f[0] = 'B';
  f[1] = 'M';
  Put32(f + 2, (uint32_t)(offset + image));
  Put32(f + 10, (uint32_t)offset);
  Put32(f + 14, 40);
  Put32(f + 18, (uint32_t)w);
  /* A positive height means the bottom row is stored first. The input rows are already in that
     order, so they are copied without turning the image over. */
  Put32(f + 22, (uint32_t)h);
  Put16(f + 26, 1);
  Put16(f + 28, (uint32_t)bpp);
  Put32(f + 34, (uint32_t)image);
  Put32(f + 46, (uint32_t)colors);
  for (i = 0; i < colors; ++i) Put32(f + 54 + 4 * i, table[i]);
  for (y = 0; y < h; ++y)
    for (x = 0; x < w; ++x) {
      /* The leftmost pixel goes into the highest bits. At depth 4, x = 0 shifts by 4 and x = 1 by
         0. An index must be below 1 << bpp, or it would run into the neighboring pixels. */
      int bit = x * bpp % 8;
      f[offset + y * outStride + x * bpp / 8] |=
          (uint8_t)(rows[y * inStride + x] << (8 - bpp - bit));
    }
  *size = (size_t)(offset + image);
  return f;
}

/* Returns NULL when the file cannot be opened; otherwise the caller frees the buffer. */
static uint8_t *ReadAll(const wchar_t *path, size_t *size) {
  FILE *f = _wfopen(path, L"rb");
  uint8_t *data;
  long n;
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  n = ftell(f);
  fseek(f, 0, SEEK_SET);
  /* The extra byte keeps the request above zero for an empty file, where malloc may return NULL
     and Alloc would take that for a failure. */
  data = (uint8_t *)Alloc((size_t)n + 1);
  *size = fread(data, 1, (size_t)n, f);
  fclose(f);
  return data;
}

static void CheckFile(const char *what, const wchar_t *path, const uint8_t *want, size_t wantSize) {
  size_t size = 0, i;
  uint8_t *got = ReadAll(path, &size);
  CHECK(got != NULL, "%s: cannot read the file back", what);
  if (!got) return;
  CHECK(size == wantSize, "%s: %lu bytes, want %lu", what, (unsigned long)size,
        (unsigned long)wantSize);
  /* Compares only the length both have in common, since a difference in size is already reported,
     and stops at the first wrong byte. */
  for (i = 0; i < size && i < wantSize; ++i)
    if (got[i] != want[i]) {
      CHECK(0, "%s: byte %lu is %02x, want %02x", what, (unsigned long)i, got[i], want[i]);
      break;
    }
  free(got);
}

/* Number of entries in dir besides "." and "..". */
static int CountEntries(const wchar_t *dir) {
  /* The star is appended directly, so dir must end in a backslash, as the scratch directory name
     does. */
  wchar_t pattern[MAX_PATH + 4];
  WIN32_FIND_DATAW found;
  HANDLE h;
  int n = 0;
  _snwprintf(pattern, MAX_PATH + 4, L"%ls*", dir);
  h = FindFirstFileW(pattern, &found);
  /* -1 keeps a failed search apart from an empty directory, which gives 0. */
  if (h == INVALID_HANDLE_VALUE) return -1;
  do {
    if (wcscmp(found.cFileName, L".") && wcscmp(found.cFileName, L"..")) ++n;
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return n;
}

static void TestBmpFiles(void) {
  /* The 0xEE bytes are row padding. ExpectedBmp leaves them out, so one that reached the file
     would show up as a wrong byte. */
  static const uint8_t rows9x2[24] = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0xEE, 0xEE, 0xEE,
                                      0, 1, 0, 1, 0, 1, 0, 1, 0, 0xEE, 0xEE, 0xEE};
  static const uint8_t pixels9x2[8] = {0xAA, 0x80, 0x00, 0x00, 0x55, 0x00, 0x00, 0x00};
  static const uint8_t row5[8] = {9, 8, 7, 6, 5, 0xEE, 0xEE, 0xEE};
  static const uint8_t src24[] = {/* 4 x 3 bitmap, 12-byte rows */
                                  0,   0, 0, 255, 255, 255, 0,   0,   255, 0,   255, 0,
                                  255, 0, 0, 10,  10,  10,  250, 250, 250, 0,   0,   250,
                                  0,   0, 0, 0,   0,   0,   255, 255, 255, 255, 0,   0};
  static const uint32_t pal5[5] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF};
  uint32_t table[256];
  wchar_t dir[MAX_PATH], path[MAX_PATH + 32], missing[MAX_PATH + 32];
  /* Width 4 is already a multiple of 4, so the index rows need no padding and 4 * 3 bytes are
     enough. */
  uint8_t idx[4 * 3];
  int32_t counts[256];
  uint8_t *want;
  size_t wantSize;
  int i;

  /* Some entries have a nonzero top byte, so the file check also shows whether the fourth byte of
     each table entry is written as given. */
  for (i = 0; i < 256; ++i) table[i] = 0x01000000u * (uint32_t)(i & 3) | (uint32_t)(i * 0x010203);
  /* The limit is 40 below the buffer size to leave room for the directory name appended next. The
     returned path ends in a backslash. */
  if (!GetTempPathW(MAX_PATH - 40, dir)) {
    CHECK(0, "GetTempPathW failed");
    return;
  }
  _snwprintf(dir + wcslen(dir), 40, L"mqx-host-%lu\\", (unsigned long)GetCurrentProcessId());
  /* This fails if the directory already exists, so past this point it starts out empty, which the
     entry count at the end depends on. */
  if (!CreateDirectoryW(dir, NULL)) {
    CHECK(0, "cannot create the scratch directory");
    return;
  }
  /* Two Japanese characters, then one beyond the 16-bit range that takes two wchar_t units. A DLL
     that passed the name through a narrow code page could not be counted on to keep it. */
  _snwprintf(path, MAX_PATH + 32, L"%ls\u65e5\u672c-\U0001F600.bmp", dir);
  _snwprintf(missing, MAX_PATH + 32, L"%lsno such dir\\x.bmp", dir);

  /* Depth 8 first, then a shorter depth-1 file replaces it. */
  CHECK_EQ(mqx.SaveFileBMPW(path, row5, 5, 1, table, 8), 1, "VRAMSaveFileBMPW 5x1 depth 8");
  want = ExpectedBmp(row5, 5, 1, table, 8, &wantSize);
  /* 54 header bytes, 256 table entries of 4 bytes, and one row of 5 indexes padded to 8: 1086
     bytes. */
  CHECK_EQ(wantSize, 54 + 1024 + 8, "expected depth-8 size");
  CheckFile("5x1 depth 8", path, want, wantSize);
  free(want);

  CHECK_EQ(mqx.SaveFileBMPW(path, rows9x2, 9, 2, table, 1), 1, "VRAMSaveFileBMPW 9x2 depth 1");
  want = ExpectedBmp(rows9x2, 9, 2, table, 1, &wantSize);
  /* Pixels start at 54 + 2 * 4 = 62, and two rows of 4 bytes end at 70. The first row
     1,0,1,0,1,0,1,0,1 packs to 0xAA 0x80. This checks ExpectedBmp itself against bytes worked out
     by hand. */
  CHECK(wantSize == 70 && memcmp(want + 62, pixels9x2, 8) == 0, "expected depth-1 file");
  /* The earlier file had 1086 bytes, so a writer that did not cut it down to 70 is caught by the
     size check. */
  CheckFile("9x2 depth 1 over the depth-8 file", path, want, wantSize);
  free(want);

  /* A converted 24-bit bitmap, saved at depth 4. */
  CHECK_EQ(mqx.CopyPalMode(src24, idx, 4, 3, pal5, 5), 1, "VRAMCopyPalMode 4x3");
  CHECK_EQ(mqx.CountPalette(idx, 4, 3, counts), 5, "VRAMCountPalette 4x3");
  /* The five counts add up to the 12 pixels of the 4 x 3 image. */
  CHECK(counts[0] == 4 && counts[1] == 3 && counts[2] == 2 && counts[3] == 1 && counts[4] == 2,
        "VRAMCountPalette 4x3 histogram %d %d %d %d %d", counts[0], counts[1], counts[2], counts[3],
        counts[4]);
  CHECK_EQ(mqx.SaveFileBMPW(path, idx, 4, 3, table, 4), 1, "VRAMSaveFileBMPW 4x3 depth 4");
  want = ExpectedBmp(idx, 4, 3, table, 4, &wantSize);
  CheckFile("4x3 depth 4", path, want, wantSize);
  free(want);

  CHECK_EQ(mqx.SaveFileBMPW(missing, row5, 5, 1, table, 8), 0, "VRAMSaveFileBMPW unopenable path");
  CHECK_EQ(mqx.SaveFileBMPW(path, row5, 5, 1, table, 24), 0, "VRAMSaveFileBMPW depth 24");
  CHECK_EQ(mqx.SaveFileBMPW(NULL, row5, 5, 1, table, 8), 0, "VRAMSaveFileBMPW null path");
  /* The refused calls for depth 24 used the same path, so the depth-4 file must still be there
     byte for byte: arguments have to be checked before the file is touched. */
  want = ExpectedBmp(idx, 4, 3, table, 4, &wantSize);
  CheckFile("file after failed calls", path, want, wantSize);
  free(want);

  /* Exactly one entry, the BMP, may remain. A leftover helper file or a second file under a
     garbled name would raise the count. */
  CHECK_EQ(CountEntries(dir), 1, "files left in the scratch directory");
  CHECK(DeleteFileW(path), "cannot delete the BMP by its UTF-16 name");
  /* RemoveDirectoryW works only on an empty directory, so the BMP has to be deleted first. */
  CHECK(RemoveDirectoryW(dir), "scratch directory not empty");
}

/* ------------------------------------------------------------------------ */

int main(int argc, char **argv) {
  wchar_t dllPath[MAX_PATH] = L"mqxReduce.dll";
  HMODULE dll;
  /* The argument comes in the ANSI code page and is widened for LoadLibraryW. The length -1
     includes the terminator, and 0 comes back if the path does not fit in MAX_PATH units. */
  if (argc > 1 && !MultiByteToWideChar(CP_ACP, 0, argv[1], -1, dllPath, MAX_PATH)) {
    fprintf(stderr, "bad DLL path\n");
    return 1;
  }
  dll = LoadLibraryW(dllPath);
  if (!dll) {
    fprintf(stderr, "LoadLibraryW(%ls) failed (error %lu)\n", dllPath,
            (unsigned long)GetLastError());
    return 1;
  }
  /* Without a full set of pointers the tests would call through null, so nothing is run. */
  if (!Bind(dll)) return 1;

  TestCensus();
  TestReduction();
  TestDither();
  TestBayer();
  TestStretch();
  TestBitmapRows();
  TestBmpFiles();

  /* From here on the pointers in mqx lead into an unloaded module, so no test may come after this.
     A failed unload counts as a mismatch. */
  if (!FreeLibrary(dll)) {
    fprintf(stderr, "FreeLibrary failed\n");
    ++failures;
  }
  if (failures) {
    fprintf(stderr, "legacy host: %d mismatches\n", failures);
    return 1;
  }
  printf("legacy host: all checks passed\n");
  return 0;
}
