"""No leaks over 10,000 calls: Python's own allocations (tracemalloc) and the
library's tracked blocks (listed in its trace log when it unloads)."""

import os
import subprocess
import sys
import textwrap

import pytest

from conftest import ROOT

CHILD = textwrap.dedent("""
    import gc, os, sys, tracemalloc
    import numpy as np
    import zelo
    from zelo._lib import lib

    folder, trace, leak, count = sys.argv[1], sys.argv[2], sys.argv[3] == "leak", int(sys.argv[4])
    lib.ZeloLogStart(trace.encode(), 0)
    picture = np.arange(8 * 6 * 3, dtype=np.uint8).reshape(8, 6, 3)
    still = os.path.join(folder, "still.png")
    zelo.Image.from_array(picture).save(still)
    missing = os.path.join(folder, "missing.png")
    out = os.path.join(folder, "out.bmp")
    tone = np.zeros((800, 1), np.int16)

    def calls(n):
        for i in range(n):
            image = zelo.Image.from_array(picture).resample(12, 9).border(1)
            image.to_array()
            zelo.info(still)
            if i % 10 == 0:
                try:
                    zelo.Image.open(missing)
                except zelo.FileError:
                    pass
            if i % 50 == 0:
                zelo.Image.open(still).text("x", size=8).save(out)
                run = zelo.Conversion(out)
                run.frames([picture])
                run.run()
                zelo.Sound(tone, 8000).convert(rate=11025)
                zelo.codecs("avi")

    calls(count // 10)  # caches, interned names and the like settle first
    gc.collect()
    tracemalloc.start()
    before = tracemalloc.take_snapshot()
    calls(count)
    gc.collect()
    after = tracemalloc.take_snapshot()
    growth = sum(s.size_diff for s in after.compare_to(before, "filename"))
    print("python growth", growth)
    if leak:
        lib.ZeloImgAlloc()  # never freed: the library lists it when it unloads
    sys.stdout.flush()
""")


def run_child(tmp_path, mode, count):
    trace = tmp_path / f"trace-{mode}.txt"
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    out = subprocess.run([sys.executable, "-c", CHILD, str(tmp_path), str(trace), mode, str(count)], capture_output=True,
                         text=True, env=env, timeout=900)
    assert out.returncode == 0, out.stderr
    growth = int(out.stdout.split("python growth")[1].split()[0])
    return growth, trace.read_text(errors="replace")


@pytest.mark.parametrize("mode,count", [("clean", 10000), ("leak", 20)])
def test_ten_thousand_calls_leave_nothing_behind(tmp_path, mode, count):
    growth, trace = run_child(tmp_path, mode, count)
    assert growth < 64 * 1024
    if mode == "clean":
        assert "not freed" not in trace and "not closed" not in trace
    else:
        # The oracle itself: one block kept on purpose is listed by its tag.
        assert "Memory handles not freed" in trace and "ZeloImgAlloc" in trace
