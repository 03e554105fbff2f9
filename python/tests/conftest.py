"""Shared helpers: where the zelo program and the sample files are, and the
independent decoders (ffmpeg, ImageMagick, sox) that judge what the package
writes."""

import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]


def zelo_program() -> str:
    return os.environ.get("ZELO_CLI") or str(ROOT / "build" / "tools" / "zelo" / "zelo")


def shared_folder() -> Path:
    corpus = os.environ.get("ZELO_SHARED_CORPUS")
    if corpus:
        return Path(corpus).parent
    for up in (ROOT.parent / "shared", ROOT.parent.parent / "shared"):
        if up.is_dir():
            return up
    return ROOT / "shared-missing"


@pytest.fixture
def photos() -> Path:
    folder = shared_folder() / "data" / "photos"
    if not folder.is_dir():
        pytest.skip(f"no sample photographs at {folder}")
    return folder


def need(tool: str) -> str:
    path = shutil.which(tool)
    if path is None:
        pytest.skip(f"{tool} is not installed")
    return path


def ffmpeg_frames(path, width: int, height: int) -> np.ndarray:
    """Every picture of a file as ffmpeg decodes it: (frames, H, W, 3) RGB."""
    out = subprocess.run([need("ffmpeg"), "-v", "error", "-i", str(path), "-f", "rawvideo", "-pix_fmt", "rgb24",
                          "-"], capture_output=True, check=True).stdout
    return np.frombuffer(out, np.uint8).reshape(-1, height, width, 3)


def ffmpeg_pcm(path, rate: int, channels: int) -> np.ndarray:
    """A file's sound as ffmpeg decodes it: (frames, channels) float in -1..1."""
    out = subprocess.run([need("ffmpeg"), "-v", "error", "-i", str(path), "-vn", "-f", "s16le", "-ac", str(channels),
                          "-ar", str(rate), "-"], capture_output=True, check=True).stdout
    return np.frombuffer(out, "<i2").reshape(-1, channels).astype(np.float64) / 32768.0


def magick_rgb(path) -> np.ndarray:
    """A picture as ImageMagick reads it: H x W x 3 RGB."""
    convert = need("convert")
    size = subprocess.run([need("identify"), "-format", "%w %h", str(path) + "[0]"], capture_output=True,
                          text=True, check=True).stdout.split()
    w, h = int(size[0]), int(size[1])
    out = subprocess.run([convert, str(path) + "[0]", "-depth", "8", "rgb:-"], capture_output=True,
                         check=True).stdout
    return np.frombuffer(out, np.uint8).reshape(h, w, 3)


def peak_frequency(x: np.ndarray, rate: int) -> float:
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
    return float(np.argmax(spectrum)) * rate / len(x)


def rms(x: np.ndarray) -> float:
    return float(np.sqrt(np.mean(np.square(x))))


def psnr(a: np.ndarray, b: np.ndarray) -> float:
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def tone(rate: int, seconds: float, freqs, levels) -> np.ndarray:
    """(frames, channels) float32: one sine per channel."""
    t = np.arange(int(rate * seconds)) / rate
    return np.stack([lv * np.sin(2 * np.pi * f * t) for f, lv in zip(freqs, levels)], axis=1).astype(np.float32)


def moving_frames(width: int, height: int, count: int):
    """A generator of distinct frames: gradients that move, so every frame
    differs from the others in every channel."""
    y, x = np.mgrid[0:height, 0:width]
    for i in range(count):
        f = np.empty((height, width, 3), np.uint8)
        f[..., 0] = (x * 3 + i * 7) % 256
        f[..., 1] = (y * 5 + i * 11) % 256
        f[..., 2] = ((x ^ y) + i * 13) % 256
        yield f
