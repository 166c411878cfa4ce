/* A program built against an installed or added mqxReduce: checks that the
 * header and the library it links agree and that a census call works. */
#include <mqxReduce.h>
#include <stdio.h>

int main(void) {
  const uint32_t pixels[6] = {0xFF102030u, 0xFF102030u, 0x00FFFFFFu,
                              0xFF000000u, 0xFF102030u, 0x80FFFFFFu};
  uint32_t palette[256];
  const int32_t distinct = mqxCountRGB(pixels, 6);
  const int32_t opaque = mqxGetPalette(pixels, 6, palette);
  if (mqxVersion() != MQX_VERSION || distinct != 3 || opaque != 3 || palette[0] != 0x102030u) {
    fprintf(stderr, "consumer: version %d (header %d), %d colors, %d opaque\n", (int)mqxVersion(),
            MQX_VERSION, (int)distinct, (int)opaque);
    return 1;
  }
  printf("mqxReduce %d: %d colors, %d opaque\n", (int)mqxVersion(), (int)distinct, (int)opaque);
  return 0;
}
