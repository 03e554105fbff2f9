"""The file formats and their codecs.

The library names its formats by number; their short names, extensions and
whether their output takes sound are kept in the one table below, as the
``zelo`` program keeps them. Whether a format is written is the library's
own answer for its extension (``ZeloGetFileFmtID``); codecs come from
``ZeloCodecsInit`` and ``ZeloCodecsGetInfo``.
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

    @property
    def reads(self) -> bool:
        return bool(self.read_extensions)

    @property
    def writes(self) -> bool:
        return bool(self.write_extension)


# id, name, read extensions, extension of the writer, output takes sound, description
_TABLE = (
    (1, "tga", ".tga", ".tga", False, "Truevision Targa"),
    (2, "pcx", ".pcx", ".pcx", False, "Zsoft Paintbrush"),
    (3, "bmp", ".bmp .dib .rle", ".bmp", False, "Windows bitmap"),
    (4, "gif", ".gif .giff", "", False, "Graphics Interchange Format (pictures and animations)"),
    (5, "flic", ".flc .fli", ".flc", False, "Autodesk FLIC animation"),
    (6, "avi", ".avi", ".avi", True, "Audio Video Interleaved movie"),
    (7, "jex", ".jex", ".jex", True, "Joint Encoding Exchange movie (lossless)"),
    (8, "jpeg", ".jpg .jpeg .jif .jfif .jpe", ".jpg", False, "JPEG picture"),
    (9, "png", ".png", ".png", False, "Portable Network Graphics"),
    (10, "tiff", ".tif .tiff", ".tif", False, "Tagged Image File Format"),
    (11, "mpeg", ".mpg .mpeg .m1v .m2v .mpe .mp3 .mpa .mp2", ".mpg", True, "MPEG video and audio"),
    (12, "wav", ".wav", ".wav", True, "Wave sound"),
    (13, "sgi", ".rgb .rgba .bw .sgi", ".sgi", False, "Silicon Graphics image"),
    (14, "ras", ".ras .sun .im1", ".ras", False, "Sun raster image"),
    (15, "pnm", ".pnm .ppm .pgm .pbm .pam", ".ppm", False, "Portable anymap"),
    (16, "bay", ".bay", "", False, "Bayer raw camera image"),
    (17, "xpm", ".xpm", ".xpm", False, "X PixMap"),
    (18, "mp2", "", ".mp2", True, "MPEG audio layer II"),
    (19, "ogg", ".ogg", ".ogg", True, "Ogg Vorbis sound"),
    (20, "mp4", ".mp4 .m4v .mov .qt .3gp .3g2", ".mp4", True, "MPEG-4 / QuickTime movie (written as H.264 + AAC)"),
    (21, "mkv", ".mkv .mka .mk3d", ".mkv", True, "Matroska movie (written as FFV1 + FLAC, lossless)"),
    (22, "webm", ".webm", ".webm", True, "WebM movie (written as VP9 + Opus)"),
    (23, "ts", ".ts .mts .m2ts .m2t", "", False, "MPEG transport stream"),
    (24, "wmv", ".wmv .asf", "", False, "Windows Media / ASF movie"),
    (25, "flv", ".flv", "", False, "Flash Video"),
    (26, "flac", ".flac", ".flac", True, "FLAC lossless sound"),
    (27, "opus", ".opus", "", False, "Opus sound (and Ogg files holding Opus)"),
    (28, "m4a", ".m4a .aac", "", False, "AAC sound"),
    (29, "wma", ".wma", "", False, "Windows Media Audio"),
    (30, "aiff", ".aif .aiff .aifc", "", False, "AIFF sound"),
    (31, "mp3", "", ".mp3", True, "MP3 sound (read as mpeg)"),
    (32, "animgif", "", ".gif", False, "Animated GIF (read as gif)"),
)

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
SOUND_ONLY = (12, 18, 19, 26, 31)


def _writes(ext: str, fid: int) -> bool:
    if not ext:
        return False
    with api_lock:
        return lib.ZeloGetFileFmtID(b"x" + ext.encode()) == fid


def _all() -> List[Format]:
    return [Format(fid, name, what, tuple(reads.split()), ext if _writes(ext, fid) else "", sound)
            for fid, name, reads, ext, sound, what in _TABLE]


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
