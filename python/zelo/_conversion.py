"""Conversions: ``zelo.Conversion`` over the library's conversion record and
its callbacks."""

from __future__ import annotations

import os
import re
import tempfile
import threading
import warnings
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable, Iterable, List, Optional, Tuple, Union

import numpy as np

from ._errors import DamagedSource, Error, error_from_outcome
from ._formats import codec_id, output_format
from ._image import Image, pixel_block
from ._lib import C, api_lock, check, decode, encode, ffi, lib, outcome
from ._sound import Sound, SoundBuffer, write_wav

PathLike = Union[str, os.PathLike]
#: A point or span of a source: seconds (2.5), a clock time ("1:02.5"), or
#: a frame number ("120f").
Time = Union[float, int, str]


def parse_time(value: Time) -> Tuple[bool, float]:
    """(counted in frames, value): "120f" is (True, 120); "1:02.5" is (False, 62.5)."""
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        if value < 0:
            raise ValueError(f"a time is not negative: {value}")
        return False, float(value)
    text = str(value).strip()
    if text[-1:] in ("f", "F") and text[:-1].isdigit():
        return True, float(int(text[:-1]))
    m = re.fullmatch(r"(?:(?:(\d+):)?(\d+):)?(\d+(?:\.\d*)?)", text)
    if m is None:
        raise ValueError(f"not a time: {value!r} (seconds, [hh:]mm:ss.ms or a frame number such as 120f)")
    hours, minutes, seconds = (float(g) if g else 0.0 for g in m.groups())
    if (m.group(1) or m.group(2)) and (seconds >= 60 or (m.group(1) and minutes >= 60)):
        raise ValueError(f"not a time: {value!r}")
    return False, hours * 3600 + minutes * 60 + seconds


@dataclass
class Block:
    """One source block: a file, or a part of it."""
    file: PathLike
    #: Where the block starts and how much of it is used (see ``Time``).
    start: Optional[Time] = None
    length: Optional[Time] = None
    #: Pictures backwards.
    reverse: bool = False
    #: The frame rate the pictures are taken at, instead of the file's own.
    rate: Optional[float] = None


#: What a source callback hands the library for one block: a file or Block,
#: a picture (Image, or a numpy array as ``Image.from_array`` takes it; for
#: a video source), sound (Sound, or a (frames, channels) array at the
#: conversion's ``audio_rate``; for an audio source), or None to end the
#: source.
SourceItem = Union[None, PathLike, Block, Image, np.ndarray, Sound]


@dataclass
class Progress:
    """What a progress callback sees."""
    #: 1 preparing, 2 palette pass (8-bit output), 3 saving, 0 finished.
    state: int
    frames: int
    samples: int
    #: The totals the conversion was told (None when unknown).
    total_frames: Optional[int]
    total_samples: Optional[int]
    #: Seconds since the run started.
    elapsed: float

    @property
    def fraction(self) -> Optional[float]:
        """How much is done (0 to 1), when a total is known."""
        if self.total_frames:
            return min(1.0, self.frames / self.total_frames)
        if self.total_samples:
            return min(1.0, self.samples / self.total_samples)
        return None


@dataclass
class RunResult:
    """The outcome of a conversion that finished."""
    output: Optional[Path]
    audio_output: Optional[Path]
    #: Seconds the run took.
    seconds: float
    frames: int
    samples: int
    #: Sources that could not be read (file, error) when the error callback went on.
    failed_sources: List[Tuple[str, Error]] = field(default_factory=list)
    #: Sources read with damage (file, message).
    damaged_sources: List[Tuple[str, str]] = field(default_factory=list)


_ANSWERS = {"continue": C["ZELO_ANSWER_CONTINUE"], "stop": C["ZELO_ANSWER_STOP"],
            "keep": C["ZELO_ANSWER_ABORT"], "retry": C["ZELO_ANSWER_RETRY"], "skip": C["ZELO_ANSWER_SKIP"]}


class _SafeOutput:
    """An output written under a temporary name in its own folder and given
    its name when the run succeeded, so that a failed run leaves an existing
    file of that name as it was."""

    def __init__(self, name: str, in_place: bool) -> None:
        self.name = name
        self.temp = name
        if name and not in_place:
            folder, base = os.path.split(name)
            self.temp = os.path.join(folder, f".zelo-{os.getpid()}-{threading.get_ident()}-{base}")

    def commit(self) -> None:
        if self.temp != self.name and os.path.lexists(self.temp):
            os.replace(self.temp, self.name)

    def discard(self) -> None:
        if self.temp != self.name and os.path.lexists(self.temp):
            os.remove(self.temp)

    def tell(self, text: str) -> str:
        return text.replace(self.temp, self.name) if self.temp != self.name else text


class Conversion:
    """One conversion: the settings of the library's conversion record and
    the callbacks that feed and watch it.

    Sources are callbacks that the library calls for block after block:
    ``video_source(block)`` and ``audio_source(block)`` return a
    ``SourceItem`` (a file, a picture or numpy array, a sound), or None to
    end; ``frames(iterable)`` and ``sounds(iterable)`` make such a callback
    of a sequence or generator, so a Python generator of numpy frames
    becomes a movie. ``on_frame(frame, image)`` sees every picture before it
    is written (change it in place, return an array to replace it, or False
    to drop it); ``on_sound(first_sample, buffer)`` every sound buffer;
    ``on_progress(Progress)`` may return False to abort; ``on_error(file,
    error)`` answers for a source that cannot be read with "stop" (the
    default), "keep" (stop, keep the output), "skip", "continue" or "retry".

    The run happens in ``run()``, with the GIL released while the library
    works; callbacks come back on the thread that runs the conversion. When
    ``run()`` is called on the main thread, the conversion runs on a helper
    thread while the main thread waits, so that Ctrl-C aborts it (the output
    keeps what was written) and raises KeyboardInterrupt. One conversion runs
    in a process at a time; a second waits for the first.
    """

    def __init__(self, output: Optional[PathLike] = None, audio_output: Optional[PathLike] = None, *,
                 rate: Optional[float] = None, keep_duration: bool = True,
                 size: Optional[Tuple[int, int]] = None, depth: Optional[int] = None, dither: bool = False,
                 compat: bool = False, codec: Union[str, int, None] = None, quality: Optional[int] = None,
                 key_frames: Optional[int] = None, data_rate: Optional[int] = None,
                 audio_format: Optional[Tuple[int, int, int]] = None, tags: Optional[dict] = None,
                 threads: Optional[int] = None, audio_rate: int = 44100) -> None:
        self.output = None if output is None else os.fsdecode(os.fspath(output))
        self.audio_output = None if audio_output is None else os.fsdecode(os.fspath(audio_output))
        self.rate = rate
        self.keep_duration = keep_duration
        self.size = size
        self.depth = depth
        self.dither = dither
        self.compat = compat
        self.codec = codec
        self.quality = quality
        self.key_frames = key_frames
        self.data_rate = data_rate
        self.audio_format = audio_format
        self.tags = dict(tags or {})
        self.threads = threads
        #: Sample rate of sound given as bare numpy arrays.
        self.audio_rate = audio_rate
        self.video_source: Optional[Callable[[int], SourceItem]] = None
        self.audio_source: Optional[Callable[[int], SourceItem]] = None
        self.on_frame: Optional[Callable[[int, Image], Any]] = None
        self.on_sound: Optional[Callable[[int, SoundBuffer], Any]] = None
        self.on_progress: Optional[Callable[[Progress], Any]] = None
        self.on_error: Optional[Callable[[str, Error], Optional[str]]] = None
        #: Totals for Progress.fraction (frames() sets total_frames for sized sequences).
        self.total_frames: Optional[int] = None
        self.total_samples: Optional[int] = None
        self._rec = ffi.NULL
        self._exc: Optional[BaseException] = None
        self._temps: List[str] = []
        self._failed: List[Tuple[str, Error]] = []
        self._damaged: List[Tuple[str, str]] = []
        self._stopped = self._kept = self._abort_requested = False
        self._done = (0, 0)

    # --- sources from sequences ---

    def frames(self, items: Iterable[SourceItem]) -> "Conversion":
        """Makes the video source of a sequence or generator: one picture
        (array, Image, file or Block) per block."""
        self.video_source = _SequenceSource(items, lambda: self.depth == 8)
        if hasattr(items, "__len__") and self.total_frames is None:
            self.total_frames = len(items)  # type: ignore[arg-type]
        return self

    def sounds(self, items: Iterable[SourceItem]) -> "Conversion":
        """Makes the audio source of a sequence or generator of sounds,
        arrays or files, played one after another."""
        self.audio_source = _SequenceSource(items, lambda: False)
        return self

    # --- the run ---

    def abort(self) -> None:
        """Asks the running conversion to stop (from any thread or callback)."""
        self._abort_requested = True
        rec = self._rec
        if rec != ffi.NULL:
            lib.ZeloAbort(rec)

    def run(self) -> RunResult:
        """Runs the conversion; raises :class:`zelo.Error` when it fails
        (``zelo.Aborted`` when it was aborted: the output keeps what was
        written)."""
        if self.output is None and self.audio_output is None and self.video_source is None \
                and self.audio_source is None:
            raise ValueError("nothing to convert: no output and no source")
        fmt = output_format(self.output) if self.output else None
        if self.output and fmt is None:
            raise error_from_outcome(1, 0, 0, "Invalid output file.", self.output)
        # Numbered stills make their names as they are written, and a FLIC
        # writer picks its own extension: both are written in place.
        still = fmt is not None and not fmt.sound and fmt.id != 5
        in_place = fmt is not None and ((still and any(c.isdigit() for c in os.path.basename(self.output)))
                                        or fmt.id == 5)
        video = _SafeOutput(self.output or "", in_place)
        sound = _SafeOutput(self.audio_output or "", False)
        sound_target = sound.temp if self.audio_output else (video.temp if self.audio_source else "")
        self._exc, self._failed, self._damaged = None, [], []
        self._stopped = self._kept = self._abort_requested = False
        if threading.current_thread() is threading.main_thread():
            result, category, code, text, seconds = self._run_beside(fmt, video.temp, sound_target)
        else:
            result, category, code, text, seconds = self._run_here(fmt, video.temp, sound_target)
        interrupted = isinstance(self._exc, KeyboardInterrupt)
        if self._exc is not None and not interrupted:
            video.discard()
            sound.discard()
            raise self._exc
        if result == C["RES_ABORTED"] or interrupted:
            video.commit()  # what was written stays, under its name
            sound.commit()
            if interrupted:
                raise self._exc  # type: ignore[misc]
            raise error_from_outcome(result, category, code, text, self.output or self.audio_output)
        if result != 0 or self._stopped:
            keep = result == 0 and self._kept
            for out in (video, sound):
                out.commit() if keep else out.discard()
            if result != 0:
                raise error_from_outcome(result, category, code, video.tell(sound.tell(text)),
                                         self.output or self.audio_output)
            name, error = self._failed[-1]
            raise error_from_outcome(error.result, error.category, error.code, error.text, name)
        video.commit()
        sound.commit()
        out = self.output
        if fmt is not None and fmt.id == 5 and out and not os.path.exists(out):
            # A FLIC is written as .fli at 320 x 200 and as .flc otherwise.
            base = os.path.splitext(out)[0]
            out = next((base + e for e in (".fli", ".flc") if os.path.exists(base + e)), out)
        # Only a file that is there afterwards was written (a numbered
        # sequence's first file has a name of its own).
        for name in (out if not in_place or fmt.id == 5 else None, self.audio_output):
            if name and not os.path.exists(name):
                raise Error("nothing was written (no source gave anything?)", 0, what=name)
        return RunResult(Path(out) if out else None, Path(self.audio_output) if self.audio_output else None,
                         seconds, self._done[0], self._done[1], self._failed, self._damaged)

    def _run_beside(self, fmt, video_name: str, audio_name: str):
        """The run on a helper thread while the main thread waits: Ctrl-C
        reaches the main thread, which aborts the run and waits for its end."""
        box: List[Any] = []
        done = threading.Event()

        def work() -> None:
            try:
                box.append(self._run_here(fmt, video_name, audio_name))
            except BaseException as e:
                box.append(e)
            finally:
                done.set()

        # Not a daemon: the process never ends while the library runs.
        worker = threading.Thread(target=work, name="zelo-conversion")
        worker.start()
        while True:
            try:
                # An Event rather than join(): a join that Ctrl-C broke off
                # may return early when it is called again.
                while not done.wait(0.5):
                    pass
                break
            except KeyboardInterrupt as e:
                if self._exc is None:
                    self._exc = e
                self.abort()
        worker.join()
        if isinstance(box[0], BaseException):
            raise box[0]
        return box[0]

    def _run_here(self, fmt, video_name: str, audio_name: str):
        saved_threads = os.environ.get("ZELO_THREADS")
        with api_lock:
            rec = lib.ZeloAlloc()
            check("cannot start a conversion")
            try:
                callbacks = self._configure(rec, fmt, video_name, audio_name)
                if self.threads is not None:
                    os.environ["ZELO_THREADS"] = str(int(self.threads))
                self._rec = rec
                result = int(lib.ZeloConvert(rec))
                self._rec = ffi.NULL
                _, category, code, text = outcome()
                seconds = float(lib.ZeloGetElapsedTime(rec))
                del callbacks
            finally:
                self._rec = ffi.NULL
                lib.ZeloFree(rec)
                if self.threads is not None:
                    if saved_threads is None:
                        os.environ.pop("ZELO_THREADS", None)
                    else:
                        os.environ["ZELO_THREADS"] = saved_threads
                for t in self._temps:
                    if os.path.lexists(t):
                        os.remove(t)
                self._temps = []
        return result, category, code, text, seconds

    def _configure(self, rec, fmt, video_name: str, audio_name: str) -> list:
        def ok(result: int, what: str) -> None:
            if result != 0:
                check(what)

        ok(lib.ZeloSetOutputFile(rec, encode(video_name), encode(audio_name)), "output file")
        if self.rate is not None:
            ok(lib.ZeloSetFrameRate(rec, float(self.rate), -1 if self.keep_duration else 0), "frame rate")
        elif not self.keep_duration:
            ok(lib.ZeloSetFrameRate(rec, 30.0, 0), "frame rate")
        if self.size is not None:
            w, h = _size(self.size)
            ok(lib.ZeloSetResolution(rec, w, h), "size")
        if self.depth is not None:
            if self.depth not in (8, 15, 16, 24, 32):
                raise ValueError(f"a depth is 8, 15, 16, 24 or 32, not {self.depth}")
            ok(lib.ZeloSetBpp(rec, int(self.depth)), "depth")
        if self.dither:
            ok(lib.ZeloEnableDithering(rec, -1), "dithering")
        if self.compat:
            ok(lib.ZeloForceCompatibility(rec, -1), "compatibility")
        if self.audio_format is not None:
            r, c, b = _audio_format(self.audio_format)
            ok(lib.ZeloSetAudioFormat(rec, r, c, b), "audio format")
        fid = fmt.id if fmt is not None else None
        if self.codec is not None:
            if fid is None:
                raise ValueError("a codec needs an output")
            number = codec_id(fid, self.codec)
            if fid == 11 and number == 2:
                lib.ZeloEnableMPEG2()
            ok(lib.ZeloSetCodec(rec, fid, number), "codec")
        for value, setter, what in ((self.quality, lib.ZeloSetQuality, "quality"),
                                    (self.key_frames, lib.ZeloSetKeyFrameRate, "key frames"),
                                    (self.data_rate, lib.ZeloSetDataRate, "data rate")):
            if value is not None:
                if fid is None:
                    raise ValueError(f"{what} needs an output")
                ok(setter(rec, fid, int(value)), what)
        for tag, text in self.tags.items():
            if len(tag) != 4:
                raise ValueError(f"an AVI information id has four characters: {tag!r}")
            ok(lib.ZeloAviAddCustomInfo(rec, tag.encode("latin-1"), str(text).encode()), "tag")
        callbacks = [
            ffi.callback("ZeloProgressCB", self._progress_cb),
            ffi.callback("ZeloErrorCB", self._error_cb),
        ]
        ok(lib.ZeloAssignProgress(rec, callbacks[0]), "progress")
        ok(lib.ZeloAssignError(rec, callbacks[1]), "error routine")
        if self.video_source is not None:
            callbacks.append(ffi.callback("ZeloSourceCB", self._video_source_cb))
            ok(lib.ZeloAssignVideoSource(rec, callbacks[-1]), "video source")
        if self.audio_source is not None:
            callbacks.append(ffi.callback("ZeloSourceCB", self._audio_source_cb))
            ok(lib.ZeloAssignAudioSource(rec, callbacks[-1]), "audio source")
        if self.on_frame is not None:
            callbacks.append(ffi.callback("ZeloVideoFuncCB", self._frame_cb))
            ok(lib.ZeloAssignVideoFunc(rec, callbacks[-1]), "frame callback")
        if self.on_sound is not None:
            callbacks.append(ffi.callback("ZeloAudioFuncCB", self._sound_cb))
            ok(lib.ZeloAssignAudioFunc(rec, callbacks[-1]), "sound callback")
        return callbacks

    def _fail(self, e: BaseException) -> None:
        """An exception in a callback: remembered, and the run aborted."""
        if self._exc is None:
            self._exc = e
        lib.ZeloAbort(self._rec)

    # --- callbacks (on the converting thread, the api lock held by run) ---

    def _source(self, rec, block: int, source, video: bool) -> None:
        try:
            item = source(block) if self._exc is None else None
            if item is None:
                lib.ZeloSrcFinished(rec)
                return
            if isinstance(item, Block):
                lib.ZeloSrcSetFile(rec, encode(item.file))
                if item.start is not None:
                    frames, v = parse_time(item.start)
                    lib.ZeloSrcSetStart(rec, int(v)) if frames else lib.ZeloSrcSetStartTime(rec, v)
                if item.length is not None:
                    frames, v = parse_time(item.length)
                    lib.ZeloSrcSetLen(rec, int(v)) if frames else lib.ZeloSrcSetLenTime(rec, v)
                if item.reverse:
                    lib.ZeloSrcSetDirection(rec, -1)
                if item.rate is not None:
                    lib.ZeloSrcSetFrameRate(rec, float(item.rate))
            elif isinstance(item, (str, bytes, os.PathLike)):
                lib.ZeloSrcSetFile(rec, encode(item))
            elif video and isinstance(item, Image):
                lib.ZeloSrcSetImg(rec, item._ptr)
            elif video:
                pixels, palette, width, height, bpp = pixel_block(item)
                lib.ZeloSrcSetPixels(rec, ffi.from_buffer(pixels),
                                     ffi.NULL if palette is None else ffi.from_buffer(palette), width, height, bpp)
            else:
                snd = item if isinstance(item, Sound) else Sound.from_array(item, self.audio_rate)
                fd, name = tempfile.mkstemp(prefix="zelo-sound-", suffix=".wav")
                os.close(fd)
                self._temps.append(name)
                write_wav(name, snd)
                lib.ZeloSrcSetFile(rec, encode(name))
            check("source")
        except BaseException as e:
            self._fail(e)
            lib.ZeloSrcFinished(rec)

    def _video_source_cb(self, rec, block):
        self._source(rec, block, self.video_source, True)

    def _audio_source_cb(self, rec, block):
        self._source(rec, block, self.audio_source, False)

    def _frame_cb(self, rec, img, frame):
        image = Image._borrow(img)
        try:
            if self._exc is not None:
                return
            answer = self.on_frame(int(frame), image)  # type: ignore[misc]
            if answer is False:
                lib.ZeloImgSkip(img)
            elif answer is not None and answer is not image:
                if isinstance(answer, Image):
                    lib.ZeloImgCopy(img, answer._ptr)
                else:
                    pixels, palette, width, height, bpp = pixel_block(answer)
                    lib.ZeloImgSetPixels(img, width, height, bpp, ffi.from_buffer(pixels),
                                         ffi.NULL if palette is None else ffi.from_buffer(palette))
                check("frame callback")
        except BaseException as e:
            self._fail(e)
        finally:
            image._release_borrowed()

    def _sound_cb(self, rec, snd, first):
        buffer = SoundBuffer(snd)
        try:
            if self._exc is not None:
                return
            answer = self.on_sound(int(first), buffer)  # type: ignore[misc]
            if answer is False:
                snd.samples = 0
            elif answer is not None:
                buffer.replace(answer)
        except BaseException as e:
            self._fail(e)
        finally:
            buffer._release()

    def _progress_cb(self, rec, state, frames, samples):
        try:
            self._done = (int(frames), int(samples))
            if self._abort_requested:
                lib.ZeloAbort(rec)
            if self.on_progress is None or self._exc is not None:
                return
            report = Progress(int(state), int(frames), int(samples), self.total_frames, self.total_samples,
                              float(lib.ZeloGetElapsedTime(rec)))
            if self.on_progress(report) is False:
                lib.ZeloAbort(rec)
        except BaseException as e:
            self._fail(e)

    def _error_cb(self, rec, file_name, answer):
        try:
            name = decode(ffi.string(file_name))
            result, category, code, text = outcome()
            if result == 0:
                # A picture read from a damaged file: the call succeeded and tells why.
                self._damaged.append((name, text))
                warnings.warn(DamagedSource(f"{name}: {text}"), stacklevel=2)
                reply = "continue"
            else:
                error = error_from_outcome(result, category, code, text, name)
                self._failed.append((name, error))
                reply = self.on_error(name, error) if self.on_error is not None else None
                reply = reply or "stop"
            if reply not in _ANSWERS:
                raise ValueError(f"an error callback answers {', '.join(_ANSWERS)}; not {reply!r}")
            if result != 0 and reply in ("stop", "keep"):
                self._stopped = True
                self._kept = reply == "keep"
            answer[0] = _ANSWERS[reply]
        except BaseException as e:
            self._fail(e)
            answer[0] = _ANSWERS["stop"]


class _SequenceSource:
    """A source callback over a sequence or generator. An 8-bit output is
    made in two passes (colours first, then the file), each asking for the
    blocks from 0 on: the items are kept for the second pass then."""

    def __init__(self, items: Iterable[SourceItem], replay: Callable[[], bool]) -> None:
        self.iterator = iter(items)
        self.replay = replay
        self.kept: List[SourceItem] = []
        self.next_block = 0

    def __call__(self, block: int) -> SourceItem:
        if block < self.next_block:
            return self.kept[block] if block < len(self.kept) else None
        item = next(self.iterator, None)
        self.next_block = block + 1
        if self.replay():
            self.kept.append(item)
        return item


def _size(size) -> Tuple[int, int]:
    if isinstance(size, str):
        m = re.fullmatch(r"\s*(\d+)\s*[xX]\s*(\d+)\s*", size)
        if m is None:
            raise ValueError(f"a size is WIDTHxHEIGHT, not {size!r}")
        return int(m.group(1)), int(m.group(2))
    w, h = size
    return int(w), int(h)


def _audio_format(value) -> Tuple[int, int, int]:
    if isinstance(value, str):
        parts = re.split(r"[,:]", value)
        if len(parts) != 3:
            raise ValueError(f"an audio format is RATE,CHANNELS,BITS, not {value!r}")
        value = parts
    rate, channels, bits = (int(v) for v in value)
    if rate <= 0 or not 1 <= channels <= 8 or bits not in (8, 16):
        raise ValueError(f"an audio format is a rate, 1 to 8 channels and 8 or 16 bits, not {value!r}")
    return rate, channels, bits
