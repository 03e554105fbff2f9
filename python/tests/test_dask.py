"""zelo.dask.convert_many on a local Dask cluster of two worker processes."""

import numpy as np
import pytest

import zelo

from conftest import ffmpeg_frames, moving_frames

distributed = pytest.importorskip("distributed")
import zelo.dask  # noqa: E402

# Debian's tornado and distributed of the same release disagree on an event-loop call.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None, silence_logs=40)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


def test_jobs_run_on_both_workers_and_failures_come_back_as_results(tmp_path, client):
    sources = []
    for k in range(6):
        path = tmp_path / f"in{k}.avi"
        run = zelo.Conversion(path, rate=10, codec="FFV1")
        run.frames(moving_frames(48 + 8 * k, 32, 10 + k))
        run.run()
        sources.append(path)
    jobs = [{"inputs": str(p), "output": str(tmp_path / f"out{k}.avi"), "codec": "DIB"}
            for k, p in enumerate(sources)]
    jobs.append(zelo.dask.Job(str(tmp_path / "missing.avi"), str(tmp_path / "never.avi")))
    jobs.append((str(sources[0]), str(tmp_path / "bad.xyz")))
    seen = []
    results = zelo.dask.convert_many(client, jobs, progress=seen.append)

    assert len(results) == len(jobs) == len(seen)
    for k, r in enumerate(results[:6]):
        assert r.ok and r.error is None, r.message
        got = ffmpeg_frames(r.output, 48 + 8 * k, 32)
        assert len(got) == 10 + k
        assert all(np.array_equal(g, f) for g, f in zip(got, moving_frames(48 + 8 * k, 32, 10 + k)))
    assert len({r.worker for r in results[:6]}) == 2
    missing, bad = results[6], results[7]
    assert not missing.ok and isinstance(missing.error, zelo.FileError) and missing.error.code == 9
    assert "missing.avi" in missing.message
    assert not bad.ok and isinstance(bad.error, zelo.BadOutput)
    assert not (tmp_path / "never.avi").exists() and not (tmp_path / "bad.xyz").exists()
