/* stb_image_resize, compiled once: the box, triangle and cubic filters of
 * --resize. */
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

int mqx_stb_resize(const unsigned char *src, int w, int h, unsigned char *dst, int dw, int dh,
                   int filter) {
  /* Bytes B, G, R, A: alpha is channel 3, and colors are weighed by it. */
  return stbir_resize_uint8_generic(src, w, h, w * 4, dst, dw, dh, dw * 4, 4, 3, 0,
                                    STBIR_EDGE_CLAMP, (stbir_filter)filter, STBIR_COLORSPACE_LINEAR,
                                    NULL);
}
