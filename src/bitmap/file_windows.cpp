// WriteFileReplacing for Windows: wide-character names, symbolic links
// followed to the file they name, devices and pipes written directly, regular
// files replaced through a temporary file beside them (linked over the target,
// or renamed where the file system makes no links), and a rewrite in place
// where the directory allows no new file.
#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "bitmap/file_replace.h"
#include "frame/scratch.h"

namespace mqx {

#if defined(MQX_TESTING)
namespace testing {
bool g_refuseLinkedTemporary = false;
void RefuseLinkedTemporary(bool refuse) { g_refuseLinkedTemporary = refuse; }
}  // namespace testing
#endif

namespace {

// Room for L".mqx-" + 8 + L"-" + 8 + L"-" + 8 + L".tmp" and the terminator.
constexpr std::size_t TEMP_NAME_UNITS = 48;
// Links followed before giving up, as a POSIX kernel would.
constexpr int MAX_LINK_HOPS = 40;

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

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The length of the directory part of path, its last separator included. A
// drive prefix ("C:name") also ends it; a colon further on would name a
// stream of a file, not a directory.
std::size_t DirectoryLength(const wchar_t* path, std::size_t length) {
  std::size_t dirLength = length;
  while (dirLength > 0 && !IsSeparator(path[dirLength - 1]) &&
         !(dirLength == 2 && path[1] == L':')) {
    --dirLength;
  }
  return dirLength;
}

// A copy of text[0, length) in scratch memory, terminated; null when out of memory.
wchar_t* CopyOf(const wchar_t* text, std::size_t length) {
  wchar_t* copy = static_cast<wchar_t*>(ScratchAllocate((length + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return nullptr;
  std::wmemcpy(copy, text, length);
  copy[length] = L'\0';
  return copy;
}

// The reparse data of a symbolic link; winnt.h leaves it out.
struct SymbolicLinkReparse {
  DWORD tag;
  WORD dataLength;
  WORD reserved;
  WORD substituteOffset;
  WORD substituteLength;
  WORD printOffset;
  WORD printLength;
  DWORD flags;
  wchar_t names[1];
};

// When link names a symbolic link, the path it points to (relative ones
// taken from the link's directory) in scratch memory, *isLink set. Null with
// *isLink clear for anything else; null with *isLink set on failure.
wchar_t* ReadSymbolicLink(const wchar_t* link, bool* isLink) {
  *isLink = false;
  const DWORD attributes = GetFileAttributesW(link);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return nullptr;
  }
  const HANDLE handle = CreateFileW(
      link, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  void* buffer = ScratchAllocate(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  const bool read =
      buffer != nullptr && DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer,
                                           MAXIMUM_REPARSE_DATA_BUFFER_SIZE, &got, nullptr);
  CloseHandle(handle);
  const SymbolicLinkReparse* data = static_cast<const SymbolicLinkReparse*>(buffer);
  // Other reparse points on files (deduplicated, placeholder, compressed
  // files) are the files themselves.
  if (!read || got < sizeof(SymbolicLinkReparse) || data->tag != IO_REPARSE_TAG_SYMLINK) {
    ScratchRelease(buffer);
    return nullptr;
  }
  *isLink = true;
  const std::size_t namesBytes = got - offsetof(SymbolicLinkReparse, names);
  if (std::size_t{data->printOffset} + data->printLength > namesBytes ||
      std::size_t{data->substituteOffset} + data->substituteLength > namesBytes) {
    ScratchRelease(buffer);
    return nullptr;
  }
  // The print name is the plain path; the substitute name the NT form
  // ("\??\C:\..."), whose prefix becomes the Win32 "\\?\".
  const bool usePrint = data->printLength != 0;
  const wchar_t* name =
      data->names + (usePrint ? data->printOffset : data->substituteOffset) / sizeof(wchar_t);
  const std::size_t nameLength =
      (usePrint ? data->printLength : data->substituteLength) / sizeof(wchar_t);
  const std::size_t base =
      (data->flags & SYMLINK_FLAG_RELATIVE) != 0 ? DirectoryLength(link, std::wcslen(link)) : 0;
  wchar_t* target = CopyOf(link, base + nameLength);
  if (target != nullptr) {
    std::wmemcpy(target + base, name, nameLength);
    if (!usePrint && nameLength >= 4 && std::wcsncmp(target + base, L"\\??\\", 4) == 0) {
      target[base + 1] = L'\\';
    }
  }
  ScratchRelease(buffer);
  return target;
}

// The file a write through path reaches, in scratch memory: path itself, or
// the end of its chain of symbolic links, which need not exist. Null for a
// loop, an unreadable link or no memory.
wchar_t* FollowLinks(const wchar_t* path, std::size_t length) {
  wchar_t* current = CopyOf(path, length);
  for (int hop = 0; current != nullptr && hop < MAX_LINK_HOPS; ++hop) {
    bool isLink = false;
    wchar_t* next = ReadSymbolicLink(current, &isLink);
    if (!isLink) return current;
    ScratchRelease(current);
    current = next;
  }
  ScratchRelease(current);
  return nullptr;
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

// Writes every part to file and closes it.
bool WriteAndClose(HANDLE file, const FilePart* parts, int partCount) {
  bool ok = true;
  for (int i = 0; ok && i < partCount; ++i) {
    ok = WriteAll(file, static_cast<const uint8_t*>(parts[i].data), parts[i].size);
  }
  if (!CloseHandle(file)) ok = false;
  return ok;
}

// Creates a new, uniquely named file at temp (its directory part already
// copied, name written at temp + dirLength), with the extra flags. Returns
// the handle or INVALID_HANDLE_VALUE with the error of the last attempt.
HANDLE CreateTemporary(wchar_t* temp, std::size_t dirLength, DWORD flags) {
  int local = 0;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const uint32_t mix =
        GetTickCount() ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&local));
    swprintf(temp + dirLength, TEMP_NAME_UNITS, L".mqx-%08lx-%08lx-%08x.tmp",
             static_cast<unsigned long>(GetCurrentProcessId()), static_cast<unsigned long>(mix),
             attempt);
    const HANDLE file = CreateFileW(temp, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}

// Marks file to be deleted once its last handle closes, or clears the mark.
// While marked, a process killed part-way leaves nothing behind, as the
// system closes its handles. False where the file system keeps no such mark.
bool DeleteOnClose(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) !=
         0;
}

// How an attempt to replace the target ended.
enum class Replace { REPLACED, NOT_REPLACED, NOT_PERMITTED };

// Renames the open file over target through its own handle, before it is
// closed, so that a kill leaves the complete temporary behind only in the
// moment between clearing its deletion mark and this call. False where the
// system or the file system takes no rename by handle.
bool RenameOpenFile(HANDLE file, const wchar_t* target) {
  const std::size_t length = std::wcslen(target);
  const std::size_t bytes = sizeof(FILE_RENAME_INFO) + length * sizeof(wchar_t);
  auto* rename = static_cast<FILE_RENAME_INFO*>(ScratchAllocate(bytes));
  if (rename == nullptr) return false;
  std::memset(rename, 0, bytes);
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
  std::wmemcpy(rename->FileName, target, length + 1);
  const bool renamed =
      SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(bytes)) != 0;
  ScratchRelease(rename);
  return renamed;
}

// The parts of the link request that winternl.h leaves out.
struct LinkInformation {
  BOOLEAN replaceIfExists;
  HANDLE rootDirectory;
  ULONG fileNameLength;
  wchar_t fileName[1];
};
constexpr ULONG FILE_LINK_INFORMATION_CLASS = 11;
using SetInformationFile = LONG(WINAPI*)(HANDLE, void* status, void* info, ULONG length,
                                         ULONG infoClass);
using DosPathToNtPath = BOOLEAN(WINAPI*)(const wchar_t* dosPath, UNICODE_STRING* ntPath,
                                         wchar_t** filePart, void* relative);
using FreeUnicodeString = void(WINAPI*)(UNICODE_STRING* text);

// The entry point name of ntdll, which kernel32 offers no call for.
template <typename Function>
Function NtdllEntry(const char* name) {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const FARPROC entry = ntdll != nullptr ? GetProcAddress(ntdll, name) : nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(entry));
}

// Gives the open file a second name, target, replacing whatever file is
// there, through its own handle. False where the system or the file system
// makes no hard links (FAT, some network shares) or the target cannot be
// replaced (open elsewhere, read-only).
bool LinkOpenFile(HANDLE file, const wchar_t* target) {
#if defined(MQX_TESTING)
  if (testing::g_refuseLinkedTemporary) return false;
#endif
  const auto setInformation = NtdllEntry<SetInformationFile>("NtSetInformationFile");
  const auto toNtPath = NtdllEntry<DosPathToNtPath>("RtlDosPathNameToNtPathName_U");
  const auto freeString = NtdllEntry<FreeUnicodeString>("RtlFreeUnicodeString");
  if (setInformation == nullptr || toNtPath == nullptr || freeString == nullptr) return false;
  UNICODE_STRING ntPath;
  if (!toNtPath(target, &ntPath, nullptr, nullptr)) return false;
  const std::size_t bytes = sizeof(LinkInformation) + ntPath.Length;
  auto* link = static_cast<LinkInformation*>(ScratchAllocate(bytes));
  bool linked = false;
  if (link != nullptr) {
    std::memset(link, 0, bytes);
    link->replaceIfExists = TRUE;
    link->fileNameLength = ntPath.Length;
    std::memcpy(link->fileName, ntPath.Buffer, ntPath.Length);
    IO_STATUS_BLOCK status;
    linked = setInformation(file, &status, link, static_cast<ULONG>(bytes),
                            FILE_LINK_INFORMATION_CLASS) >= 0;
    ScratchRelease(link);
  }
  freeString(&ntPath);
  return linked;
}

// Removes the temporaries in the directory target[0, dirLength) that saves
// killed between clearing the deletion mark and the rename left: a file of
// a temporary name that opens with no sharing (its writer holds it open
// with none) is left over, and goes when that handle closes.
void RemoveStaleTemporaries(const wchar_t* target, std::size_t dirLength) {
  static const wchar_t PATTERN[] = L".mqx-*.tmp";
  const std::size_t patternUnits = sizeof PATTERN / sizeof PATTERN[0];
  wchar_t* path = static_cast<wchar_t*>(
      ScratchAllocate((dirLength + MAX_PATH + patternUnits) * sizeof(wchar_t)));
  if (path == nullptr) return;
  std::wmemcpy(path, target, dirLength);
  std::wmemcpy(path + dirLength, PATTERN, patternUnits);
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(path, &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::size_t nameLength = std::wcslen(found.cFileName);
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || nameLength >= MAX_PATH) {
        continue;
      }
      std::wmemcpy(path + dirLength, found.cFileName, nameLength + 1);
      const HANDLE stale =
          CreateFileW(path, DELETE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (stale != INVALID_HANDLE_VALUE) CloseHandle(stale);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  ScratchRelease(path);
}

// How the first try at a replacement by link ended.
enum class Linked { LINKED, FAILED, UNLINKABLE };

// The whole file written into a new file beside target that is deleted when
// closed, from its creation on, and linked over the target before it is
// closed: whenever the process is killed, the system's close of its handles
// deletes the temporary name, and the target is old or new. UNLINKABLE (and
// nothing left) when the link is refused, or the temporary cannot be made;
// the caller then tries a rename, which reports the same errors and more.
Linked ReplaceThroughLink(const wchar_t* target, wchar_t* temp, std::size_t dirLength,
                          const FilePart* parts, int partCount) {
  const HANDLE file = CreateTemporary(temp, dirLength, FILE_FLAG_DELETE_ON_CLOSE);
  if (file == INVALID_HANDLE_VALUE) return Linked::UNLINKABLE;
  bool written = true;
  for (int i = 0; written && i < partCount; ++i) {
    written = WriteAll(file, static_cast<const uint8_t*>(parts[i].data), parts[i].size);
  }
  const bool linked = written && LinkOpenFile(file, target);
  const bool closed = CloseHandle(file) != 0;
  if (!written) return Linked::FAILED;
  if (!linked) return Linked::UNLINKABLE;
  return closed ? Linked::LINKED : Linked::FAILED;
}

// The whole file written into a new file beside target and moved over it;
// on failure the temporary file is removed. No FlushFileBuffers: the writer
// promises a complete file or the old one, not durability against power
// loss, and a flush per file costs far more than writing a small image.
Replace ReplaceThroughTemporary(const wchar_t* target, std::size_t dirLength, const FilePart* parts,
                                int partCount) {
  wchar_t* temp =
      static_cast<wchar_t*>(ScratchAllocate((dirLength + TEMP_NAME_UNITS) * sizeof(wchar_t)));
  if (temp == nullptr) return Replace::NOT_REPLACED;
  std::wmemcpy(temp, target, dirLength);
  const Linked linked = ReplaceThroughLink(target, temp, dirLength, parts, partCount);
  if (linked != Linked::UNLINKABLE) {
    ScratchRelease(temp);
    RemoveStaleTemporaries(target, dirLength);
    return linked == Linked::LINKED ? Replace::REPLACED : Replace::NOT_REPLACED;
  }
  // Where no link can be made, the temporary is marked for deletion instead,
  // a mark that can be cleared, and renamed over the target: a kill between
  // its creation and the mark, or between clearing the mark and the rename,
  // leaves it for the sweep of the next save.
  const HANDLE file = CreateTemporary(temp, dirLength, 0);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    ScratchRelease(temp);
    return error == ERROR_ACCESS_DENIED ? Replace::NOT_PERMITTED : Replace::NOT_REPLACED;
  }
  const bool marked = DeleteOnClose(file, true);
  bool written = true;
  for (int i = 0; written && i < partCount; ++i) {
    written = WriteAll(file, static_cast<const uint8_t*>(parts[i].data), parts[i].size);
  }
  if (written && marked) written = DeleteOnClose(file, false);
  Replace result = Replace::NOT_REPLACED;
  const bool renamed = written && RenameOpenFile(file, target);
  if (!CloseHandle(file)) written = false;
  if (renamed) {
    result = written ? Replace::REPLACED : Replace::NOT_REPLACED;
  } else if (written) {
    if (MoveFileExW(temp, target, MOVEFILE_REPLACE_EXISTING)) {
      result = Replace::REPLACED;
    } else if (GetLastError() == ERROR_ACCESS_DENIED) {
      result = Replace::NOT_PERMITTED;
    }
  }
  if (result != Replace::REPLACED && !renamed) DeleteFileW(temp);
  ScratchRelease(temp);
  RemoveStaleTemporaries(target, dirLength);
  return result;
}

}  // namespace

bool WriteFileReplacing(const mqxChar16* path, const FilePart* parts, int partCount) {
  const std::size_t length = std::wcslen(path);
  if (length == 0 || !IsValidUtf16(path, length)) return false;
  if (IsSeparator(path[length - 1])) return false;  // a directory, not a file

  // A link is written through, as an open would: its target is what gets
  // replaced, in the target's own directory, and the link stays a link.
  wchar_t* target = FollowLinks(path, length);
  if (target == nullptr) return false;
  const std::size_t targetLength = std::wcslen(target);
  const std::size_t dirLength = DirectoryLength(target, targetLength);
  bool ok = false;
  if (dirLength == targetLength) {
    ScratchRelease(target);
    return false;
  }

  // Opening what is there for writing, without changing it, tells a file we
  // may write from a device or pipe (written through this handle, as no
  // replacement is possible there) and from a file or directory we may not
  // write (refused, as opening it would be).
  const HANDLE existing = CreateFileW(target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD openError = existing == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  if (existing != INVALID_HANDLE_VALUE && GetFileType(existing) != FILE_TYPE_DISK) {
    ok = WriteAndClose(existing, parts, partCount);
  } else if (existing != INVALID_HANDLE_VALUE || openError == ERROR_FILE_NOT_FOUND ||
             openError == ERROR_PATH_NOT_FOUND) {
    const bool exists = existing != INVALID_HANDLE_VALUE;
    if (exists) CloseHandle(existing);
    const Replace result = ReplaceThroughTemporary(target, dirLength, parts, partCount);
    ok = result == Replace::REPLACED;
    // A file we may write in a directory that takes no new file from us: only
    // a rewrite in place can save it, and that is not atomic.
    if (result == Replace::NOT_PERMITTED && exists) {
      const HANDLE file = CreateFileW(target, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ok = file != INVALID_HANDLE_VALUE && WriteAndClose(file, parts, partCount);
    }
  }
  ScratchRelease(target);
  return ok;
}

}  // namespace mqx

#endif  // _WIN32
