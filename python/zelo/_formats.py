"""The file formats and their codecs.

The library lists its formats (``ZeloGetFormats``): number, short name,
description, the extensions it reads and the ones that select its writer,
and what its files carry. Codecs come from ``ZeloCodecsInit`` and
``ZeloCodecsGetInfo``.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import List, Optional, Tuple, Union

from ._lib import UNDEF, api_lock, decode, encode, ffi, lib


@dataclass(frozen=True)
class Format:
    """One file format of the library."""
    id: int
    name: str
    description: str
    #: Extensions the library reads (with the dot); empty when it reads none.
    read_extensions: Tuple[str, ...]
    #: The extension that selects its writer, or "" when it is not written.
    write_extension: str
    #: Whether an output of this format takes sound.
    sound: bool
    #: Whether an output of this format takes sound only (no pictures).
    sound_only: bool = False

    @property
    def reads(self) -> bool:
        return bool(self.read_extensions)

    @property
    def writes(self) -> bool:
        return bool(self.write_extension)


# Codec names of the formats other than AVI (whose codecs go by their
# four-character codes): format id, name, codec number.
_CODEC_NAMES = (
    (7, "best", 0), (7, "fast", 1), (1, "none", 0), (1, "rle", 1), (13, "none", 0), (13, "rle", 1),
    (14, "none", 0), (14, "rle", 1), (15, "binary", 0), (15, "ascii", 1), (10, "none", 1),
    (10, "lzw", 5), (10, "jpeg", 7), (10, "packbits", 32773), (10, "deflate", 32946),
    (11, "mpeg1", 1), (11, "mpeg2", 2),
    (20, "libx264", 0), (22, "libvpx-vp9", 0), (21, "ffv1", 0), (21, "libx264", 1), (21, "libvpx-vp9", 2),
)

AVI = 6
PNG = 9
_CARRIES_SOUND = 0x10  # ZELO_FORMAT_SOUND
_SOUND_ONLY = 0x04  # ZELO_FORMAT_SOUND_ONLY


def _all() -> List[Format]:
    with api_lock:
        count = lib.ZeloGetFormats(ffi.NULL, 0)
        infos = ffi.new("ZeloFormatInfo[]", max(count, 1))
        count = min(count, lib.ZeloGetFormats(infos, count))
    out = []
    for i in infos[0:count]:
        writes = decode(ffi.string(i.writeExtensions)).split()
        out.append(Format(int(i.id), decode(ffi.string(i.name)), decode(ffi.string(i.description)),
                          tuple(decode(ffi.string(i.readExtensions)).split()), writes[0] if writes else "",
                          bool(i.writeCaps & _CARRIES_SOUND), bool(i.writeCaps & _SOUND_ONLY)))
    return out


def formats() -> List[Format]:
    """Every file format: id, name, description, extensions read and written."""
    return _all()


def format_of(word: Union[str, int]) -> Optional[Format]:
    """A format by name ("png"), extension ("png", ".png") or id."""
    table = _all()
    if isinstance(word, int):
        return next((f for f in table if f.id == word), None)
    w = str(word).lower()
    if w.isdigit():
        return format_of(int(w))
    ext = w if w.startswith(".") else "." + w
    for f in table:
        if w == f.name or (f.write_extension and ext == f.write_extension):
            return f
    for f in table:
        if ext in f.read_extensions:
            return f
    return None


def output_format(path) -> Optional[Format]:
    """The format an output name selects, or None when none writes it."""
    with api_lock:
        fid = lib.ZeloGetFileFmtID(encode(path))
    return None if fid == UNDEF else format_of(int(fid))


@dataclass(frozen=True)
class Codec:
    """One codec of an output format."""
    format: int
    #: The number (AVI: the four-character code as a number) to pass as codec.
    id: int
    #: The name ``codec=`` takes: a four-character code for AVI, else a word or the number.
    name: str
    description: str
    quality: Optional[Tuple[int, int, int]]  # (lowest, highest, default) when adjustable
    data_rate: Optional[Tuple[int, int, int]]
    key_frames: Optional[Tuple[int, int, int]]
    levels: Optional[Tuple[int, int]]


def fourcc_text(code: int) -> str:
    return bytes((code >> (8 * b)) & 255 for b in range(4)).decode("latin-1")


def codecs(fmt: Union[str, int], size: Tuple[int, int] = (320, 240), depth: int = 24) -> List[Codec]:
    """The codecs an output format offers for pictures of ``size`` and
    ``depth`` (AVI: the installed compressors that take them)."""
    f = format_of(fmt)
    if f is None:
        raise ValueError(f"no format {fmt!r}; zelo.formats() lists them")
    out: List[Codec] = []
    info = ffi.new("ZeloCodecInfo *")
    with api_lock:
        count = lib.ZeloCodecsInit(f.id, int(size[0]), int(size[1]), int(depth))
        for i in range(1, count + 1):
            if lib.ZeloCodecsGetInfo(f.id, info, i) != 0:
                continue
            if f.id == AVI:
                name = fourcc_text(info.codec & 0xFFFFFFFF).rstrip(" ")
            else:
                name = next((n for fid, n, c in _CODEC_NAMES if fid == f.id and c == info.codec),
                            str(info.codec))
            out.append(Codec(
                f.id, int(info.codec), name, decode(ffi.string(info.description)),
                (info.qualityMin, info.qualityMax, info.qualityDefault) if info.qualityAdjustable else None,
                (info.dataRateMin, info.dataRateMax, info.dataRateDefault) if info.dataRateAdjustable else None,
                (info.keyFrameRateMin, info.keyFrameRateMax, info.keyFrameRateDefault)
                if info.keyFrameRateAdjustable else None,
                (info.levelMin, info.levelMax) if info.levelMax > 0 else None))
    return out


def codec_id(fid: int, codec: Union[str, int]) -> int:
    """The codec number for ``codec=``: a number, a name of the format
    ("fast", "deflate"), for AVI a four-character code ("MJPG", "FFV1"),
    for PNG the compression level (0 fastest to 9 smallest)."""
    if fid == PNG:
        level = codec if isinstance(codec, int) else int(codec) if str(codec).isdigit() else -1
        if not 0 <= level <= 9:
            raise ValueError(f"a PNG codec is a compression level, 0 (fastest) to 9 (smallest); not {codec!r}")
        return level
    if isinstance(codec, int):
        return codec
    text = str(codec)
    if fid == AVI:
        want = text.rstrip(" ")
        installed = [c.id for c in codecs(AVI)]
        # Codes that differ only in case are different compressors: an exact match first.
        for code in installed:
            if fourcc_text(code & 0xFFFFFFFF).rstrip(" ") == want:
                return code
        for code in installed:
            if fourcc_text(code & 0xFFFFFFFF).rstrip(" ").lower() == want.lower():
                return code
        raise ValueError(f"no AVI compressor {text!r} is installed; zelo.codecs('avi') lists them")
    t = text.lower()
    for f, name, number in _CODEC_NAMES:
        if f == fid and (t == name or t == str(number)):
            return number
    accepted = ", ".join(name for f, name, _ in _CODEC_NAMES if f == fid) or "none: no codec choice"
    raise ValueError(f"unknown codec {text!r} for {format_of(fid).name}; accepted: {accepted}")
