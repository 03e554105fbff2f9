"""``zelo.Sound``: PCM samples as a (frames, channels) numpy array with their
rate, read, converted and written through the library's conversions."""

from __future__ import annotations

import os
import tempfile
import wave
from typing import List, Optional, Union

import numpy as np

from ._lib import ffi

PathLike = Union[str, os.PathLike]


class Sound:
    """Sound held in Python: ``samples`` is (frames, channels), int16
    (16-bit PCM) or uint8 (8-bit PCM, silence 128)."""

    __slots__ = ("samples", "rate")

    def __init__(self, samples: np.ndarray, rate: int) -> None:
        a = np.asarray(samples)
        if a.ndim == 1:
            a = a[:, None]
        if a.ndim != 2 or not 1 <= a.shape[1] <= 8:
            raise ValueError(f"sound is (frames, channels) with 1 to 8 channels, not {a.shape}")
        if a.dtype not in (np.int16, np.uint8):
            raise TypeError(f"PCM samples are int16 or uint8, not {a.dtype} (Sound.from_array converts)")
        if int(rate) <= 0:
            raise ValueError(f"a sample rate is above 0, not {rate}")
        self.samples = np.ascontiguousarray(a)
        self.rate = int(rate)

    @classmethod
    def from_array(cls, array, rate: int) -> "Sound":
        """Sound from (frames, channels) or (frames,) samples: int16 and uint8
        as they are, float32/float64 in -1 .. 1 to 16 bits (clipped)."""
        a = np.asarray(array)
        if a.dtype.kind == "f":
            a = np.clip(np.rint(a * 32767.0), -32768, 32767).astype(np.int16)
        elif a.dtype not in (np.int16, np.uint8):
            raise TypeError(f"samples are int16, uint8 or float, not {a.dtype}")
        return cls(a, rate)

    @classmethod
    def open(cls, path: PathLike, *, rate: Optional[int] = None, channels: Optional[int] = None,
             bits: Optional[int] = None) -> "Sound":
        """The sound of a file (WAV, Ogg, MPEG audio, or a movie's sound),
        decoded by the library; in its own format unless rate, channels or
        bits (8 or 16) say otherwise."""
        from ._info import info
        stream = info(path).audio
        if stream is None:
            raise ValueError(f"{os.fsdecode(os.fspath(path))} holds no sound")
        fmt = (rate or stream.sample_rate, channels or stream.channels,
               bits or (8 if stream.decoded_bits_per_sample == 8 else 16))
        return _decode(path, fmt)

    def to_array(self) -> np.ndarray:
        """A copy of the samples, (frames, channels)."""
        return self.samples.copy()

    def to_float(self) -> np.ndarray:
        """The samples as float32 in -1 .. 1."""
        if self.samples.dtype == np.uint8:
            return (self.samples.astype(np.float32) - 128.0) / 128.0
        return self.samples.astype(np.float32) / 32768.0

    @property
    def channels(self) -> int:
        return int(self.samples.shape[1])

    @property
    def bits(self) -> int:
        return 8 if self.samples.dtype == np.uint8 else 16

    @property
    def frames(self) -> int:
        return int(self.samples.shape[0])

    @property
    def duration(self) -> float:
        """Seconds."""
        return self.frames / self.rate

    def __len__(self) -> int:
        return self.frames

    def __repr__(self) -> str:
        return f"<zelo.Sound {self.frames} frames, {self.rate} Hz, {self.channels} ch, {self.bits}-bit>"

    def convert(self, rate: Optional[int] = None, channels: Optional[int] = None,
                bits: Optional[int] = None) -> "Sound":
        """A new sound in another format, converted by the library."""
        fmt = (rate or self.rate, channels or self.channels, bits or self.bits)
        with tempfile.TemporaryDirectory(prefix="zelo-sound-") as folder:
            path = os.path.join(folder, "in.wav")
            write_wav(path, self)
            return _decode(path, fmt)

    def save(self, path: PathLike, *, rate: Optional[int] = None, channels: Optional[int] = None,
             bits: Optional[int] = None, codec=None, quality: Optional[int] = None) -> None:
        """Writes the sound in the format the extension selects (WAV, Ogg,
        MP2; a movie format gets the sound alone), converted to rate,
        channels and bits when given."""
        from ._conversion import Conversion
        fmt = (rate or self.rate, channels or self.channels, bits or self.bits)
        run = Conversion(path, audio_format=fmt, codec=codec, quality=quality)
        run.sounds([self])
        run.run()


class SoundBuffer:
    """One sound buffer of a running conversion (the audio callback's): its
    samples can be changed in place through ``array`` while the callback
    runs."""

    __slots__ = ("_snd",)

    def __init__(self, snd) -> None:
        self._snd = snd

    def _release(self) -> None:
        self._snd = ffi.NULL

    @property
    def _ptr(self):
        if self._snd == ffi.NULL:
            raise ValueError("a sound buffer is valid only during its callback")
        return self._snd

    @property
    def rate(self) -> int:
        return int(self._ptr.format.samplesPerSec)

    @property
    def channels(self) -> int:
        return int(self._ptr.format.channels)

    @property
    def bits(self) -> int:
        return int(self._ptr.format.bitsPerSample)

    @property
    def frames(self) -> int:
        return int(self._ptr.samples)

    @property
    def array(self) -> np.ndarray:
        """The samples in place, (frames, channels) int16 or uint8."""
        snd = self._ptr
        if snd.SndData == ffi.NULL or snd.samples <= 0:
            return np.zeros((0, max(1, self.channels)), np.int16 if self.bits == 16 else np.uint8)
        dtype = np.dtype("<i2") if self.bits == 16 else np.dtype(np.uint8)
        count = int(snd.samples) * self.channels
        usable = min(count * dtype.itemsize, int(snd.allocated))
        return np.frombuffer(ffi.buffer(snd.SndData, usable), dtype).reshape(-1, self.channels)

    def to_sound(self) -> Sound:
        """A copy of the buffer as a Sound."""
        return Sound(self.array.copy(), self.rate)

    def replace(self, samples) -> None:
        """Puts samples of the buffer's format into it: at most as many
        frames as it holds now (fewer shorten it)."""
        a = np.asarray(samples)
        view = self.array
        if a.ndim == 1:
            a = a[:, None]
        if a.ndim != 2 or a.shape[1] != view.shape[1] or a.shape[0] > view.shape[0]:
            raise ValueError(f"a buffer of {view.shape} takes at most as many frames of {view.shape[1]} channels, "
                             f"not {a.shape}")
        view[:a.shape[0]] = a.astype(view.dtype)
        self._ptr.samples = a.shape[0]


def write_wav(path: str, sound: Sound) -> None:
    """A PCM WAV file of the sound (Python's wave module)."""
    with wave.open(path, "wb") as w:
        w.setnchannels(sound.channels)
        w.setsampwidth(sound.bits // 8)
        w.setframerate(sound.rate)
        w.writeframes(sound.samples.astype("<i2" if sound.bits == 16 else np.uint8).tobytes())


def _decode(path: PathLike, fmt) -> Sound:
    """Reads a file's sound through a conversion without an output: the
    audio callback sees it buffer by buffer in the asked format."""
    from ._conversion import Conversion
    rate, channels, bits = fmt
    chunks: List[np.ndarray] = []
    run = Conversion(audio_format=(rate, channels, bits))
    run.sounds([path])
    run.on_sound = lambda first, buffer: chunks.append(buffer.array.copy())
    run.run()
    dtype = np.int16 if bits == 16 else np.uint8
    samples = np.concatenate(chunks) if chunks else np.zeros((0, channels), dtype)
    return Sound(samples.astype(dtype, copy=False), rate)
