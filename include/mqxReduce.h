/* mqxReduce: exact color counting, palette reduction, remapping and indexed
 * BMP output over caller-owned buffers.
 *
 * Conventions shared by every export:
 *   - Pixels are 32-bit 0xAARRGGBB (blue in the lowest byte), row-major with
 *     a stride of exactly width pixels. Alpha 0 means transparent.
 *   - Colors and palette entries are 0x00RRGGBB.
 *   - Bitmap rows (the VRAM family) are bottom-up DIB rows whose stride is
 *     ((width * bits + 31) / 32) * 4 bytes; 24-bit pixels are blue, green, red.
 *   - Sizes, counts and results are signed 32-bit. Arguments are checked
 *     before anything is allocated or written; on failure an export returns
 *     its failure value and leaves every caller buffer unchanged. A size whose
 *     buffer would not fit a signed 32-bit count (width * height pixels, or
 *     stride * height bytes of bitmap rows) is refused, whatever the bit depth.
 *   - Buffers are the caller's guarantee: each holds at least the elements its
 *     sizes state. No buffer pointer is tested for null (only the path of
 *     VRAMSaveFileBMPW is); a NULL buffer with a positive size is a caller
 *     error, as it is for memcpy.
 *   - Every export, the three remapping ones included, keeps its working
 *     state in the call's own memory: any exports may run at the same time
 *     on any threads, as long as no two concurrent calls share a buffer that
 *     either of them writes.
 *   - The library starts no threads, prints nothing and reads no files.
 *
 * Minimal use:
 *   int32_t n = mqxSamplingRGB(pixels, colors, weights, count);
 *   int32_t k = mqxReduceColor(colors, weights, 256, 12.0, n);
 *   for (int32_t pos = 0; pos != width * height;) {
 *     pos = mqxDitherImage(pixels, width, height, colors, k, pos);
 *     if (pos == 0) break;  // bad arguments or out of memory
 *   }
 */
#ifndef MQXREDUCE_H
#define MQXREDUCE_H

#include <stdint.h>

/* The value mqxVersion() returns for the interface this header describes. */
#define MQX_VERSION 107

/* Positions a resumable remapping call (mqxDitherImage, mqxBayer4Image)
 * passes before it stops at the end of the current row. */
#define MQX_PIXEL_BUDGET 4194304

/* The largest squared distance between two RGB colors, 3 * 255 * 255. */
#define MQX_MAX_SQUARED_DISTANCE 195075

/* Bytes of one bitmap row of width pixels at bits per pixel, padded to 32
 * bits, as a 64-bit value (the VRAM family's row stride). */
#define MQX_DIB_STRIDE(width, bits) ((((int64_t)(width) * (bits)) + 31) / 32 * 4)

/* Bytes before the color table of a BMP file VRAMSaveFileBMPW writes: the
 * 14-byte file header and the 40-byte information header. */
#define MQX_BMP_HEADER_SIZE 54

/* MQX_API marks an export; MQX_CALL is its calling convention. */
#if defined(_WIN32)
#if defined(MQX_BUILDING_LIBRARY)
#define MQX_API __declspec(dllexport)
#elif defined(MQX_STATIC)
#define MQX_API
#else
#define MQX_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define MQX_API __attribute__((visibility("default")))
#else
#define MQX_API
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define MQX_CALL __cdecl
#else
#define MQX_CALL
#endif

/* A UTF-16 code unit. On Windows it is wchar_t, so a host passes L"name"
 * directly; in C++ elsewhere it is char16_t (u"name"). */
#if defined(_WIN32)
typedef wchar_t mqxChar16;
#elif defined(__cplusplus)
typedef char16_t mqxChar16;
#else
typedef uint16_t mqxChar16;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Returns the interface version, 107. Cannot fail. */
MQX_API int32_t MQX_CALL mqxVersion(void);

/* Number of distinct colors (alpha ignored) among count pixels.
 * Returns 0 when count < 1 or scratch memory is unavailable. */
MQX_API int32_t MQX_CALL mqxCountRGB(const uint32_t* pixels, int32_t count);

/* Lists each distinct color once, in order of first occurrence, into colors,
 * with its pixel count in counts (all count entries of counts are cleared).
 * Returns the number listed; 0 when count < 1 or memory is unavailable. */
MQX_API int32_t MQX_CALL mqxSamplingRGB(const uint32_t* pixels, uint32_t* colors, int32_t* counts,
                                        int32_t count);

/* Clusters a weighted color list in place under a distance threshold and
 * writes the palette over colors. Returns the palette size; maxColors + 1
 * when more clusters are needed (weights[0] then holds the stopping seed's
 * position and colors is untouched); 0 for bad arguments or all-zero weights. */
MQX_API int32_t MQX_CALL mqxReduceColor(uint32_t* colors, int32_t* weights, int32_t maxColors,
                                        double threshold, int32_t entryCount);

/* Remaps pixels in place by selective Floyd-Steinberg error diffusion, from
 * position start to the end of the row where about 4 Mi positions have passed.
 * Returns the position to continue from (width * height when done); 0 on failure. */
MQX_API int32_t MQX_CALL mqxDitherImage(uint32_t* pixels, int32_t width, int32_t height,
                                        const uint32_t* palette, int32_t paletteLength,
                                        int32_t start);

/* Remaps pixels in place by ordered 4x4 dithering between each color's nearest
 * and partner palette entries; resumable like mqxDitherImage.
 * Returns the position to continue from (width * height when done); 0 on failure. */
MQX_API int32_t MQX_CALL mqxBayer4Image(uint32_t* pixels, int32_t width, int32_t height,
                                        const uint32_t* palette, int32_t paletteLength,
                                        int32_t start);

/* Collects the distinct colors of opaque pixels in order of first occurrence
 * into palette (room for 256). Returns their number, at most 256 (256 means
 * 256 or more); 0 when count < 1 or no pixel is opaque. */
MQX_API int32_t MQX_CALL mqxGetPalette(const uint32_t* pixels, int32_t count, uint32_t* palette);

/* Finds the first pixel in raster order whose value, read as signed, lies in
 * low..max(low, high). Returns (row << 16) | column; -1 when none matches,
 * the sizes are invalid, or the match lies beyond row 32767 or column 65535. */
MQX_API int32_t MQX_CALL mqxSearchARGB(const uint32_t* pixels, int32_t width, int32_t height,
                                       int32_t low, int32_t high);

/* Resizes by nearest-neighbour sampling into dst (every pixel written).
 * Returns 1; 0 when a size is below 1 or a pixel count does not fit 32 bits. */
MQX_API int32_t MQX_CALL mqxStretch(const uint32_t* src, int32_t srcWidth, int32_t srcHeight,
                                    uint32_t* dst, int32_t dstWidth, int32_t dstHeight);

/* Converts 24-bit bitmap rows to 8-bit nearest-palette-index rows; row
 * padding of dst is never written. Returns 1; 0 on bad arguments or no memory. */
MQX_API int32_t MQX_CALL VRAMCopyPalMode(const uint8_t* src, uint8_t* dst, int32_t width,
                                         int32_t height, const uint32_t* palette,
                                         int32_t paletteLength);

/* Number of distinct colors of 24-bit bitmap rows; 0 on bad sizes or no memory. */
MQX_API int32_t MQX_CALL VRAMCountColor(const uint8_t* src, int32_t width, int32_t height);

/* Collects up to 256 distinct colors of 24-bit rows, walking from the last
 * memory row to the first. Returns the number collected; 0 on bad sizes. */
MQX_API int32_t MQX_CALL VRAMGetPalette(const uint8_t* src, int32_t width, int32_t height,
                                        uint32_t* palette);

/* Histogram of the index bytes of 8-bit rows into counts (256 entries, all
 * written). Returns the number of distinct indexes; 0 on bad sizes. */
MQX_API int32_t MQX_CALL VRAMCountPalette(const uint8_t* src, int32_t width, int32_t height,
                                          int32_t* counts);

/* Writes 8-bit index rows as a 1-, 4- or 8-bit BMP file at path (UTF-16,
 * zero-terminated). colorTable holds 2, 16 or 256 entries. Returns 1; 0 on
 * any failure.
 * A regular file (or none) is replaced only once the new one is complete: a
 * failed save leaves the old file, or none, and no partial or temporary file.
 * A process killed part-way (SIGKILL, TerminateProcess) leaves the target
 * old or new. On Windows, where the file system makes hard links, it leaves
 * nothing else: the new file is deleted when closed, from its creation on,
 * and is linked over the target before it is closed. On Linux it leaves at
 * most one complete temporary file beside the target: the new file has no
 * name until it is complete; a new target then takes its name directly,
 * and an existing one is replaced by naming the file after the target
 * (".mqx-<hex>-<n>.tmp", the hex a hash of the target's name, n from 0 to 7
 * for saves of one target at the same moment) and renaming it over the
 * target at once, before it is closed; only a kill between those two calls
 * leaves it. The next save of the same target removes such leftovers of the
 * same user (a temporary whose writer still runs holds a lock and stays);
 * no save lists the directory, so its cost does not grow with the files in
 * it. Past eight saves of one target at the same moment, a save takes a
 * name of its own (".mqx-<pid>-<hex>.tmp"), and what a kill leaves under it
 * stays. Elsewhere, or on file systems without unnamed files, the temporary
 * has its name from the start, and a kill while writing leaves a partial one
 * that the next save of the target removes the same way. On Windows file
 * systems without links (FAT) the temporary ".mqx-<hex>-<hex>-<hex>.tmp" is
 * marked for deletion while it is written, and a kill as it is made, or
 * between clearing the mark and the rename, leaves it; every save there
 * removes such leftovers of the same user from the target's directory (a
 * temporary whose writer still runs holds an open handle and stays).
 * Nothing is flushed to the disk: a complete new file or the old
 * one, not durability against power loss. On POSIX systems a replaced file
 * keeps its permission bits, less setuid, setgid and sticky when its owner
 * or group changes (root replacing a user's file).
 *   - A symbolic link is followed, even a dangling one: its target is
 *     replaced, in the target's own directory, and the link stays. Chains
 *     are followed as far as the kernel does (40 links; then ELOOP).
 *   - A FIFO or a device is written directly, as any open for writing would;
 *     no replacement is possible there.
 *   - Other hard links to a replaced file keep its old contents, as with any
 *     atomic replacement.
 *   - Where no new file can be made beside the target (a writable file in a
 *     directory the caller may not write, or one owned by another user in a
 *     sticky directory), the file is rewritten in place. That path is not
 *     atomic: a failure part-way leaves a truncated or partial file.
 * A build without a file system (the WebAssembly modules for browsers)
 * returns 0 for every path; mqxEncodeBMP gives the bytes in memory. */
MQX_API int32_t MQX_CALL VRAMSaveFileBMPW(const mqxChar16* path, const uint8_t* src, int32_t width,
                                          int32_t height, const uint32_t* colorTable,
                                          int32_t bitsPerPixel);

/* ---- Extensions beyond the fourteen: the palette stage ----
 * The same conventions as above (caller-owned buffers, signed 32-bit sizes,
 * 0 on failure with every caller buffer unchanged, scratch memory released
 * on every way out). The results are integer arithmetic in a fixed order:
 * the same bytes on every platform and run.
 *
 * Typical use:
 *   uint32_t palette[256];
 *   int32_t k = mqxMakePalette(pixels, width, height, 16, MQX_PALETTE_SOFT_ALPHA, palette);
 *   for (int32_t pos = 0; k != 0 && pos != width * height;) {
 *     pos = mqxRemapIndexes(pixels, width, height, palette, k, MQX_REMAP_DIFFUSION,
 *                           indexes, pos, 0);
 *     if (pos == 0) break;  // bad arguments or out of memory
 *   }
 */

/* mqxMakePalette flags. Without MQX_PALETTE_SOFT_ALPHA a pixel of alpha 0 is
 * transparent and every other pixel opaque, whatever its alpha byte. */
#define MQX_PALETTE_SOFT_ALPHA 0x1 /* entries carry alpha; composited error minimized */
#define MQX_PALETTE_DITHER 0x2     /* opaque entries tuned for MQX_REMAP_DIFFUSION */

/* mqxRemapIndexes modes. */
#define MQX_REMAP_NEAREST 0   /* each pixel's nearest entry */
#define MQX_REMAP_DIFFUSION 1 /* mqxDitherImage's selective Floyd-Steinberg, damped */
#define MQX_REMAP_ORDERED 2   /* mqxBayer4Image's ordered 4x4 dither */
#define MQX_REMAP_UNDAMPED 3  /* mqxDitherImage's diffusion as it is: its indexes */

/* The palette of at most maxColors (1 to 256) entries 0xAARRGGBB for the
 * width * height pixels: the image's own colors when they fit, in order of
 * first occurrence; otherwise a variance split of the color census refined by
 * weighted k-means, of exactly maxColors entries. An image of more than 2^21
 * opaque colors is refined over a coarse census instead, one entry per 5-bit
 * cell (the mean of its pixels), in 12 rounds and without the
 * MQX_PALETTE_DITHER rounds: the same palette everywhere, in a fraction of the
 * time. Fully transparent pixels share one entry 0x00000000, which counts
 * toward maxColors (with maxColors 1 and opaque pixels present, the one entry
 * is opaque). Entries with alpha below 255 come first, then the opaque ones
 * (alpha 255). With MQX_PALETTE_SOFT_ALPHA, an image of partly transparent
 * pixels gets entries of any alpha, chosen for the error of the image
 * composited over black and over white; an image whose alpha bytes are only 0
 * and 255 gets the same palette either way. With MQX_PALETTE_DITHER a refined
 * palette of opaque entries (no partial alpha) is tuned for
 * MQX_REMAP_DIFFUSION: each entry moves to the mean of the colors that
 * diffusion carries onto it, as the error passed on shifts them (two rounds of
 * the diffusion over the image), which keeps the entries near the edges of the
 * image's colors; without it the palette serves the nearest and ordered modes
 * best. palette has room for maxColors entries. Returns the number of entries;
 * 0 on bad arguments (unknown flags included) or when memory is unavailable. */
MQX_API int32_t MQX_CALL mqxMakePalette(const uint32_t* pixels, int32_t width, int32_t height,
                                        int32_t maxColors, int32_t flags, uint32_t* palette);

/* mqxMakePalette shared with the host's threads (the library starts none):
 * `members` threads call it at once, each with its own member number 0 to
 * members - 1 and the same team block of MQX_TEAM_WORDS words, all set to 0
 * before the first member starts (a block serves one call). Member 0 takes
 * the arguments, computes the palette and hands parts of its loops to the
 * members waiting in their calls, which only serve and ignore their other
 * arguments; each returns what member 0 returns, once palette is written.
 * The entries are mqxMakePalette's, byte for byte, at any number of members.
 * Member 0 must be called, or the others wait for it for ever. team NULL:
 * mqxMakePalette itself. */
#define MQX_TEAM_WORDS 8
/* The word of the team block in which member 0 tells how far the call has
 * come, for a host's progress bar: 0 at the start, rising through the
 * census, the split, each k-means round and the tuning for diffusion, and
 * MQX_PROGRESS_WHOLE once the call is over (a stage that ends early, as
 * k-means does when it settles, skips ahead; the value never falls). Member
 * 0 stores it atomically; any thread of the host may read it at any time with
 * an atomic 64-bit load (__atomic_load_n, C11 atomic_load,
 * InterlockedCompareExchange64), members 1 included. The palette is the same
 * whether it is read or not. */
#define MQX_TEAM_PROGRESS 7
#define MQX_PROGRESS_WHOLE 10000
MQX_API int32_t MQX_CALL mqxMakePaletteShared(const uint32_t* pixels, int32_t width, int32_t height,
                                              int32_t maxColors, int32_t flags, uint32_t* palette,
                                              int64_t* team, int32_t member, int32_t members);

/* Remaps pixels onto palette (1 to 256 entries 0xAARRGGBB) and writes each
 * pixel's entry index to indexes (width * height bytes, row-major, stride
 * width). Resumable like mqxDitherImage: positions start to the end of the
 * row where budget positions have passed (budget 0, or above
 * MQX_PIXEL_BUDGET: MQX_PIXEL_BUDGET);
 * returns the position to continue from (width * height when done), 0 on
 * failure. start is 0 or what the previous call of the same pass returned;
 * for MQX_REMAP_NEAREST and MQX_REMAP_ORDERED, whose rows depend on nothing
 * but their own pixels and positions, any row start: disjoint bands of rows
 * may then be remapped by separate calls, at once from several threads.
 *   - A palette whose entries all have alpha 0 or 255: pixels of alpha 0 take
 *     the first entry of alpha 0 (or, without one, the nearest by color) and
 *     take no part in diffusion; every other pixel is matched by color among
 *     the entries of alpha 255, exactly as the fourteen exports match it.
 *   - A palette with partly transparent entries: opaque pixels as above (all
 *     entries when none is opaque); every other pixel takes the entry nearest
 *     in premultiplied color and alpha (composited over black and over
 *     white), and neither gives nor receives diffused error, so no color
 *     bleeds across alpha edges.
 * MQX_REMAP_DIFFUSION is damped: of the pixels matched by color, those at
 * (x, y) with x + 2y a multiple of 5 (one in five, on a fixed lattice) take
 * their nearest entry and stay out of the diffusion, so that error the
 * palette cannot absorb fades within a few pixels instead of building up
 * into stray dots; the others get what mqxDitherImage gives them with those
 * pixels transparent. The dithering modes use pixels as their working
 * memory: the pending error is carried in the rows below, as mqxDitherImage
 * carries it, and the processed pixels (and the pixels of the next row kept
 * out of the diffusion) hold values of no further use. */
MQX_API int32_t MQX_CALL mqxRemapIndexes(uint32_t* pixels, int32_t width, int32_t height,
                                         const uint32_t* palette, int32_t paletteLength,
                                         int32_t mode, uint8_t* indexes, int32_t start,
                                         int32_t budget);

/* ---- Extensions beyond the fourteen: host pixel formats ---- */

/* Sample layouts mqxPixelsFromBytes reads, each pixel's bytes in this order. */
#define MQX_BYTES_RGB 1  /* red, green, blue */
#define MQX_BYTES_RGBX 2 /* red, green, blue, one byte not looked at */
#define MQX_BYTES_RGBA 3 /* red, green, blue, alpha */
#define MQX_BYTES_L 4    /* gray */
#define MQX_BYTES_LA 5   /* gray, alpha */
#define MQX_BYTES_L16 6  /* gray, 16-bit little-endian: v * 255 / 65535 rounded */
#define MQX_BYTES_I32 7  /* gray, signed 32-bit little-endian: clamped to 0..65535, then as L16 */
#define MQX_BYTES_BGRA 8 /* blue, green, red, alpha: a 0xAARRGGBB pixel's little-endian bytes */

/* Extension. Converts width x height pixels of byte rows (row y at
 * src + y * srcStride) to 0xAARRGGBB pixels in dst, stride width; formats
 * without alpha give alpha 255. A pixel whose sample value equals
 * transparentKey (gray, 16-bit for L16 and I32, or 0x00RRGGBB; compared
 * before scaling; -1 for none) gets alpha 0 with its color kept. With
 * alphaThreshold T in 1..255 alpha below T becomes 0 and the rest 255; 0
 * keeps alpha. Returns the number of pixels written with alpha 0; -1 (dst
 * untouched) for an unknown format, a size below 1, a pixel count past
 * int32_t, srcStride below one row's bytes, or a key or threshold out of range. */
MQX_API int32_t MQX_CALL mqxPixelsFromBytes(const uint8_t* src, int32_t width, int32_t height,
                                            int32_t srcStride, int32_t format,
                                            int32_t transparentKey, int32_t alphaThreshold,
                                            uint32_t* dst);

/* Extension. Each pixel's palette index straight from a host's byte rows:
 * indexes (width * height bytes, row-major, stride width) as
 * mqxPixelsFromBytes(src, width, height, srcStride, format, -1, 0, pixels)
 * followed by mqxRemapIndexes(pixels, width, height, palette, paletteLength,
 * MQX_REMAP_NEAREST, indexes, 0, width * height) give them, without the
 * pixels in between. Its rows depend on nothing but their own bytes, so
 * disjoint bands of rows may be remapped by separate calls, at once from
 * several threads. Returns 1; 0 (nothing written) on the arguments that
 * either export refuses or when scratch memory is unavailable. */
MQX_API int32_t MQX_CALL mqxRemapBytesNearest(const uint8_t* src, int32_t width, int32_t height,
                                              int32_t srcStride, int32_t format,
                                              const uint32_t* palette, int32_t paletteLength,
                                              uint8_t* indexes);

/* Extension. Palette index bytes of count remapped pixels: indexes[i] is
 * values[j] for the last j whose colors[j] equals pixel i's color (alpha and
 * the entries' top bytes ignored); a pixel of alpha 0 gets transparentValue.
 * Returns 1; 0 for a count below 1, colorCount outside 1..256 or
 * transparentValue outside 0..255 (nothing written), when scratch memory is
 * unavailable (nothing written), or when an opaque pixel's color is in no
 * entry (every index written, that pixel's as transparentValue). */
MQX_API int32_t MQX_CALL mqxIndexPixels(const uint32_t* pixels, int32_t count,
                                        const uint32_t* colors, const uint8_t* values,
                                        int32_t colorCount, int32_t transparentValue,
                                        uint8_t* indexes);

/* ---- Extensions beyond the fourteen: BMP bytes in memory ---- */

/* The BMP file VRAMSaveFileBMPW would write for the same arguments, byte for
 * byte, into out (outCapacity bytes), for hosts without a file system.
 * Returns the file's size; out is written only when outCapacity is at least
 * that size, so outCapacity 0 asks for the size alone. 0 on bad arguments
 * (a size below 1, a depth other than 1, 4 or 8, outCapacity < 0). */
MQX_API int32_t MQX_CALL mqxEncodeBMP(const uint8_t* src, int32_t width, int32_t height,
                                      const uint32_t* colorTable, int32_t bitsPerPixel,
                                      uint8_t* out, int32_t outCapacity);

#ifdef __cplusplus
}
#endif

#endif /* MQXREDUCE_H */
