"""Finds and loads libzelo, and makes the calls that report an outcome.

The library is looked for, in this order:

1. ``ZELO_LIBRARY``: the path of ``libzelo.so`` (or of the folder that holds
   it); when set, nothing else is tried.
2. A build tree: ``build/`` beside this package's source (running from a
   checkout), or the build tree that ``pip install`` found beside the
   package's source when it installed it.
3. ``pkg-config --variable=libdir zelo`` (an installed library).
4. The dynamic loader's own search path (``libzelo.so.2``).
"""

from __future__ import annotations

import os
import shutil
import subprocess
import threading
from pathlib import Path
from typing import Iterator, List, Optional, Tuple

import cffi

from . import _cdef
from ._errors import LibraryNotFound, error_from_outcome

SONAME = "libzelo.so.2"

ffi = cffi.FFI()
ffi.cdef(_cdef.PACK1, pack=1)
ffi.cdef(_cdef.PACK4, pack=4)
ffi.cdef(_cdef.MAIN)


def _library_in(folder: Path) -> Optional[Path]:
    for name in (SONAME, "libzelo.so"):
        if (folder / name).is_file():
            return folder / name
    return None


def _pkg_config_libdir() -> Optional[Path]:
    exe = shutil.which("pkg-config")
    if exe is None:
        return None
    try:
        out = subprocess.run([exe, "--variable=libdir", "zelo"], capture_output=True, text=True,
                             timeout=10, check=False)
    except (OSError, subprocess.SubprocessError):
        return None
    libdir = out.stdout.strip()
    return Path(libdir) if out.returncode == 0 and libdir else None


def _candidates() -> Iterator[Tuple[str, str]]:
    """(where, what to dlopen) in the order they are tried."""
    here = Path(__file__).resolve().parent
    source_build = here.parent.parent / "build"
    found = _library_in(source_build)
    if found is not None:
        yield "build tree", str(found)
    try:
        from ._where import BUILD_LIBRARY  # written by setup.py at install time
    except ImportError:
        BUILD_LIBRARY = ""
    if BUILD_LIBRARY and Path(BUILD_LIBRARY).is_file():
        yield "build tree recorded at install", BUILD_LIBRARY
    libdir = _pkg_config_libdir()
    if libdir is not None:
        found = _library_in(libdir)
        if found is not None:
            yield "pkg-config", str(found)
    yield "dynamic loader", SONAME


def _load() -> Tuple[object, str]:
    explicit = os.environ.get("ZELO_LIBRARY", "")
    if explicit:
        path = Path(explicit)
        if path.is_dir():
            found = _library_in(path)
            path = found if found is not None else path / SONAME
        try:
            return ffi.dlopen(str(path)), str(path)
        except OSError as e:
            raise LibraryNotFound(f"ZELO_LIBRARY={explicit}: cannot load {path}: {e}") from None
    tried: List[str] = []
    for where, name in _candidates():
        try:
            return ffi.dlopen(name), name
        except OSError as e:
            tried.append(f"{where}: {name} ({e})")
    raise LibraryNotFound("libzelo not found; set ZELO_LIBRARY to the path of libzelo.so.2. Tried:\n  "
                          + "\n  ".join(tried))


lib, LIBRARY_PATH = _load()
# What the zelo program turns on, so that both read files alike: GIF files
# read as other decoders read them, MPEG-2 video, pictures larger than
# 4096 x 4096 or smaller than 4 x 4, today's movie and sound files (MP4,
# MKV, WebM, FLAC, Opus ... in; animated GIF, MP4, WebM, MKV, MP3 and FLAC out).
lib.ZeloEnableFullGIF()
lib.ZeloEnableMPEG2()
lib.ZeloEnableLargePictures()
lib.ZeloEnableSmallPictures()
lib.ZeloEnableMediaFormats()

# The library keeps one last-error record for the process. A call and the
# reading of its outcome are made under this lock, so that another Python
# thread cannot slip a call in between; a conversion holds it for its whole
# run (the library runs one conversion at a time anyway). Re-entrant:
# callbacks of a run call the image and sound exports on the same thread.
api_lock = threading.RLock()

C = _cdef.CONSTANTS
UNDEF = C["UNDEF"]
UNDEF_REAL = _cdef.UNDEF_REAL


def outcome() -> Tuple[int, int, int, str]:
    """Result, category, code and text of the last export (lock held)."""
    info = ffi.new("ErrorInfo *")
    lib.ZeloGetLastError(info)
    text = ffi.new("char[1200]")
    lib.ZeloMakeErrorStr(info, text)
    return info.Result, info.Category, info.Code, decode(ffi.string(text))


def check(what: Optional[str] = None) -> None:
    """Raises the error of the last export, if it failed (lock held)."""
    result, category, code, text = outcome()
    if result != 0:
        raise error_from_outcome(result, category, code, text, what)


def call(fn, *args, what: Optional[str] = None):
    """Calls an export and raises its error; returns its value."""
    with api_lock:
        value = fn(*args)
        check(what)
        return value


def encode(path) -> bytes:
    """A file name or text as the library takes it (bytes, no NUL)."""
    if isinstance(path, bytes):
        data = path
    elif isinstance(path, os.PathLike):
        data = os.fsencode(path)
    else:
        data = os.fsencode(str(path))
    if b"\0" in data:
        raise ValueError(f"a name with a NUL byte: {path!r}")
    return data


def decode(data: bytes) -> str:
    """A text of the library (file names keep undecodable bytes)."""
    return os.fsdecode(data)


def time_text(seconds: float) -> str:
    """Seconds as hh:mm:ss, as the library writes them."""
    buf = ffi.new("char[32]")
    with api_lock:
        lib.ZeloMakeTimeStr(max(0.0, float(seconds)), buf)
    return decode(ffi.string(buf))
