"""The package's build backend (PEP 517), in the standard library alone, so
that `pip install ./python` needs nothing from the network: it builds the
mqxReduce library (and the mqxreduce host, where its image libraries are
installed) with CMake and puts them inside the wheel, beside the package's
modules, where the package looks first.

The project's CMake tree is the directory above python/ in a checkout, or
python/project/ in a source distribution. MQXREDUCE_BUILD_JOBS caps the
parallel build jobs (default: the processor count).
"""

from __future__ import annotations

import base64
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile
from typing import Any, Dict, List, Optional, Tuple

HERE = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))  # python/
NAME = "mqxreduce"
# What a source distribution carries of the CMake tree.
PROJECT_PARTS = ("CMakeLists.txt", "cmake", "include", "src", "tools")


def _project_root() -> str:
    for root in (os.path.join(HERE, "project"), os.path.dirname(HERE)):
        listing = os.path.join(root, "CMakeLists.txt")
        if os.path.exists(listing):
            with open(listing, encoding="utf-8") as f:
                if "project(mqxReduce" in f.read():
                    return root
    raise RuntimeError(f"no mqxReduce CMake tree above {HERE} or in {HERE}/project")


def _version() -> str:
    """The project's version, from its CMakeLists.txt: the one place it is written."""
    with open(os.path.join(_project_root(), "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(mqxReduce VERSION ([0-9.]+)", f.read())
    if not found:
        raise RuntimeError("CMakeLists.txt names no project version")
    return found.group(1)


def _project_table() -> Dict[str, Any]:
    with open(os.path.join(HERE, "pyproject.toml"), "rb") as f:
        text = f.read()
    try:
        import tomllib
    except ImportError:  # before Python 3.11: the few simple keys this file uses
        table: Dict[str, Any] = {}
        section = ""
        for line in text.decode("utf-8").splitlines():
            line = line.strip()
            if line.startswith("["):
                section = line
            elif section == "[project]" and "=" in line:
                key, value = (part.strip() for part in line.split("=", 1))
                if value.startswith("["):
                    table[key] = re.findall(r'"([^"]*)"', value)
                else:
                    table[key] = value.strip('"')
        return table
    return dict(tomllib.loads(text.decode("utf-8"))["project"])


def _metadata() -> str:
    project = _project_table()
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {_version()}",
             f"Summary: {project.get('description', '')}"]
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    lines += [f"Requires-Dist: {dependency}" for dependency in project.get("dependencies", [])]
    return "\n".join(lines) + "\n"


def _tag() -> str:
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"py3-none-{platform}"


def _run(command: List[str]) -> None:
    print("mqxreduce build:", " ".join(command), file=sys.stderr)
    subprocess.run(command, check=True, stdout=sys.stderr)


def _build_library(build_dir: str) -> Tuple[str, Optional[str]]:
    """Builds the library and, where possible, the host; their paths."""
    if shutil.which("cmake") is None:
        raise RuntimeError("building mqxreduce needs cmake and a C++ compiler "
                           "(Debian: apt-get install cmake g++)")
    jobs = os.environ.get("MQXREDUCE_BUILD_JOBS") or str(os.cpu_count() or 2)
    # Relative run paths, so that the host finds the library beside it in the wheel.
    _run(["cmake", "-S", _project_root(), "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
          "-DMQX_BUILD_TESTS=OFF", "-DMQX_BUILD_BENCH=OFF", "-DMQX_BUILD_FUZZ=OFF",
          "-DMQX_INSTALL=OFF", "-DMQX_BUILD_TOOLS=ON", "-DCMAKE_BUILD_RPATH_USE_ORIGIN=ON"])
    _run(["cmake", "--build", build_dir, "--target", "mqxReduce", "-j", jobs])
    library = os.path.join(build_dir, "libmqxReduce.so.1")
    if sys.platform == "darwin":
        library = os.path.join(build_dir, "libmqxReduce.1.dylib")
    host: Optional[str] = None
    if os.path.exists(os.path.join(build_dir, "tools", "CMakeFiles", "mqxreduce.dir")):
        _run(["cmake", "--build", build_dir, "--target", "mqxreduce", "-j", jobs])
        host = os.path.join(build_dir, "tools", "mqxreduce")
    if not os.path.exists(library):
        raise RuntimeError(f"the build made no {library}")
    return library, host


def _build_dir() -> Tuple[str, bool]:
    """A build tree kept between installs in a checkout (build/ is ignored by
    git), or a temporary one; (path, temporary)."""
    root = _project_root()
    if root == os.path.dirname(HERE) and os.access(root, os.W_OK):
        return os.path.join(root, "build", "python-wheel"), False
    return tempfile.mkdtemp(prefix="mqxreduce-build-"), True


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _dist_info(version: str) -> str:
    return f"{NAME}-{version}.dist-info"


def _write_metadata(directory: str) -> str:
    info = os.path.join(directory, _dist_info(_version()))
    os.makedirs(info, exist_ok=True)
    with open(os.path.join(info, "METADATA"), "w", encoding="utf-8") as f:
        f.write(_metadata())
    return os.path.basename(info)


# --- the PEP 517 hooks -----------------------------------------------------


def get_requires_for_build_wheel(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return []


def prepare_metadata_for_build_wheel(metadata_directory: str,
                                     config_settings: Optional[Dict[str, Any]] = None) -> str:
    return _write_metadata(metadata_directory)


def build_wheel(wheel_directory: str, config_settings: Optional[Dict[str, Any]] = None,
                metadata_directory: Optional[str] = None) -> str:
    version = _version()
    build_dir, temporary = _build_dir()
    try:
        library, host = _build_library(build_dir)
        files: List[Tuple[str, bytes, int]] = []  # (name in the wheel, data, mode)
        package = os.path.join(HERE, NAME)
        for name in sorted(os.listdir(package)):
            if name.endswith(".py") or name == "py.typed":
                with open(os.path.join(package, name), "rb") as f:
                    files.append((f"{NAME}/{name}", f.read(), 0o644))
        with open(library, "rb") as f:
            files.append((f"{NAME}/{os.path.basename(library)}", f.read(), 0o755))
        if host is not None:
            with open(host, "rb") as f:
                files.append((f"{NAME}/bin/mqxreduce", f.read(), 0o755))
    finally:
        if temporary:
            shutil.rmtree(build_dir, ignore_errors=True)
    info = _dist_info(version)
    wheel_text = (f"Wheel-Version: 1.0\nGenerator: {NAME} backend\nRoot-Is-Purelib: false\n"
                  f"Tag: {_tag()}\n")
    files.append((f"{info}/METADATA", _metadata().encode(), 0o644))
    files.append((f"{info}/WHEEL", wheel_text.encode(), 0o644))
    record = [_record_line(name, data) for name, data, _ in files] + [f"{info}/RECORD,,"]
    files.append((f"{info}/RECORD", ("\n".join(record) + "\n").encode(), 0o644))
    filename = f"{NAME}-{version}-{_tag()}.whl"
    with zipfile.ZipFile(os.path.join(wheel_directory, filename), "w",
                         zipfile.ZIP_DEFLATED) as wheel:
        for name, data, mode in files:
            entry = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            entry.external_attr = (0o100000 | mode) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(entry, data)
    return filename


def build_sdist(sdist_directory: str, config_settings: Optional[Dict[str, Any]] = None) -> str:
    """The package and the CMake tree it builds (under project/)."""
    version = _version()
    base = f"{NAME}-{version}"
    root = _project_root()
    filename = f"{base}.tar.gz"

    def skip(info: tarfile.TarInfo) -> Optional[tarfile.TarInfo]:
        parts = info.name.split("/")
        return None if "__pycache__" in parts or "build" in parts[:3] else info

    with tarfile.open(os.path.join(sdist_directory, filename), "w:gz") as archive:
        for name in ("pyproject.toml", NAME, "backend"):
            archive.add(os.path.join(HERE, name), f"{base}/{name}", filter=skip)
        for part in PROJECT_PARTS:
            archive.add(os.path.join(root, part), f"{base}/project/{part}", filter=skip)
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        data = _metadata().encode()
        info.size = len(data)
        archive.addfile(info, io.BytesIO(data))
    return filename
