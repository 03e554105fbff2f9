"""Many conversions on many machines through a Dask distributed cluster.

    from distributed import Client
    import zelo.dask
    client = Client("tcp://scheduler:8786")
    results = zelo.dask.convert_many(client, [
        {"inputs": "/shared/in/a.avi", "output": "/shared/out/a.jex"},
        {"inputs": ["/shared/in/b0001.bmp"], "output": "/shared/out/b.avi", "sequence": True, "rate": 25},
    ])
    for r in results:
        print(r.output if r.ok else f"{r.job.output}: {r.message}")

Each job is one ``zelo.convert`` call run as one task on a worker; the
files must be where every worker sees them (a shared file system). A
library process runs one conversion at a time, so start workers with one
thread each and as many worker processes as the machine has cores
(``dask worker tcp://scheduler:8786 --nworkers -1 --nthreads 1``).
"""

from __future__ import annotations

import os
import time
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, Iterable, List, Optional, Sequence, Union


@dataclass
class Job:
    """One conversion: ``zelo.convert(inputs, output, **options)``."""
    inputs: Union[str, Sequence[str]]
    output: str
    options: Dict[str, Any] = field(default_factory=dict)


@dataclass
class JobResult:
    """What became of one job."""
    job: Job
    ok: bool
    #: The file written (None when the job failed).
    output: Optional[str]
    #: Seconds the conversion took on its worker.
    seconds: float
    #: The worker that ran it.
    worker: str
    #: The exception (a zelo.Error for the library's failures), or None.
    error: Optional[BaseException] = None

    @property
    def message(self) -> str:
        return "" if self.error is None else str(self.error)


def _job(item: Union[Job, dict, tuple]) -> Job:
    if isinstance(item, Job):
        return item
    if isinstance(item, dict):
        options = dict(item)
        try:
            inputs, output = options.pop("inputs"), options.pop("output")
        except KeyError as e:
            raise ValueError(f"a job names inputs and output: {item!r}") from e
        return Job(inputs, os.fspath(output), options)
    inputs, output, *rest = item
    return Job(inputs, os.fspath(output), dict(rest[0]) if rest else {})


def run_job(job: Job) -> JobResult:
    """Runs one job here and now (what each task does on its worker)."""
    import zelo
    try:
        from distributed import get_worker
        worker = get_worker().address
    except (ImportError, ValueError):
        worker = f"pid {os.getpid()}"
    started = time.monotonic()
    inputs = job.inputs if isinstance(job.inputs, (str, os.PathLike)) else [os.fspath(i) for i in job.inputs]
    try:
        result = zelo.convert(inputs, job.output, **job.options)
    except Exception as e:  # every failure is the job's own result
        return JobResult(job, False, None, time.monotonic() - started, worker, e)
    return JobResult(job, True, os.fspath(result.output) if result.output else job.output,
                     time.monotonic() - started, worker)


def convert_many(client, jobs: Iterable[Union[Job, dict, tuple]], *, retries: int = 0,
                 progress: Optional[Callable[[JobResult], object]] = None) -> List[JobResult]:
    """Submits one task per job to the cluster behind ``client`` (a
    ``distributed.Client``) and waits for all of them. Returns a JobResult
    per job, in the order given: a failed conversion is a result with its
    error, never an exception here. ``progress`` sees each result as it
    arrives; ``retries`` reruns tasks whose worker died."""
    from distributed import as_completed
    batch = [_job(j) for j in jobs]
    futures = [client.submit(run_job, job, pure=False, retries=retries, key=f"zelo-convert-{i}-{os.getpid()}-"
                             f"{time.monotonic_ns()}") for i, job in enumerate(batch)]
    order = {f.key: i for i, f in enumerate(futures)}
    results: List[Optional[JobResult]] = [None] * len(batch)
    for future in as_completed(futures):
        i = order[future.key]
        try:
            results[i] = future.result()
        except Exception as e:  # the task itself was lost (a worker died)
            results[i] = JobResult(batch[i], False, None, 0.0, "", e)
        if progress is not None:
            progress(results[i])  # type: ignore[arg-type]
    return results  # type: ignore[return-value]
