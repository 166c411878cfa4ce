// Reading --palette: GIMP .gpl text, the PLTE/tRNS of an indexed PNG, the
// colors of any image, or a shipped palette by name.
#include "palette_file.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "mqxReduce.h"
#include "named_palettes.h"

namespace mqxtool {

using mqxio::Failure;
using mqxio::IoError;
using mqxio::IoStatus;

// Takes both shipped texts and file contents. Entries keep the order of their lines, duplicates
// included, and are opaque. After a failure the palette may hold the colors read before the bad
// line.
IoStatus ParseGpl(const std::string& text, std::vector<uint32_t>* palette) {
  palette->clear();
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (number == 1) {
      if (line.rfind("GIMP Palette", 0) != 0) {
        return Failure(IoError::kUnsupported,
                       "not a GIMP palette (first line is not \"GIMP Palette\")");
      }
      continue;
    }
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    // Only blanks precede first, so rfind can match nowhere but at first, and the comparison tests
    // for a prefix.
    if (line.rfind("Name:", first) == first || line.rfind("Columns:", first) == first) continue;
    std::istringstream fields(line);
    long channel[3];
    for (long& c : channel) {
      // Extraction stops after three numbers, so a color name behind them is ignored: "255 128 0
      // Orange" gives 0xFFFF8000.
      if (!(fields >> c) || c < 0 || c > 255) {
        return Failure(IoError::kCorrupt, "line " + std::to_string(number) +
                                              ": expected three values 0 to 255 (red green blue)");
      }
    }
    // Tested before the push, so 256 colors pass and the 257th fails.
    if (palette->size() == 256) return Failure(IoError::kCorrupt, "more than 256 colors");
    palette->push_back(0xFF000000u | static_cast<uint32_t>(channel[0]) << 16 |
                       static_cast<uint32_t>(channel[1]) << 8 | static_cast<uint32_t>(channel[2]));
  }
  if (number == 0) return Failure(IoError::kCorrupt, "file is empty");
  if (palette->empty()) return Failure(IoError::kCorrupt, "palette has no colors");
  return IoStatus();
}

// Builds the palette from the colors an image uses: pixels of alpha 128 or more count as opaque,
// and all the others share one transparent entry.
IoStatus ImagePalette(const mqxio::Image& image, std::vector<uint32_t>* palette) {
  palette->clear();
  std::vector<uint32_t> opaque;
  bool transparent = false;
  for (uint32_t p : image.pixels) {
    if ((p >> 24) >= 128) {
      // Forcing alpha to 255 also merges pixels that differ in alpha alone: 0x80102030 and
      // 0xFF102030 become the same word.
      opaque.push_back(0xFF000000u | p);  // mqxGetPalette skips alpha 0
    } else {
      transparent = true;
    }
  }
  const int32_t count = static_cast<int32_t>(opaque.size());
  uint32_t colors[256];
  const int32_t listed = count > 0 ? mqxGetPalette(opaque.data(), count, colors) : 0;
  if (count > 0 && listed < 1) return Failure(IoError::kNoMemory, "out of memory");
  // mqxGetPalette stops at 256: the census says how many there are.
  int32_t distinct = listed;
  // A list shorter than 256 is complete; a full one may have been cut short, so only then is the
  // separate count needed.
  if (listed == 256) {
    distinct = mqxCountRGB(opaque.data(), count);
    if (distinct < 1) return Failure(IoError::kNoMemory, "out of memory");
  }
  // The transparent entry takes a place of its own: 256 colors fit alone, but with one transparent
  // pixel they need 257 and are refused.
  const int32_t entries = distinct + (transparent ? 1 : 0);
  if (entries > 256) {
    return Failure(IoError::kUnsupported, "has " + std::to_string(distinct) + " colors" +
                                              (transparent ? " and transparent pixels" : "") +
                                              ", more than the 256 entries of a palette");
  }
  for (int32_t i = 0; i < listed; ++i) palette->push_back(0xFF000000u | colors[i]);
  // Comes last, so the indexes of the opaque colors do not depend on it.
  if (transparent) palette->push_back(0x00000000u);
  if (palette->empty()) return Failure(IoError::kCorrupt, "image has no pixels");
  return IoStatus();
}

IoStatus ReadPaletteFile(const std::string& path, std::vector<uint32_t>* palette) {
  struct stat info;
  // An existing file wins over a shipped palette of the same name, and a path with a slash is
  // never looked up as a name.
  if (stat(path.c_str(), &info) != 0 && path.find('/') == std::string::npos) {
    for (const NamedPaletteText& named : NamedPaletteTexts()) {
      if (strcasecmp(named.name, path.c_str()) == 0) return ParseGpl(named.gpl, palette);
    }
    std::string names;
    for (const NamedPaletteText& named : NamedPaletteTexts()) {
      names += (names.empty() ? "" : ", ") + std::string(named.name);
    }
    return Failure(IoError::kOpen, "no such file, nor a palette that ships (" + names + ")");
  }
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return Failure(IoError::kOpen, std::strerror(errno));
  // Serves to tell the formats apart and to feed ParseGpl. Images are read again from path, so the
  // size cap below does not cut them.
  std::string text;
  char chunk[4096];
  size_t got;
  // A palette is small; anything past 1 MiB is not one.
  while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0 && text.size() < (1u << 20)) {
    text.append(chunk, got);
  }
  const bool failed = std::ferror(in) != 0;
  // Saved before fclose, which may change errno. Opening a directory for reading can succeed, with
  // EISDIR arriving only at the first read.
  const int saved = errno;
  std::fclose(in);
  if (failed)
    return Failure(IoError::kOpen, saved == EISDIR ? "is a directory" : std::strerror(saved));
  if (text.rfind("GIMP Palette", 0) == 0) return ParseGpl(text, palette);
  if (text.empty()) return Failure(IoError::kCorrupt, "file is empty");
  // An indexed PNG keeps its palette as it is, order and unused entries too.
  if (text.size() >= 8 && std::memcmp(text.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
    const IoStatus indexed = mqxio::ReadPngPalette(path, palette);
    // kUnsupported here means a PNG without a palette, which goes on to have its colors collected
    // below; any other failure is final.
    if (indexed.ok() || indexed.error != IoError::kUnsupported) return indexed;
  }
  mqxio::Image image;
  const IoStatus read = mqxio::ReadImageFile(path, &image);
  // Only an unrecognized format is reworded to name what is accepted; other read errors pass
  // through unchanged.
  if (read.error == IoError::kUnsupported) {
    return Failure(IoError::kUnsupported,
                   "not a palette (expected a GIMP .gpl file or an image: " + read.reason + ")");
  }
  if (!read.ok()) return read;
  return ImagePalette(image, palette);
}

}  // namespace mqxtool
