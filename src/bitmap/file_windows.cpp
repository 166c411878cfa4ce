// WriteFileReplacing for Windows: wide-character names, temporary file beside
// the target, checked writes, MoveFileExW over the target.
#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <cwchar>

#include "bitmap/file_replace.h"
#include "frame/scratch.h"

namespace mqx {
namespace {

// Room for L".mqx-" + 8 + L"-" + 8 + L"-" + 8 + L".tmp" and the terminator.
constexpr std::size_t TEMP_NAME_UNITS = 48;

bool IsValidUtf16(const wchar_t* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const uint32_t unit = static_cast<uint16_t>(text[i]);
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const uint32_t low = i + 1 < length ? static_cast<uint16_t>(text[i + 1]) : 0;
      if (low < 0xDC00 || low > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}

bool WriteAll(HANDLE file, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

// Creates a new, uniquely named file at temp (its directory part already
// copied, name written at temp + dirLength). Returns the handle or INVALID_HANDLE_VALUE.
HANDLE CreateTemporary(wchar_t* temp, std::size_t dirLength) {
  int local = 0;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const uint32_t mix =
        GetTickCount() ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&local));
    swprintf(temp + dirLength, TEMP_NAME_UNITS, L".mqx-%08lx-%08lx-%08x.tmp",
             static_cast<unsigned long>(GetCurrentProcessId()), static_cast<unsigned long>(mix),
             attempt);
    const HANDLE file =
        CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

bool WriteFileReplacing(const mqxChar16* path, const FilePart* parts, int partCount) {
  const std::size_t length = std::wcslen(path);
  if (length == 0 || !IsValidUtf16(path, length)) return false;
  // The temporary file goes into the target's directory, so that the final
  // move is a rename on one volume.
  // A drive prefix ("C:name") also ends the directory part; a colon further on
  // would name a stream of a file, not a directory.
  std::size_t dirLength = length;
  while (dirLength > 0 && path[dirLength - 1] != L'\\' && path[dirLength - 1] != L'/' &&
         !(dirLength == 2 && path[1] == L':')) {
    --dirLength;
  }
  if (dirLength == length) return false;  // ends in a separator: a directory, not a file

  wchar_t* temp =
      static_cast<wchar_t*>(ScratchAllocate((dirLength + TEMP_NAME_UNITS) * sizeof(wchar_t)));
  if (temp == nullptr) return false;
  std::wmemcpy(temp, path, dirLength);
  const HANDLE file = CreateTemporary(temp, dirLength);
  if (file == INVALID_HANDLE_VALUE) {
    ScratchRelease(temp);
    return false;
  }
  bool ok = true;
  for (int i = 0; ok && i < partCount; ++i) {
    ok = WriteAll(file, static_cast<const uint8_t*>(parts[i].data), parts[i].size);
  }
  // No FlushFileBuffers: the writer promises a complete file or the old one,
  // not durability against power loss, and a flush per file costs far more
  // than writing a small image.
  if (!CloseHandle(file)) ok = false;
  if (ok) ok = MoveFileExW(temp, path, MOVEFILE_REPLACE_EXISTING) != 0;
  if (!ok) DeleteFileW(temp);
  ScratchRelease(temp);
  return ok;
}

}  // namespace mqx

#endif  // _WIN32
