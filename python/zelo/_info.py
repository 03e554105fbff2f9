"""What a file holds: ``zelo.info(path)``, with the fields of ``zelo info --json``."""

from __future__ import annotations

import json
import re
from dataclasses import asdict, dataclass, field
from typing import Dict, List, Optional, Union

from ._formats import format_of
from ._lib import api_lock, check, decode, encode, ffi, lib, outcome

# Short codec names (as ffprobe gives them) for the codes the library reads.
_VIDEO_CODECS = {
    "MJPG": "mjpeg", "cvid": "cinepak", "HFYU": "huffyuv", "FFVH": "ffvhuff", "FFV1": "ffv1",
    "ULRG": "utvideo", "FMP4": "mpeg4", "XVID": "mpeg4", "DIVX": "mpeg4", "ZMBV": "zmbv", "MPNG": "png",
    "DIB": "rawvideo", "MSVC": "msvideo1", "CRAM": "msvideo1", "mrle": "msrle", "RLE": "msrle",
    "IV32": "indeo3", "IV50": "indeo5", "H264": "h264",
}
_AUDIO_CODECS = {
    2: "adpcm_ms", 6: "pcm_alaw", 7: "pcm_mulaw", 0x11: "adpcm_ima_wav", 0x31: "gsm_ms", 0x50: "mp2",
    0x55: "mp3", 0x2000: "ac3", 0x674F: "vorbis",
}
_PCM_CODECS = {8: "pcm_u8", 16: "pcm_s16le", 24: "pcm_s24le", 32: "pcm_s32le"}
# The codec of a format that names no code of its own, by the format's name.
_FORMAT_CODECS = (
    ("jex", "jex"), ("flic", "flic"), ("gif", "gif"), ("jpeg", "mjpeg"), ("jpg", "mjpeg"), ("png", "png"),
    ("rgb", "sgi"), ("sgi", "sgi"), ("tga", "targa"), ("targa", "targa"), ("bmp", "bmp"), ("pcx", "pcx"),
    ("ras", "sunrast"), ("sun", "sunrast"), ("pnm", "pnm"), ("ppm", "ppm"), ("pgm", "pgm"), ("pbm", "pbm"),
    ("pam", "pam"), ("tif", "tiff"), ("xpm", "xpm"), ("bay", "bayer"), ("mpeg", "mpeg1video"),
    ("avi", "rawvideo"),
)
# The information chunks of an AVI file that are read.
_AVI_TAGS = ("IARL", "IART", "ICMS", "ICMT", "ICOP", "ICRD", "ICRP", "IDIM", "IDPI", "IENG", "IGNR", "IKEY",
             "ILGT", "IMED", "INAM", "IPLT", "IPRD", "ISBJ", "ISFT", "ISHP", "ISRC", "ISRF", "ITCH", "ISMP",
             "IDIT")


@dataclass
class VideoStream:
    """The pictures of a file."""
    kind: str
    codec: str
    fourcc: str
    codec_description: str
    readable: bool
    width: int
    height: int
    bits_per_pixel: int
    frame_rate: float
    frames: int
    duration: float


@dataclass
class AudioStream:
    """The sound of a file."""
    kind: str
    codec: str
    format_tag: int
    codec_description: str
    readable: bool
    sample_rate: int
    channels: int
    bits_per_sample: int          # of each stored sample; 0 for MP3 and Vorbis
    decoded_bits_per_sample: int  # of the PCM the sound is read as
    sample_frames: int
    duration: float


@dataclass
class FileInfo:
    """What a file holds, as ``zelo info --json`` describes it."""
    file: str
    format: str
    format_description: str
    size: int
    duration: float
    streams: List[Union[VideoStream, AudioStream]] = field(default_factory=list)
    tags: Dict[str, str] = field(default_factory=dict)
    warning: Optional[str] = None  # what a damaged file lost (the library's damage warnings on)

    @property
    def video(self) -> Optional[VideoStream]:
        """The pictures, or None."""
        return next((s for s in self.streams if isinstance(s, VideoStream)), None)

    @property
    def audio(self) -> Optional[AudioStream]:
        """The sound, or None."""
        return next((s for s in self.streams if isinstance(s, AudioStream)), None)

    def to_dict(self) -> dict:
        """The object ``zelo info --json`` prints for the file."""
        d = asdict(self)
        if d["warning"] is None:
            del d["warning"]
        return d


def _split_compression(text: str):
    """"(MJPG) Motion JPEG (libavcodec)": the code and the description."""
    if len(text) > 2 and text[0] == "(":
        close = text.find(")")
        if close >= 0:
            return text[1:close], text[close + 1:].lstrip(" ")
    return "", text


def _video_codec(code: str) -> str:
    c = code.rstrip(" ")
    return _VIDEO_CODECS.get(c, c.lower())


def _stored_bits(stored) -> int:
    """The bits each stored sample takes: for integer and float PCM the
    container (24 bits stored in 4 bytes take 32), as ffprobe counts them."""
    tag = stored.subFormat or stored.formatTag
    if tag in (1, 3) and stored.channels > 0 and stored.blockAlign % stored.channels == 0:
        return stored.blockAlign // stored.channels * 8
    return stored.bitsPerSample


def _audio_codec(stored, what: str) -> str:
    """The sound's codec as ffprobe names it: from the stored format, else
    (MPEG audio, Ogg Vorbis) from the compression's name."""
    if stored.formatTag == 0:
        for part, name in (("Layer-III", "mp3"), ("Layer-II", "mp2"), ("Layer-I", "mp1"), ("Vorbis", "vorbis")):
            if part in what:
                return name
        return what.lower()
    tag = stored.subFormat or stored.formatTag
    if tag == 1:
        return _PCM_CODECS.get(_stored_bits(stored), "pcm")
    if tag == 3:
        return "pcm_f64le" if _stored_bits(stored) == 64 else "pcm_f32le"
    return _AUDIO_CODECS.get(tag, "0x%04x" % tag)


def _stored_sound(path):
    stored = ffi.new("ZeloStoredSound *")
    with api_lock:
        lib.ZeloGetStoredSound(encode(path), stored)
    return stored


def _atoi(text: str) -> int:
    m = re.match(r"\s*[+-]?\d+", text)
    return int(m.group()) if m else 0


def _format_codec(word: str, compression: str) -> str:
    if word == "mpeg" and compression == "MPEG-2":
        return "mpeg2video"
    for prefix, name in _FORMAT_CODECS:
        if word.startswith(prefix):
            return name
    return compression.lower()


def _file_info(path, sequence: bool):
    fi, _ = _described(path, sequence)
    return fi


def _described(path, sequence: bool):
    """The record, and the damage warning the description left (or None)."""
    fi = ffi.new("ZeloFileInfo *")
    with api_lock:
        lib.ZeloGetFileInfo(encode(path), fi, -1 if sequence else 0)
        check(_name(path))
        _, category, code, text = outcome()
    return fi, (text if category != 0 and code != 0 else None)


def _name(path) -> str:
    return decode(encode(path))


def _avi_tags(path) -> Dict[str, str]:
    tags: Dict[str, str] = {}
    name = encode(path)
    buf = ffi.new("char[]", 1024)
    with api_lock:
        for tag in _AVI_TAGS:
            length = lib.ZeloAviGetCustomInfo(name, tag.encode(), buf, len(buf))
            if length <= 0:
                continue
            if length >= len(buf):
                buf = ffi.new("char[]", length + 1)
                lib.ZeloAviGetCustomInfo(name, tag.encode(), buf, len(buf))
            tags[tag] = decode(ffi.string(buf))
    return tags


def info(path, sequence: bool = False) -> FileInfo:
    """Describes a file (with ``sequence``, the numbered sequence that
    starts with it); raises :class:`zelo.Error` when it cannot be read."""
    fi, warning = _described(path, sequence)
    description = decode(ffi.string(fi.description))
    cut = min(i for i in (description.find(","), description.find("/"), len(description)) if i >= 0)
    word = description[:cut].lower()
    known = format_of(word) if word else None
    if known is not None:
        word = known.name
    video_duration, sound_duration = float(fi.videoDuration), float(fi.soundDuration)
    result = FileInfo(file=_name(path), format=word, format_description=description,
                      size=int(round(fi.totalSize)), duration=max(video_duration, sound_duration))
    if fi.hasPictures:
        code, what = _split_compression(decode(ffi.string(fi.videoCompression)))
        fourcc = bool(code)
        if not fourcc:
            code = what
        result.streams.append(VideoStream(
            "video", _video_codec(code) if fourcc else _format_codec(word, what), code if fourcc else "",
            what, fi.picturesReadable != 0, fi.width, fi.height, fi.bpp, float(fi.frameRate), fi.frames,
            video_duration))
    if fi.hasSound:
        _, what = _split_compression(decode(ffi.string(fi.audioCompression)))
        stored = _stored_sound(path)
        result.streams.append(AudioStream(
            "audio", _audio_codec(stored, what), stored.formatTag, what, fi.soundReadable != 0,
            int(round(fi.pcmRate)), fi.pcmChannels, _stored_bits(stored), fi.pcmBits, fi.sampleFrames,
            sound_duration))
    if not sequence and word == "avi":
        result.tags = _avi_tags(path)
    result.warning = warning
    return result


def to_json(items: List[dict]) -> str:
    """JSON text as ``zelo info --json`` writes it: UTF-8, two-space indent,
    bytes of names that are not UTF-8 as \\udcXX."""
    text = json.dumps(items, indent=2, ensure_ascii=False)
    return re.sub("[\udc80-\udcff]", lambda m: "\\u%04x" % ord(m.group()), text)


def info_lines(fi, path=None, warning: Optional[str] = None) -> List[str]:
    """The ``key: value`` lines of ``zelo info`` for a raw record: only the
    lines of what the file holds (the stored sound's width needs the path)."""
    def real(v: float, decimals: int) -> str:
        return f"{v:.{decimals}f}"
    duration = max(float(fi.videoDuration), float(fi.soundDuration))
    lines = [f"format: {decode(ffi.string(fi.description))}"]
    if fi.hasPictures:
        lines += [
            f"frames: {fi.frames}",
            f"width: {fi.width}",
            f"height: {fi.height}",
            f"bits per pixel: {fi.bpp}",
            f"frame rate: {real(fi.frameRate, 3)}",
            f"video compression: {decode(ffi.string(fi.videoCompression))}",
        ]
    if fi.hasSound:
        stored = _stored_sound(path) if path is not None else None
        bits = f"{fi.pcmBits} (decoded)"
        if stored is not None and _stored_bits(stored) > 0 and stored.formatTag != 0:
            bits = str(_stored_bits(stored))
            if _stored_bits(stored) != fi.pcmBits:
                bits += f" (decoded to {fi.pcmBits})"
        lines += [
            f"sample frames: {fi.sampleFrames}",
            f"sample rate: {real(fi.pcmRate, 0)}",
            f"channels: {fi.pcmChannels}",
            f"bits per sample: {bits}",
            f"audio compression: {decode(ffi.string(fi.audioCompression))}",
        ]
    lines += [f"duration: {real(duration, 3)}", f"size: {real(fi.totalSize, 0)}"]
    if warning is not None:
        lines.append(f"warning: {warning}")
    return lines
