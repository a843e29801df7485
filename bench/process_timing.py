"""Timing one process of a benchmark: its wall time and the processor time it used (its own and
the system's for it), since on a shared machine the wall clock also counts waiting."""
import resource
import subprocess
import time


def processor_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(args, **kw):
    """Wall seconds and processor seconds of one process, and its result."""
    start, start_cpu = time.perf_counter(), processor_seconds()
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, **kw)
    return (time.perf_counter() - start, processor_seconds() - start_cpu), done
