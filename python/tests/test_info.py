"""zelo.info, python -m zelo, zelo.formats and zelo.codecs say what the zelo
program says, on files made by other programs and by the library."""

import json
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import zelo

from conftest import ROOT, moving_frames, need, tone, zelo_program


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    d = tmp_path_factory.mktemp("info")
    ffmpeg = need("ffmpeg")
    made = []
    for name, args in [
        ("mpeg4_mp3.avi", ["-f", "lavfi", "-i", "testsrc=size=176x144:rate=15:duration=1", "-f", "lavfi", "-i",
                           "sine=frequency=440:duration=1", "-c:v", "mpeg4", "-c:a", "libmp3lame"]),
        ("adpcm.wav", ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=11025:duration=1", "-c:a",
                       "adpcm_ms"]),
        ("clip.mpg", ["-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-c:v", "mpeg1video"]),
        ("anim.gif", ["-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=0.5"]),
    ]:
        path = d / name
        if subprocess.run([ffmpeg, "-v", "error", *args, str(path)]).returncode == 0:
            made.append(path)
    tagged = d / "tagged.avi"
    run = zelo.Conversion(tagged, rate=12, codec="MJPG", tags={"ICMT": "made for the test", "INAM": "Zelo"})
    run.frames(moving_frames(40, 30, 12))
    run.sounds([zelo.Sound.from_array(tone(8000, 1.0, (300,), (0.3,)), 8000)])
    run.run()
    made.append(tagged)
    jex = d / "movie.jex"
    zelo.convert(tagged, jex)
    made.append(jex)
    odd = d / os.fsdecode(b"caf\xe9 \xff.png")  # a name that is not UTF-8
    zelo.Image.from_array(np.zeros((5, 7, 3), np.uint8)).save(odd)
    made.append(odd)
    made.append(d / "missing.bmp")
    return made


def program(*args):
    return subprocess.run([zelo_program(), *args], capture_output=True)


def module(*args):
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    return subprocess.run([sys.executable, "-m", "zelo", *args], capture_output=True, env=env)


@pytest.mark.parametrize("options", [["info"], ["info", "--json"], ["--json", "--sequence"]])
def test_python_m_zelo_prints_what_zelo_info_prints(files, options):
    names = [os.fsencode(f) for f in files]
    ours = module(*options, *names)
    theirs = program("info", *[o for o in options if o != "info"], *names)
    assert (ours.returncode, ours.stdout, ours.stderr) == (theirs.returncode, theirs.stdout, theirs.stderr)
    assert theirs.returncode == 1  # the missing file


def test_info_fields_are_the_json_objects(files):
    described = json.loads(program("info", "--json", *[os.fsencode(f) for f in files[:-1]]).stdout)
    for path, expected in zip(files, described):
        fi = zelo.info(path)
        assert fi.to_dict() == expected
    tagged = zelo.info(files[-4])
    assert tagged.tags == {"ICMT": "made for the test", "INAM": "Zelo"}
    assert (tagged.video.width, tagged.video.height, tagged.video.frames) == (40, 30, 12)
    assert tagged.audio.sample_rate == 44100 and tagged.audio.codec == "pcm_s16le"  # the record's default format
    with pytest.raises(zelo.FileError):
        zelo.info(files[-1])


def test_formats_are_those_zelo_formats_lists():
    lines = program("formats").stdout.decode().splitlines()[1:]
    listed = {}
    for line in lines:
        fid, name, reads, writes, writer = line.split()[:5]
        listed[int(fid)] = (name, reads == "yes", writes == "yes", writer if writes == "yes" else "")
    ours = {f.id: (f.name, f.reads, f.writes, f.write_extension) for f in zelo.formats()}
    assert ours == listed
    assert {f.name for f in zelo.formats() if f.sound} == {"avi", "jex", "mpeg", "wav", "mp2", "ogg", "mp4", "mkv",
                                                           "webm", "flac", "mp3"}
    assert {f.name for f in zelo.formats() if f.sound_only} == {"wav", "mp2", "ogg", "flac", "mp3"}


@pytest.mark.parametrize("fmt", ["avi", "jex", "tiff", "mpeg", "png", "jpeg", "bmp"])
def test_codecs_are_those_zelo_codecs_lists(fmt):
    # zelo codecs says more of each codec (names for -c, the options it
    # takes) and, with the switches the program turns on, may list more.
    text = program("codecs", fmt).stdout.decode()
    lines = text.splitlines()[1:]
    ours = zelo.codecs(fmt)
    for c in ours:
        assert any(c.description in line for line in lines), (c.description, text)
    if fmt == "avi":
        assert sorted(c.name.ljust(4).rstrip() for c in ours) == sorted(line.split()[0] for line in lines)
    if fmt == "jpeg":
        assert ours[0].quality == (0, 100, 85)
    if fmt == "avi":
        assert "MJPG" in [c.name for c in ours] and "FFV1" in [c.name for c in ours]


def test_unknown_format_and_codec():
    with pytest.raises(ValueError):
        zelo.codecs("nope")
    with pytest.raises(ValueError, match="accepted: best, fast"):
        zelo.Conversion("x.jex", codec="wild").run()
