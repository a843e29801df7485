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


def packer_rows():
    """The running totals of a packer bench: for each way of packing, bytes, wall and processor
    seconds."""
    return {k: [0, 0.0, 0.0] for k in ('original', '-1', '-9', 'gzip -9', 'xz -9', '-d')}


def add_file(rows, source, original_size, packed1, t1, packed9, t9, td):
    """Adds one file to the totals: the packer's sizes and times, and gzip -9 and xz -9 of the
    whole file beside them."""
    tg, gz = timed(['gzip', '-9', '-c', source])
    tx, xz = timed(['xz', '-9', '-T1', '-c', source])
    for key, size, seconds in (('original', original_size, None), ('-1', packed1, t1), ('-9', packed9, t9),
                               ('gzip -9', len(gz.stdout), tg), ('xz -9', len(xz.stdout), tx),
                               ('-d', original_size, td)):
        rows[key][0] += size
        if seconds:
            rows[key][1] += seconds[0]
            rows[key][2] += seconds[1]
