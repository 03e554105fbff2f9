"""zelo.Sound: (frames, channels) arrays through the library's sound
conversion and writers, measured in numpy and by ffmpeg and sox."""

import subprocess

import numpy as np
import pytest

import zelo

from conftest import ffmpeg_pcm, need, peak_frequency, rms, tone

RNG = np.random.default_rng(34)


@pytest.mark.parametrize("rate,channels,dtype", [(8000, 1, np.uint8), (11025, 2, np.int16), (44100, 6, np.int16),
                                                 (7919, 1, np.int16)])
def test_wav_round_trips_are_exact(tmp_path, rate, channels, dtype):
    if dtype == np.uint8:
        samples = RNG.integers(0, 256, (rate // 3, channels), dtype=np.uint8)
    else:
        samples = RNG.integers(-32768, 32768, (rate // 3, channels), dtype=np.int16)
    sound = zelo.Sound(samples, rate)
    path = tmp_path / "s.wav"
    sound.save(path)
    back = zelo.Sound.open(path)
    assert (back.rate, back.channels, back.bits) == (rate, channels, 8 if dtype == np.uint8 else 16)
    assert np.array_equal(back.samples, samples)
    # sox reads the same samples from the file.
    raw = subprocess.run([need("sox"), str(path), "-t", "raw", "-"], capture_output=True, check=True).stdout
    assert np.array_equal(np.frombuffer(raw, samples.dtype).reshape(-1, channels), samples)


def test_floats_are_scaled_and_clipped():
    sound = zelo.Sound.from_array(np.array([0.0, 0.5, -0.5, 1.0, -1.0, 3.0, -3.0], np.float32), 8000)
    assert sound.samples[:, 0].tolist() == [0, 16384, -16384, 32767, -32767, 32767, -32768]
    assert sound.channels == 1 and sound.duration == pytest.approx(7 / 8000)
    with pytest.raises(TypeError):
        zelo.Sound(np.zeros((4, 2), np.float32), 8000)
    with pytest.raises(ValueError):
        zelo.Sound(np.zeros((4, 9), np.int16), 8000)


@pytest.mark.parametrize("rate,channels,bits", [(48000, 2, 16), (8000, 1, 8), (22050, 1, 16)])
def test_conversion_keeps_pitch_and_level(rate, channels, bits):
    source = zelo.Sound.from_array(tone(44100, 1.0, (440, 440), (0.5, 0.5)), 44100)
    out = source.convert(rate=rate, channels=channels, bits=bits)
    assert (out.rate, out.channels, out.bits) == (rate, channels, bits)
    assert out.frames == pytest.approx(rate, abs=rate // 100)
    x = out.to_float()[rate // 10:-rate // 10]
    for c in range(channels):
        assert peak_frequency(x[:, c], rate) == pytest.approx(440, abs=2)
        assert rms(x[:, c]) == pytest.approx(0.5 / np.sqrt(2), rel=0.05)


@pytest.mark.parametrize("ext,low", [("ogg", 0.9), ("mp2", 0.9), ("wav", 0.999)])
def test_coded_sound_files_keep_the_tones(tmp_path, ext, low):
    rate = 32000
    source = zelo.Sound.from_array(tone(rate, 2.0, (440, 1500), (0.5, 0.2)), rate)
    path = tmp_path / f"t.{ext}"
    source.save(path)
    for pcm in (zelo.Sound.open(path, rate=rate).to_float(), ffmpeg_pcm(path, rate, 2)):
        body = pcm[rate // 4:-rate // 4]
        assert peak_frequency(body[:, 0], rate) == pytest.approx(440, abs=2)
        assert peak_frequency(body[:, 1], rate) == pytest.approx(1500, abs=2)
        assert low < rms(body[:, 0]) / (0.5 / np.sqrt(2)) < 1.05
        assert low < rms(body[:, 1]) / (0.2 / np.sqrt(2)) < 1.05


@pytest.mark.parametrize("codec", ["adpcm_ms", "pcm_mulaw", "libmp3lame"])
def test_files_other_programs_made(tmp_path, codec):
    ext = "mp3" if codec == "libmp3lame" else "wav"
    path = tmp_path / f"made.{ext}"
    made = subprocess.run([need("ffmpeg"), "-v", "error", "-f", "lavfi", "-i",
                           "sine=frequency=880:sample_rate=22050:duration=1", "-c:a", codec, str(path)])
    if made.returncode != 0:
        pytest.skip(f"this ffmpeg cannot write {codec}")
    sound = zelo.Sound.open(path)
    x = sound.to_float()[2000:-2000, 0]
    assert peak_frequency(x, sound.rate) == pytest.approx(880, abs=3)
    assert rms(x) == pytest.approx(0.125 / np.sqrt(2), rel=0.1)  # ffmpeg's sine is at 1/8


def test_a_file_without_sound(tmp_path):
    picture = tmp_path / "p.png"
    zelo.Image.from_array(np.zeros((4, 4, 3), np.uint8)).save(picture)
    with pytest.raises(ValueError, match="holds no sound"):
        zelo.Sound.open(picture)
    with pytest.raises(zelo.FileError):
        zelo.Sound.open(tmp_path / "none.wav")
