"""Conversions and threads: the GIL is released while the library works,
conversions from several threads take turns, abort() and Ctrl-C stop a run."""

import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import zelo

from conftest import ROOT, ffmpeg_frames, moving_frames


@pytest.fixture(scope="module")
def movie(tmp_path_factory):
    """A lossless movie to convert from file to file (no Python source)."""
    path = tmp_path_factory.mktemp("threads") / "source.avi"
    run = zelo.Conversion(path, rate=25, codec="FFV1")
    run.frames(moving_frames(320, 240, 60))
    run.run()
    return path


def test_other_threads_run_while_the_library_converts(tmp_path, movie):
    """With the interpreter's forced switches made rare, a thread that
    converts lets the main thread run only by releasing the GIL: the main
    thread must see the run going on outside its Python callbacks."""
    state = {"running": False, "in_callback": False}
    outside = 0
    done = threading.Event()

    def progress(p):
        state["in_callback"] = True
        state["running"] = p.state != 0
        state["in_callback"] = False

    def work():
        try:
            run = zelo.Conversion(tmp_path / "out.avi", rate=25, codec="MJPG")
            run.frames([str(movie)])
            run.on_progress = progress
            run.run()
        finally:
            done.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(30)
    try:
        threading.Thread(target=work).start()
        while not done.is_set():
            if state["running"] and not state["in_callback"]:
                outside += 1
            time.sleep(0.0005)  # lets the converting thread into its callbacks
    finally:
        sys.setswitchinterval(interval)
    assert outside > 10
    assert len(ffmpeg_frames(tmp_path / "out.avi", 320, 240)) == 60


def test_conversions_from_several_threads_take_turns(tmp_path):
    errors = []

    def work(k):
        try:
            run = zelo.Conversion(tmp_path / f"out{k}.avi", rate=10, codec="FFV1")
            run.frames(np.full((24, 32, 3), 40 * k, np.uint8) for _ in range(20))
            run.run()
            # The image toolbox from the same threads at the same time.
            image = zelo.Image.from_array(np.full((8, 8, 3), k, np.uint8)).resample(16, 16)
            assert image.size == (16, 16)
        except BaseException as e:  # reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    for k in range(4):
        frames = ffmpeg_frames(tmp_path / f"out{k}.avi", 32, 24)
        assert len(frames) == 20 and (frames == 40 * k).all()


def test_abort_from_another_thread(tmp_path):
    run = zelo.Conversion(tmp_path / "long.avi", rate=25, codec="MJPG")
    started = threading.Event()

    def frames():
        for i, f in enumerate(moving_frames(64, 48, 100000)):
            if i == 20:
                started.set()
            yield f

    run.frames(frames())
    outcome = []

    def work():
        try:
            run.run()
        except zelo.Error as e:
            outcome.append(e)

    worker = threading.Thread(target=work)
    worker.start()
    assert started.wait(60)
    run.abort()
    worker.join(60)
    assert not worker.is_alive()
    assert isinstance(outcome[0], zelo.Aborted)
    assert 20 <= len(ffmpeg_frames(tmp_path / "long.avi", 64, 48)) < 100000


CHILD = textwrap.dedent("""
    import sys
    import numpy as np
    import zelo
    source, out = sys.argv[1], sys.argv[2]
    run = zelo.Conversion(out, rate=25, codec="MJPG")
    if source == "generator":
        frame = np.zeros((120, 160, 3), np.uint8)
        def frames():
            for i in range(10 ** 6):
                frame[..., 1] = i % 256
                yield frame
        run.frames(frames())
    else:
        run.frames([source] * 1000)
    told = []
    def progress(p):
        if p.frames >= 10 and not told:
            told.append(1)
            print("converting", flush=True)
    run.on_progress = progress
    try:
        run.run()
    except KeyboardInterrupt:
        print("interrupted", flush=True)
        raise
    print("finished")
""")


@pytest.mark.parametrize("source", ["generator", "file"])
def test_ctrl_c_aborts_the_conversion_and_raises_keyboard_interrupt(tmp_path, movie, source):
    out = tmp_path / "interrupted.avi"
    env = {"PYTHONPATH": str(ROOT / "python"), "PATH": "/usr/bin:/bin"}
    env.update({k: v for k, v in os.environ.items() if k.startswith("ZELO")})
    child = subprocess.Popen([sys.executable, "-c", CHILD, "generator" if source == "generator" else str(movie),
                              str(out)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    try:
        assert child.stdout.readline().strip() == "converting"
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        stdout, stderr = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
    assert stdout.strip() == "interrupted"
    assert "KeyboardInterrupt" in stderr
    assert child.returncode == -signal.SIGINT
    # What was written stays, readable.
    frames = ffmpeg_frames(out, 160 if source == "generator" else 320, 120 if source == "generator" else 240)
    assert len(frames) >= 10
