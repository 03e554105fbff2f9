"""``zelo.convert``: files to a file with the defaults of ``zelo convert``."""

from __future__ import annotations

import math
import os
import re
import sys
from typing import Callable, List, Optional, Sequence, Tuple, Union

import numpy as np

from ._conversion import Block, Conversion, PathLike, Progress, RunResult, Time, parse_time
from ._errors import BadOutput
from ._formats import codecs, output_format
from ._info import FileInfo, info
from ._lib import api_lock, encode, ffi, lib, time_text
from ._sound import Sound


def _timed_rate(name: str, fi: FileInfo) -> float:
    """The output rate a movie asks for, as zelo convert chooses it: its own,
    or for frames that carry their own times (an animated GIF whose delays
    differ) the rate at which every frame's time is a whole number of output
    frames, up to 50 a second."""
    assert fi.video is not None
    times = ffi.new("double[]", max(fi.video.frames, 1))
    with api_lock:
        n = lib.ZeloGetFrameTimes(encode(name), times, fi.video.frames)
    if n <= 0:
        return fi.video.frame_rate
    step = 0
    for i in range(min(n, fi.video.frames)):
        step = math.gcd(step, int(round(times[i] * 100)))
    if step <= 0:
        return fi.video.frame_rate
    return max(fi.video.frame_rate, min(50.0, 100.0 / step))


def sequence_files(first: PathLike) -> List[str]:
    """The files of a numbered sequence starting with ``first``: the last
    run of digits in its name counts up while the files exist."""
    first = os.fsdecode(os.fspath(first))
    folder, base = os.path.split(first)
    m = re.search(r"(\d{1,9})(\D*)$", base)
    files = [first]
    if m is None:
        return files
    prefix, width, suffix = base[:m.start(1)], len(m.group(1)), m.group(2)
    n = int(m.group(1))
    while True:
        n += 1
        name = os.path.join(folder, f"{prefix}{n:0{width}d}{suffix}")
        if not os.path.isfile(name):
            return files
        files.append(name)


def _seconds(t: Optional[Time], fps: float) -> Optional[float]:
    if t is None:
        return None
    frames, v = parse_time(t)
    return (v / fps if fps > 0 else 0.0) if frames else v


def _frame_count(t: Time, fps: float) -> int:
    frames, v = parse_time(t)
    return int(v) if frames else int(v * fps + 1e-9)


class _ProgressLine:
    """The progress line of ``zelo convert`` on stderr."""

    def __init__(self) -> None:
        self.width = 0

    def __call__(self, p: Progress) -> None:
        if p.state not in (2, 3):
            return
        fraction = p.fraction or 0.0
        filled = int(fraction * 24)
        line = ("palette " if p.state == 2 else "") + "[" + "#" * filled + "-" * (24 - filled) + "] "
        line += f"{p.frames}/{p.total_frames or 0} frames"
        if p.total_samples:
            line += f", {p.samples}/{p.total_samples} samples"
        line += f", {time_text(p.elapsed)} elapsed"
        if fraction > 0.001:
            line += f", {time_text(p.elapsed * (1 - fraction) / fraction)} left"
        sys.stderr.write("\r" + line.ljust(self.width))
        sys.stderr.flush()
        self.width = len(line)

    def clear(self) -> None:
        if self.width:
            sys.stderr.write("\r" + " " * self.width + "\r")
            sys.stderr.flush()


def convert(inputs: Union[PathLike, Sequence[PathLike]], output: PathLike, *,
            rate: Optional[float] = None, size: Union[str, Tuple[int, int], None] = None,
            depth: Optional[int] = None, codec: Union[str, int, None] = None, quality: Optional[int] = None,
            audio: Union[None, bool, PathLike, Sequence[PathLike]] = None,
            audio_format: Union[str, Tuple[int, int, int], None] = None,
            start: Optional[Time] = None, length: Optional[Time] = None,
            progress: Union[None, bool, Callable[[Progress], object]] = None,
            threads: Optional[int] = None, sequence: bool = False, dither: bool = False,
            key_frames: Optional[int] = None, data_rate: Optional[int] = None,
            tags: Optional[dict] = None, audio_output: Optional[PathLike] = None) -> RunResult:
    """Converts pictures, movies and sound files into ``output``, whose
    extension chooses the format, as ``zelo convert`` does:

    - each input is a still, a movie, a sound file (played as sound), or
      with ``sequence`` the first file of a numbered sequence;
    - ``rate`` defaults to the first movie's frame rate (else 30); every
      movie's sound goes with its pictures (silence for an input without
      sound) unless ``audio`` names sound files instead, or is False;
    - ``start`` and ``length`` (seconds, "1:02.5" or "120f") trim every input;
    - ``size`` ("640x480" or (w, h)), ``depth`` (8 builds an optimised
      palette), ``codec`` (a name, an AVI four-character code, a number;
      AVI outputs use MJPG by default), ``quality``, ``audio_format``
      ((rate, channels, bits); default: the first sound source's);
    - ``progress``: True prints a progress line to stderr, a callable gets a
      ``zelo.Progress`` (returning False aborts);
    - ``threads`` that code the output (default: the cores, or ZELO_THREADS).

    The output is written under a temporary name and takes its name when the
    run succeeded. Returns a ``RunResult``; raises ``zelo.Error``.
    """
    names = [inputs] if isinstance(inputs, (str, bytes, os.PathLike)) else list(inputs)
    out = os.fsdecode(os.fspath(output))
    fmt = output_format(out)
    if fmt is None:
        raise BadOutput("no writable format has this extension (zelo.formats() lists them)", 1, what=out)
    takes_sound = audio_output is not None or fmt.sound
    sound_only = fmt.sound_only
    if codec is None and fmt.id == 6 and any(c.name == "MJPG" for c in codecs("avi")):
        codec = "MJPG"  # a fast codec every player reads
    no_audio = audio is False
    audio_files: List[PathLike] = [] if audio in (None, False, True) else (
        [audio] if isinstance(audio, (str, bytes, os.PathLike)) else list(audio))  # type: ignore[arg-type]

    # Every source must be readable before anything is written.
    sources: List[Tuple[List[str], FileInfo]] = []
    sound_inputs: List[Tuple[str, FileInfo]] = []
    first_rate = 0.0
    any_sound = False
    for name in names:
        files = sequence_files(name) if sequence else [os.fsdecode(os.fspath(name))]
        described = [info(f) for f in files]
        fi = described[0]
        if sequence and any(d.video is None for d in described):
            bad = next(f for f, d in zip(files, described) if d.video is None)
            raise ValueError(f"{bad}: holds no pictures")
        if fi.video is None:
            if fi.audio is None:
                raise ValueError(f"{files[0]}: holds no pictures and no sound")
            sound_inputs.append((files[0], fi))
            continue
        if not sequence and first_rate <= 0 and fi.video.frames > 1 and fi.video.frame_rate > 0:
            first_rate = _timed_rate(files[0], fi)
        any_sound |= not sequence and fi.audio is not None
        sources.append((files, fi))
    if audio_files and not takes_sound:
        raise BadOutput("takes no sound: name a sound file with audio_output", 1, what=out)
    if sound_only and no_audio:
        raise ValueError(f"{out} takes sound only: audio=False leaves nothing to write")
    if sound_only and not any_sound and not audio_files and not sound_inputs:
        raise ValueError(f"{out} takes sound only, and no input holds sound")
    out_rate = float(rate) if rate else first_rate if first_rate > 0 else 30.0
    movie_sound = not audio_files and not sound_inputs and not no_audio and takes_sound and any_sound

    video: List[Block] = []
    sound: List[Union[Block, Sound]] = []
    total_frames = 0
    total_samples = 0
    fmt_from: Optional[Tuple[int, int, int]] = None

    def sound_format_from(fi: FileInfo) -> None:
        nonlocal fmt_from
        a = fi.audio
        if fmt_from is None and a is not None and 1000 <= a.sample_rate <= 192000 and 1 <= a.channels <= 8:
            fmt_from = (a.sample_rate, a.channels, 8 if a.decoded_bits_per_sample == 8 else 16)

    for files, fi in sources:
        v = fi.video
        assert v is not None
        fps = v.frame_rate if v.frame_rate > 0 else out_rate
        if sequence:
            if start is not None:
                files = files[_frame_count(start, out_rate):]
            if length is not None:
                files = files[:_frame_count(length, out_rate)]
            frames = len(files)
        else:
            frames = v.frames
            skip = (_seconds(start, fps) or 0.0) * fps
            frames = max(0, frames - int(round(skip)))
            if length is not None:
                frames = min(frames, int(round((_seconds(length, fps) or 0.0) * fps)))
        if not sound_only:
            total_frames += frames
            if sequence:
                video.extend(Block(f) for f in files)
            else:
                video.append(Block(files[0], start, length))
        if not movie_sound or sequence:
            continue
        seconds = frames / fps if v.frames > 1 else 1.0 / out_rate
        if fi.audio is not None:
            if fmt_from is None:
                sound_format_from(fi)
                total_samples += fi.audio.sample_frames
            sound.append(Block(files[0], _seconds(start, fps), seconds if length is not None else None))
        else:
            sound.append(Sound(np.zeros((int(round(seconds * 44100)), 1), np.int16), 44100))
    for f in audio_files:
        fi = info(f)
        if fi.audio is None:
            raise ValueError(f"{os.fsdecode(os.fspath(f))}: holds no sound")
        sound_format_from(fi)
        total_samples += fi.audio.sample_frames
        sound.append(Block(f))
    for f, fi in sound_inputs:
        sound_format_from(fi)
        assert fi.audio is not None
        total_samples += fi.audio.sample_frames
        sound.append(Block(f, _seconds(start, out_rate), _seconds(length, out_rate)))
    if not takes_sound and sound:
        raise BadOutput("takes no sound: name a sound file with audio_output", 1, what=out)
    if not video and not sound:
        raise ValueError("nothing to convert")

    run = Conversion(out, audio_output, rate=out_rate, size=size, depth=depth, dither=dither,
                     codec=codec, quality=quality, key_frames=key_frames, data_rate=data_rate,
                     audio_format=audio_format or fmt_from, tags=tags, threads=threads)
    if video:
        run.frames(video)
    if sound:
        run.sounds(sound)
    run.total_frames = total_frames or None
    run.total_samples = total_samples or None
    line = _ProgressLine() if progress is True else None
    run.on_progress = line if line is not None else (progress if callable(progress) else None)
    try:
        return run.run()
    finally:
        if line is not None:
            line.clear()
