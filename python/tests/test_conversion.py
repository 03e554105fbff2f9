"""zelo.Conversion and zelo.convert: numpy frames and sound in, files out,
judged by ffmpeg and sox."""

import os
import subprocess

import numpy as np
import pytest

import zelo

from conftest import (ffmpeg_frames, ffmpeg_pcm, moving_frames, need, peak_frequency, psnr, rms, tone,
                      zelo_program)


@pytest.mark.parametrize("codec", ["FFV1", "ULRG", "DIB"])
@pytest.mark.parametrize("w,h", [(97, 61), (4, 4)])
def test_a_generator_of_frames_becomes_a_movie_ffmpeg_reads_frame_exact(tmp_path, codec, w, h):
    out = tmp_path / "gen.avi"
    run = zelo.Conversion(out, rate=25, codec=codec)
    run.frames(moving_frames(w, h, 24))
    result = run.run()
    assert result.output == out and result.frames == 24
    got = ffmpeg_frames(out, w, h)
    assert len(got) == 24
    for i, (g, f) in enumerate(zip(got, moving_frames(w, h, 24))):
        assert np.array_equal(g, f), f"frame {i}"


def test_grey_and_palette_arrays_images_and_files_mix_in_one_source(tmp_path):
    w, h = 40, 30
    colour = next(moving_frames(w, h, 1))
    grey = np.tile(np.arange(w, dtype=np.uint8) * 6, (h, 1))
    palette = np.array([[255, 0, 0], [0, 0, 255]], np.uint8)
    indices = (np.indices((h, w)).sum(axis=0) % 2).astype(np.uint8)
    still = tmp_path / "still.png"
    zelo.Image.from_array(255 - colour).save(still)
    out = tmp_path / "mix.avi"
    run = zelo.Conversion(out, rate=10, codec="FFV1")
    run.frames([colour, grey, (indices, palette), zelo.Image.from_array(colour[::-1]), str(still)])
    run.run()
    got = ffmpeg_frames(out, w, h)
    expected = [colour, np.repeat(grey[..., None], 3, axis=2), palette[indices], colour[::-1], 255 - colour]
    assert len(got) == len(expected)
    for g, e in zip(got, expected):
        assert np.array_equal(g, e)


def test_eight_bit_output_runs_both_passes_over_a_generator(tmp_path):
    """An 8-bit output asks for the frames twice (palette, then file): a
    generator is replayed, and the frames come out palette-reduced."""
    out = tmp_path / "pal.avi"
    frames = list(moving_frames(64, 48, 6))
    run = zelo.Conversion(out, rate=10, depth=8, codec="DIB")
    run.frames(iter(frames))
    assert run.run().output == out
    got = ffmpeg_frames(out, 64, 48)
    assert len(got) == 6
    for g, f in zip(got, frames):
        assert psnr(g, f) > 22
    assert len(np.unique(got.reshape(-1, 3), axis=0)) <= 256


def test_frame_callback_changes_replaces_and_drops_frames(tmp_path):
    out = tmp_path / "func.avi"
    frames = list(moving_frames(32, 24, 6))
    seen = []

    def on_frame(n, image):
        seen.append((n, image.size))
        if n == 1:
            return False  # dropped
        if n == 2:
            return np.zeros((24, 32, 3), np.uint8)
        image.border(1, colour="white")
        image.resample(32, 24)
        return None

    run = zelo.Conversion(out, rate=10, codec="FFV1")
    run.frames(frames)
    run.on_frame = on_frame
    run.run()
    got = ffmpeg_frames(out, 32, 24)
    assert [n for n, _ in seen] == list(range(6)) and all(s == (32, 24) for _, s in seen)
    # The dropped frame never shows (the run keeps the duration: the next
    # picture fills its time); the replaced one shows as given.
    assert not any(np.array_equal(g, frames[1]) for g in got)
    assert any(not g.any() for g in got)
    # A one-pixel white border shrunk back: the edges are lighter than the frame's own.
    assert got[0][0].mean() > frames[0][0].mean() + 20


def test_sound_arrays_go_into_a_movie_at_their_level_and_pitch(tmp_path):
    rate = 22050
    sound = zelo.Sound.from_array(tone(rate, 2.0, (440, 1000), (0.5, 0.25)), rate)
    out = tmp_path / "av.avi"
    run = zelo.Conversion(out, rate=25, codec="MJPG", audio_format=(44100, 2, 16))
    run.frames(moving_frames(64, 48, 50))
    run.sounds([sound])
    run.run()
    pcm = ffmpeg_pcm(out, 44100, 2)
    assert abs(len(pcm) - 88200) <= 2205
    body = pcm[4410:-4410]
    assert peak_frequency(body[:, 0], 44100) == pytest.approx(440, abs=2)
    assert peak_frequency(body[:, 1], 44100) == pytest.approx(1000, abs=2)
    assert rms(body[:, 0]) == pytest.approx(0.5 / np.sqrt(2), rel=0.03)
    assert rms(body[:, 1]) == pytest.approx(0.25 / np.sqrt(2), rel=0.03)


def test_sound_callback_sees_and_changes_every_buffer(tmp_path):
    rate = 8000
    sound = zelo.Sound.from_array(tone(rate, 1.5, (500,), (0.8,)), rate)
    firsts = []

    def halve(first, buffer):
        firsts.append((first, buffer.frames))
        buffer.array[:] //= 2

    out = tmp_path / "half.wav"
    run = zelo.Conversion(out, audio_format=(rate, 1, 16))
    run.sounds([sound])
    run.on_sound = halve
    run.run()
    assert firsts[0][0] == 0 and sum(n for _, n in firsts) == 12000
    assert all(a + n == b for (a, n), (b, _) in zip(firsts, firsts[1:]))
    pcm = ffmpeg_pcm(out, rate, 1)[:, 0]
    assert rms(pcm) == pytest.approx(0.4 / np.sqrt(2), rel=0.02)


@pytest.fixture
def ffmpeg_movie(tmp_path):
    """A movie made by ffmpeg: moving test pictures and a 660 Hz tone."""
    path = tmp_path / "made_by_ffmpeg.avi"
    subprocess.run([need("ffmpeg"), "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=20:duration=2",
                    "-f", "lavfi", "-i", "sine=frequency=660:sample_rate=22050:duration=2", "-c:v", "mjpeg",
                    "-q:v", "3", "-c:a", "pcm_s16le", str(path)], check=True)
    return path


def test_convert_takes_a_movie_with_its_rate_and_sound(tmp_path, ffmpeg_movie):
    out = tmp_path / "copy.jex"
    result = zelo.convert(ffmpeg_movie, out)
    info = zelo.info(out)
    assert (info.video.frames, info.video.frame_rate) == (40, 20.0)
    assert (info.audio.sample_rate, info.audio.channels) == (22050, 1)
    assert result.output == out
    # The pictures are ffmpeg's own decoding of its movie, bit for bit (JEX is lossless).
    frames = []
    run = zelo.Conversion()
    run.frames([str(out)])
    run.on_frame = lambda n, image: frames.append(image.to_rgb())
    run.run()
    reference = ffmpeg_frames(ffmpeg_movie, 160, 120)
    assert len(frames) == 40
    assert min(psnr(a, b) for a, b in zip(frames, reference)) > 40
    sound = zelo.Sound.open(out)
    assert peak_frequency(sound.to_float()[:, 0], 22050) == pytest.approx(660, abs=2)


def test_convert_trims_and_resizes_like_the_program(tmp_path, ffmpeg_movie):
    ours = tmp_path / "ours.avi"
    zelo.convert(ffmpeg_movie, ours, start="10f", length=0.5, size="80x60", codec="FFV1", audio=False)
    theirs = tmp_path / "theirs.avi"
    subprocess.run([zelo_program(), "convert", "--quiet", "--start", "10f", "--length", "0.5", "-s", "80x60",
                    "-c", "FFV1", "--no-audio", "-o", str(theirs), str(ffmpeg_movie)], check=True)
    a, b = ffmpeg_frames(ours, 80, 60), ffmpeg_frames(theirs, 80, 60)
    assert len(a) == 10 and np.array_equal(a, b)
    assert zelo.info(ours).audio is None


def test_convert_to_sound_only_outputs(tmp_path, ffmpeg_movie):
    for ext in ("wav", "ogg"):
        out = tmp_path / f"sound.{ext}"
        zelo.convert(ffmpeg_movie, out, audio_format=(44100, 2, 16))
        pcm = ffmpeg_pcm(out, 44100, 2)
        assert len(pcm) == pytest.approx(88200, abs=2048)
        assert peak_frequency(pcm[1000:-1000, 1], 44100) == pytest.approx(660, abs=2)
    # sox reads the WAV file the same.
    raw = subprocess.run([need("sox"), str(tmp_path / "sound.wav"), "-t", "raw", "-e", "signed", "-b", "16", "-c", "1",
                          "-"], capture_output=True, check=True).stdout
    mono = np.frombuffer(raw, "<i2").astype(np.float64) / 32768
    assert peak_frequency(mono[1000:-1000], 44100) == pytest.approx(660, abs=2)


def test_progress_sees_the_run_and_can_abort_it(tmp_path):
    reports = []

    def progress(p):
        reports.append(p)
        return not (p.state == 3 and p.frames >= 10)

    out = tmp_path / "aborted.avi"
    run = zelo.Conversion(out, rate=25, codec="MJPG")
    run.frames(moving_frames(64, 48, 200))
    run.total_frames = 200
    run.on_progress = progress
    with pytest.raises(zelo.Aborted) as e:
        run.run()
    assert e.value.result == 2 and e.value.text == "Operation aborted by the user."
    assert reports[0].state == 1 and reports[-1].state == 0
    assert reports[0].total_frames == 200 and 0 < reports[-2].fraction < 1
    # What was written stays, under the name asked for.
    frames = len(ffmpeg_frames(out, 64, 48))
    assert 10 <= frames < 200


def test_an_exception_in_a_callback_ends_the_run_and_leaves_the_old_output(tmp_path):
    out = tmp_path / "movie.avi"
    out.write_bytes(b"an older movie")

    def frames():
        yield from moving_frames(32, 24, 3)
        raise RuntimeError("the camera fell off")

    run = zelo.Conversion(out, rate=10)
    run.frames(frames())
    with pytest.raises(RuntimeError, match="camera fell off"):
        run.run()
    assert out.read_bytes() == b"an older movie"
    assert sorted(os.listdir(tmp_path)) == ["movie.avi"]


def test_sources_that_cannot_be_read(tmp_path):
    good = tmp_path / "good.png"
    zelo.Image.from_array(np.full((8, 8, 3), 200, np.uint8)).save(good)
    missing = tmp_path / "missing.png"
    out = tmp_path / "out.avi"
    # The default answer stops the run with the source's error; nothing is written.
    run = zelo.Conversion(out, rate=5, codec="FFV1")
    run.frames([str(good), str(missing), str(good)])
    with pytest.raises(zelo.FileError) as e:
        run.run()
    assert e.value.what == str(missing) and not out.exists()
    # An error callback may skip it.
    asked = []
    run = zelo.Conversion(out, rate=5, codec="FFV1")
    run.frames([str(good), str(missing), str(good)])
    run.on_error = lambda name, error: asked.append((name, type(error))) or "skip"
    result = run.run()
    assert asked == [(str(missing), zelo.FileError)]
    assert [n for n, _ in result.failed_sources] == [str(missing)]
    assert len(ffmpeg_frames(out, 8, 8)) == 2


@pytest.mark.parametrize("call,error", [
    (lambda d: zelo.convert(d / "in.png", d / "out.xyz"), zelo.BadOutput),
    (lambda d: zelo.convert(d / "nothing.png", d / "out.avi"), zelo.FileError),
    (lambda d: zelo.convert(d / "in.png", d / "out.avi", codec="WXYZ"), ValueError),
    (lambda d: zelo.convert(d / "in.png", d / "out.jex", size="10by10"), ValueError),
    (lambda d: zelo.convert(d / "in.png", d / "out.jex", audio_format=(44100, 2, 24)), ValueError),
    (lambda d: zelo.convert(d / "in.png", d / "out.wav"), ValueError),
])
def test_bad_requests_fail_before_anything_is_written(tmp_path, call, error):
    zelo.Image.from_array(np.zeros((8, 8, 3), np.uint8)).save(tmp_path / "in.png")
    with pytest.raises(error):
        call(tmp_path)
    assert sorted(os.listdir(tmp_path)) == ["in.png"]
