/* The stb_image decoder, compiled once and limited to the two formats the
 * host hands to it (BMP and GIF); PNG and JPEG go to libpng and libjpeg. */
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb/stb_image.h>
