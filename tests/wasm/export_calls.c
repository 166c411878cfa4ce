/* export_calls: runs a file of export calls against the native library and
 * writes what each call gave, so that the WebAssembly builds can be held to
 * the same bytes (js/test/exports.test.mjs makes the calls and compares).
 *
 *   export_calls CALLS OUT DIR
 *
 * CALLS (little-endian): u32 call count, then per call: u8 name length, the
 * export's name, u8 argument count, and per argument a kind byte:
 *   1 int32 value; 2 float64 value; 3 buffer: u8 role (0 in, 1 out, 2 in and
 *   out), u32 length, its bytes (an out buffer's bytes are its prefill);
 *   4 a path: the UTF-16 name of a file made in DIR, read back after the call
 *   (an int32 in its place passes a null path).
 * OUT, per call: i32 result, then each buffer of role 1 or 2 and each path
 * argument as u32 length and bytes (a file that does not exist: length
 * 0xFFFFFFFF and nothing more). */
#include <mqxReduce.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { MAX_ARGS = 9 };

typedef struct {
  int kind, role;
  int32_t i;
  double d;
  uint8_t* bytes;
  uint32_t length;
  char file[4096];
  mqxChar16 path[4096];
} Arg;

static FILE* calls;
static FILE* out;

static void fail(const char* what) {
  fprintf(stderr, "export_calls: %s\n", what);
  exit(1);
}

static void take(void* p, size_t n) {
  if (n != 0 && fread(p, 1, n, calls) != n) fail("truncated call file");
}

static uint32_t u32(void) {
  uint8_t b[4];
  take(b, 4);
  return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

static void put32(uint32_t v) {
  uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
  if (fwrite(b, 1, 4, out) != 4) fail("cannot write the results");
}

static void put_bytes(const uint8_t* p, uint32_t n) {
  put32(n);
  if (n != 0 && fwrite(p, 1, n, out) != n) fail("cannot write the results");
}

static void put_file(const char* name) {
  FILE* f = fopen(name, "rb");
  long n;
  uint8_t* bytes;
  if (f == NULL) {
    put32(0xFFFFFFFFu);
    return;
  }
  if (fseek(f, 0, SEEK_END) != 0 || (n = ftell(f)) < 0 || fseek(f, 0, SEEK_SET) != 0) fail("seek");
  bytes = malloc((size_t)n + 1);
  if (bytes == NULL || fread(bytes, 1, (size_t)n, f) != (size_t)n) fail("cannot read a saved file");
  fclose(f);
  put_bytes(bytes, (uint32_t)n);
  free(bytes);
  remove(name);
}

#define I(k) (a[k].i)
#define P(k) ((void*)a[k].bytes)

static int32_t call(const char* name, Arg* a, int argc) {
  static const struct {
    const char* name;
    int argc;
  } arity[] = {{"mqxVersion", 0},       {"mqxCountRGB", 2},          {"mqxSamplingRGB", 4},
               {"mqxReduceColor", 5},   {"mqxDitherImage", 6},       {"mqxBayer4Image", 6},
               {"mqxGetPalette", 3},    {"mqxSearchARGB", 5},        {"mqxStretch", 6},
               {"VRAMCopyPalMode", 6},  {"VRAMCountColor", 3},       {"VRAMGetPalette", 4},
               {"VRAMCountPalette", 4}, {"VRAMSaveFileBMPW", 6},     {"mqxMakePalette", 6},
               {"mqxRemapIndexes", 9},  {"mqxPixelsFromBytes", 8},   {"mqxIndexPixels", 7},
               {"mqxEncodeBMP", 7},     {"mqxMakePaletteShared", 9}, {"mqxRemapBytesNearest", 8}};
  size_t k;
  for (k = 0; k < sizeof arity / sizeof arity[0]; ++k) {
    if (strcmp(arity[k].name, name) == 0) break;
  }
  if (k == sizeof arity / sizeof arity[0]) fail(name);
  if (arity[k].argc != argc) fail("wrong argument count");
  if (!strcmp(name, "mqxVersion")) return mqxVersion();
  if (!strcmp(name, "mqxCountRGB")) return mqxCountRGB(P(0), I(1));
  if (!strcmp(name, "mqxSamplingRGB")) return mqxSamplingRGB(P(0), P(1), P(2), I(3));
  if (!strcmp(name, "mqxReduceColor")) return mqxReduceColor(P(0), P(1), I(2), a[3].d, I(4));
  if (!strcmp(name, "mqxDitherImage")) return mqxDitherImage(P(0), I(1), I(2), P(3), I(4), I(5));
  if (!strcmp(name, "mqxBayer4Image")) return mqxBayer4Image(P(0), I(1), I(2), P(3), I(4), I(5));
  if (!strcmp(name, "mqxGetPalette")) return mqxGetPalette(P(0), I(1), P(2));
  if (!strcmp(name, "mqxSearchARGB")) return mqxSearchARGB(P(0), I(1), I(2), I(3), I(4));
  if (!strcmp(name, "mqxStretch")) return mqxStretch(P(0), I(1), I(2), P(3), I(4), I(5));
  if (!strcmp(name, "VRAMCopyPalMode")) return VRAMCopyPalMode(P(0), P(1), I(2), I(3), P(4), I(5));
  if (!strcmp(name, "VRAMCountColor")) return VRAMCountColor(P(0), I(1), I(2));
  if (!strcmp(name, "VRAMGetPalette")) return VRAMGetPalette(P(0), I(1), I(2), P(3));
  if (!strcmp(name, "VRAMCountPalette")) return VRAMCountPalette(P(0), I(1), I(2), P(3));
  if (!strcmp(name, "VRAMSaveFileBMPW")) {
    return VRAMSaveFileBMPW(a[0].kind == 4 ? a[0].path : NULL, P(1), I(2), I(3), P(4), I(5));
  }
  if (!strcmp(name, "mqxMakePalette")) return mqxMakePalette(P(0), I(1), I(2), I(3), I(4), P(5));
  if (!strcmp(name, "mqxMakePaletteShared")) {
    return mqxMakePaletteShared(P(0), I(1), I(2), I(3), I(4), P(5), P(6), I(7), I(8));
  }
  if (!strcmp(name, "mqxRemapIndexes")) {
    return mqxRemapIndexes(P(0), I(1), I(2), P(3), I(4), I(5), P(6), I(7), I(8));
  }
  if (!strcmp(name, "mqxPixelsFromBytes")) {
    return mqxPixelsFromBytes(P(0), I(1), I(2), I(3), I(4), I(5), I(6), P(7));
  }
  if (!strcmp(name, "mqxRemapBytesNearest")) {
    return mqxRemapBytesNearest(P(0), I(1), I(2), I(3), I(4), P(5), I(6), P(7));
  }
  if (!strcmp(name, "mqxIndexPixels"))
    return mqxIndexPixels(P(0), I(1), P(2), P(3), I(4), I(5), P(6));
  return mqxEncodeBMP(P(0), I(1), I(2), P(3), I(4), P(5), I(6));
}

int main(int argc, char** argv) {
  uint32_t count, c;
  if (argc != 4) fail("usage: export_calls CALLS OUT DIR");
  calls = fopen(argv[1], "rb");
  out = fopen(argv[2], "wb");
  if (calls == NULL || out == NULL) fail("cannot open the call or result file");
  count = u32();
  for (c = 0; c < count; ++c) {
    char name[256];
    uint8_t n, args;
    Arg a[MAX_ARGS];
    int k;
    int32_t result;
    take(&n, 1);
    take(name, n);
    name[n] = '\0';
    take(&args, 1);
    if (args > MAX_ARGS) fail("too many arguments");
    memset(a, 0, sizeof a);
    for (k = 0; k < args; ++k) {
      uint8_t kind;
      take(&kind, 1);
      a[k].kind = kind;
      if (kind == 1) {
        a[k].i = (int32_t)u32();
      } else if (kind == 2) {
        take(&a[k].d, 8);
      } else if (kind == 3) {
        uint8_t role;
        take(&role, 1);
        a[k].role = role;
        a[k].length = u32();
        a[k].bytes = malloc(a[k].length + 16u);
        if (a[k].bytes == NULL) fail("out of memory");
        take(a[k].bytes, a[k].length);
      } else if (kind == 4) {
        size_t i;
        snprintf(a[k].file, sizeof a[k].file, "%s/call-%u.bmp", argv[3], (unsigned)c);
        for (i = 0; a[k].file[i] != '\0'; ++i)
          a[k].path[i] = (mqxChar16)(unsigned char)a[k].file[i];
        a[k].path[i] = 0;
        remove(a[k].file);
      } else {
        fail("unknown argument kind");
      }
    }
    result = call(name, a, args);
    put32((uint32_t)result);
    for (k = 0; k < args; ++k) {
      if (a[k].kind == 3 && a[k].role != 0) put_bytes(a[k].bytes, a[k].length);
      if (a[k].kind == 4) put_file(a[k].file);
      free(a[k].bytes);
    }
  }
  fclose(calls);
  if (fclose(out) != 0) fail("cannot write the results");
  return 0;
}
