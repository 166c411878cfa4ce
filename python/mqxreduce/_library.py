"""Finds and loads the mqxReduce shared library and declares its exports.

The library is looked for, in this order:

1. the file named by the environment variable MQXREDUCE_LIBRARY (a directory
   there is searched for the library's file name);
2. beside this package (a copy shipped inside it);
3. in the lib/ (bin/ on Windows) of the running Python's prefix, where
   ``cmake --install build --prefix "$VIRTUAL_ENV"`` puts it;
4. by the system's loader (LD_LIBRARY_PATH, the ldconfig cache, /usr/local/lib
   ...), and on Windows by ctypes.util.find_library, which searches PATH.

Every export uses the C calling convention: on 32-bit Windows that is
__cdecl, which is what ctypes.CDLL calls (WinDLL would be stdcall).
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import struct
import sys
import threading
from typing import Any, Dict, List, Mapping, Optional, Sequence, Tuple

ENVIRONMENT_VARIABLE = "MQXREDUCE_LIBRARY"



def file_names(platform: str) -> Tuple[str, ...]:
    """The library's file names on a platform, the preferred first."""
    if platform == "win32":
        return ("mqxReduce.dll",)
    if platform == "darwin":
        return ("libmqxReduce.1.dylib", "libmqxReduce.dylib")
    return ("libmqxReduce.so.1", "libmqxReduce.so")


FILE_NAMES = file_names(sys.platform)

_i32 = ctypes.c_int32
_ptr = ctypes.c_void_p

# name: (result type, argument types), in the order of the C header.
PROTOTYPES: Dict[str, Tuple[Any, Tuple[Any, ...]]] = {
    "mqxVersion": (_i32, ()),
    "mqxCountRGB": (_i32, (_ptr, _i32)),
    "mqxSamplingRGB": (_i32, (_ptr, _ptr, _ptr, _i32)),
    "mqxReduceColor": (_i32, (_ptr, _ptr, _i32, ctypes.c_double, _i32)),
    "mqxDitherImage": (_i32, (_ptr, _i32, _i32, _ptr, _i32, _i32)),
    "mqxBayer4Image": (_i32, (_ptr, _i32, _i32, _ptr, _i32, _i32)),
    "mqxGetPalette": (_i32, (_ptr, _i32, _ptr)),
    "mqxSearchARGB": (_i32, (_ptr, _i32, _i32, _i32, _i32)),
    "mqxStretch": (_i32, (_ptr, _i32, _i32, _ptr, _i32, _i32)),
    "VRAMCopyPalMode": (_i32, (_ptr, _ptr, _i32, _i32, _ptr, _i32)),
    "VRAMCountColor": (_i32, (_ptr, _i32, _i32)),
    "VRAMGetPalette": (_i32, (_ptr, _i32, _i32, _ptr)),
    "VRAMCountPalette": (_i32, (_ptr, _i32, _i32, _ptr)),
    "VRAMSaveFileBMPW": (_i32, (_ptr, _ptr, _i32, _i32, _ptr, _i32)),
    # Extensions: the palette stage, and host pixel formats.
    "mqxMakePalette": (_i32, (_ptr, _i32, _i32, _i32, _i32, _ptr)),
    "mqxRemapIndexes": (_i32, (_ptr, _i32, _i32, _ptr, _i32, _i32, _ptr, _i32, _i32)),
    "mqxPixelsFromBytes": (_i32, (_ptr, _i32, _i32, _i32, _i32, _i32, _i32, _ptr)),
    "mqxRemapBytesNearest": (_i32, (_ptr, _i32, _i32, _i32, _i32, _ptr, _i32, _ptr)),
    "mqxIndexPixels": (_i32, (_ptr, _i32, _ptr, _ptr, _i32, _i32, _ptr)),
}

_lock = threading.Lock()
_loaded: Optional[Tuple[ctypes.CDLL, str]] = None  # the library and where it came from


def candidates(environ: Optional[Mapping[str, str]] = None, platform: Optional[str] = None,
               prefix: Optional[str] = None, here: Optional[str] = None) -> List[Tuple[str, str]]:
    """The places to try, in order: (description, path or bare name)."""
    environ = os.environ if environ is None else environ
    platform = sys.platform if platform is None else platform
    prefix = sys.prefix if prefix is None else prefix
    here = os.path.dirname(os.path.abspath(__file__)) if here is None else here
    names = file_names(platform)
    explicit = environ.get(ENVIRONMENT_VARIABLE)
    if explicit:
        if os.path.isdir(explicit):
            return [(ENVIRONMENT_VARIABLE, os.path.join(explicit, n)) for n in names]
        return [(ENVIRONMENT_VARIABLE, explicit)]
    places = [("the package", os.path.join(here, n)) for n in names]
    libdir = "bin" if platform == "win32" else "lib"
    places += [("the Python prefix", os.path.join(prefix, libdir, n)) for n in names]
    places += [("the system loader", n) for n in names]
    return places


def _declare(dll: ctypes.CDLL) -> ctypes.CDLL:
    for name, (result, arguments) in PROTOTYPES.items():
        function = getattr(dll, name)
        function.restype = result
        function.argtypes = arguments
    return dll


def load() -> ctypes.CDLL:
    """The loaded library, loading it on first use. Raises OSError with the
    places tried when it is nowhere to be found."""
    global _loaded
    with _lock:
        if _loaded is not None:
            return _loaded[0]
        tried: List[str] = []
        places = candidates()
        if sys.platform == "win32" and ENVIRONMENT_VARIABLE not in os.environ:
            found = ctypes.util.find_library("mqxReduce")
            if found:
                places.append(("PATH", found))
        for where, path in places:
            bare = os.sep not in path and (os.altsep is None or os.altsep not in path)
            if not bare and not os.path.exists(path):
                tried.append(f"{path} ({where}): no such file")
                continue
            try:
                dll = ctypes.CDLL(path, use_errno=True)
            except OSError as error:
                tried.append(f"{path} ({where}): {error}")
                if where == ENVIRONMENT_VARIABLE:
                    break
                continue
            _loaded = (_declare(dll), path)
            return dll
        hint = ""
        if sys.platform == "win32" and struct.calcsize("P") == 8:
            hint = " mqxReduce.dll is a 32-bit DLL: it needs a 32-bit Python."
        raise OSError(
            "mqxReduce library not found; set MQXREDUCE_LIBRARY to its file, e.g. "
            f"PREFIX/lib/{FILE_NAMES[0]}.{hint} Tried: " + "; ".join(tried))


def path() -> str:
    """Where the library in use was loaded from (a path or a bare file name)."""
    load()
    assert _loaded is not None
    return _loaded[1]


HOST_VARIABLE = "MQXREDUCE"


def host_path() -> Optional[str]:
    """The mqxreduce command to run for batches: the file MQXREDUCE names,
    else the one built into the package, else mqxreduce on PATH; None when
    there is none."""
    import shutil

    explicit = os.environ.get(HOST_VARIABLE)
    if explicit:
        return os.path.abspath(explicit)
    name = "mqxreduce.exe" if sys.platform == "win32" else "mqxreduce"
    bundled = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bin", name)
    if os.path.exists(bundled):
        return bundled
    return shutil.which(name)


def errno_after_call() -> int:
    """The C errno the last library call left on this thread."""
    return ctypes.get_errno()


def reset_errno() -> None:
    ctypes.set_errno(0)
