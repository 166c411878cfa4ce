/* The stb_image decoder, compiled once and limited to the two formats the
 * host hands to it (BMP and GIF); PNG and JPEG go to libpng and libjpeg. */
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_NO_LINEAR
#define STBI_NO_HDR
/* The host takes stb's pixel block over and frees it with free(). */
#ifdef MQX_TOOLS_TESTING
/* Test builds fill stb's fresh blocks as they fill the host's own pixel
 * memory, so that a pixel stb never wrote shows. */
#include <stdlib.h>
#include <string.h>
extern int mqx_testing_new_pixel_fill;
static void *mqx_testing_malloc(size_t size) {
  void *p = malloc(size);
  if (p != NULL && mqx_testing_new_pixel_fill >= 0) memset(p, mqx_testing_new_pixel_fill, size);
  return p;
}
#define STBI_MALLOC(size) mqx_testing_malloc(size)
#define STBI_REALLOC(p, size) realloc(p, size)
#define STBI_FREE(p) free(p)
#endif
#include <stb/stb_image.h>
