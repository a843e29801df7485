#!/usr/bin/env python3
"""Measures the packer stand-in upx.exe against gzip -9 and xz -9 over the corpus's programs, and
what packing costs a program at start. Usage: upx_bench.py [--start-only] [BUILD_DIR]
[CORPUS_PROGRAMS_DIR]
(defaults: build/ beside bench/, bench/corpus/programs from build_corpus.sh). Prints a Markdown
table. Single-threaded tools throughout (xz -T1), one process per file for every tool. Each process
is timed on the wall clock and by the processor time it used (its own and the system's for it): on
a shared machine the wall clock also counts waiting for the processor and the disk."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from process_timing import add_file, packer_rows, timed

here = os.path.dirname(os.path.abspath(__file__))
start_only = '--start-only' in sys.argv
arguments = [a for a in sys.argv[1:] if a != '--start-only']
build = arguments[0] if arguments else os.path.join(here, '..', 'build')
corpus = arguments[1] if len(arguments) > 1 else os.path.join(here, 'corpus', 'programs')
upx = os.path.join(build, 'device', 'Program Files', 'Kivano', 'upx.exe')
tiny = os.path.join(build, 'tests', 'tools', 'kivano_upx_sample_program')

root = tempfile.mkdtemp(prefix='kivano-upx-bench-')
docs = os.path.join(root, 'My Documents')
os.makedirs(docs)
os.makedirs(os.path.join(root, 'Temp'))
# Copies, so that a rebuild while the bench runs cannot change the tools halfway.
upx = shutil.copy(upx, os.path.join(root, 'upx.exe'))
tiny = shutil.copy(tiny, os.path.join(root, 'tiny'))
env = dict(os.environ, KIVANO_ROOT=root)


def pack(option, name):
    return timed([upx, option, '\\My Documents\\' + name], env=env)


rows = packer_rows()
files = 0
refused = 0
refused1 = 0
starter_bytes = None
starter1_bytes = None
for name in [] if start_only else sorted(os.listdir(corpus)):
    source = os.path.join(corpus, name)
    original = open(source, 'rb').read()
    target = os.path.join(docs, name)
    shutil.copyfile(source, target)
    t9, done = pack('-9', name)
    if done.returncode != 0:
        refused += 1
        os.remove(target)
        continue
    files += 1
    packed9 = os.path.getsize(target)
    if starter_bytes is None:
        data = open(target, 'rb').read()
        starter_bytes = int.from_bytes(data[-24:-20], 'little')
    td, done = pack('-d', name)
    assert done.returncode == 0 and open(target, 'rb').read() == original, name
    t1, done = pack('-1', name)
    # -1's larger starter can leave a file that -9 packs too small to gain: it stays as it was,
    # and counts so in -1's total.
    refused1 += done.returncode != 0
    packed1 = os.path.getsize(target)
    if starter1_bytes is None and done.returncode == 0:
        starter1_bytes = int.from_bytes(open(target, 'rb').read()[-24:-20], 'little')
    os.remove(target)
    add_file(rows, source, len(original), packed1, t1, packed9, t9, td)

total = rows['original'][0]
mb = total / 1e6


def corpus_report():
    print(f'{files} programs packed from {corpus} ({refused} refused; {refused1} more left as they were by -1), {total:,} bytes; '
          f'starters {starter_bytes:,} bytes (-9, added to gzip and xz per file) and {starter1_bytes:,} bytes (-1)\n')
    print('| method | total bytes | of original | MB/s (original bytes) | ms of processor per file |')
    print('|---|---|---|---|---|')
    for key in ('-1', '-9', 'gzip -9', 'xz -9'):
        size, seconds, processor = rows[key]
        if key in ('gzip -9', 'xz -9'):
            size += files * (starter_bytes + 32)
            key += ' + starter'
        print(f'| {key} | {size:,} | {100.0 * size / total:.1f} % | {mb / seconds:.2f} | {1000 * processor / files:.1f} |')
    print(f'| upx.exe -d | | | {mb / rows["-d"][1]:.2f} | {1000 * rows["-d"][2] / files:.1f} |')
    print(f'\n-1 packs {rows["-9"][1] / rows["-1"][1]:.2f}x faster than -9 on the wall clock, '
          f'{rows["-9"][2] / rows["-1"][2]:.2f}x by processor time; '
          f'-9 is {100.0 * (rows["-9"][0] / (rows["xz -9"][0] + files * (starter_bytes + 32)) - 1):+.1f} % '
          f'against xz -9 + starter')


if not start_only:
    corpus_report()


def median_start(program, args, count):
    times = []
    for _ in range(count):
        start = time.perf_counter()
        subprocess.run([program] + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def peak_kib(program, args):
    done = subprocess.run(['/usr/bin/time', '-f', '%M', program] + args, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, check=True)
    return int(done.stderr.strip().splitlines()[-1])


def median_decode(tool, packed_path, count):
    """Median wall time of a decoder writing the original to nowhere: what the starter is held to."""
    times = []
    for _ in range(count):
        start = time.perf_counter()
        subprocess.run([tool, '-dcq' if tool == 'zstd' else '-dc', packed_path], stdout=subprocess.DEVNULL, check=True)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


# Each program plain, packed -1 and packed -9, in turns within one sitting, beside xz -dc and
# zstd -dc of the same program (process start included in theirs: a decoder of nothing is timed
# and taken off).
print('\n| start-up (median) | plain | -9 extra | -1 extra | xz -dc | zstd -dc | peak KiB plain / -9 / -1 |')
print('|---|---|---|---|---|---|---|')
python = os.path.realpath('/usr/bin/python3')
empty = os.path.join(root, 'empty')
open(empty, 'wb').close()
for label, program, args, count in (('true (200)', '/usr/bin/true', [], 200),
                                    ('ls -la / (200)', '/usr/bin/ls', ['-la', '/'], 200),
                                    ('python3 -c pass (20)', python, ['-c', 'pass'], 20)):
    name = os.path.basename(program) + '.exe'
    targets = {}
    for form in ('plain', '-9', '-1'):
        targets[form] = os.path.join(docs, form.strip('-') + name)
        shutil.copyfile(program, targets[form])
        os.chmod(targets[form], 0o755)
        if form != 'plain' and pack(form, os.path.basename(targets[form]))[1].returncode != 0:
            targets[form] = targets['plain']  # too small to gain: left as it was
    starts = {form: median_start(path, args, count) for form, path in targets.items()}
    peaks = {form: peak_kib(path, args) for form, path in targets.items()}
    decodes = {}
    for tool, option in (('xz', '-9'), ('zstd', '-19')):
        packed_path = os.path.join(root, 'packed.' + tool)
        with open(packed_path, 'wb') as out:
            subprocess.run([tool, option, '-c', program] + (['-T1'] if tool == 'xz' else ['-q']), stdout=out, check=True)
        with open(empty + '.' + tool, 'wb') as out:
            subprocess.run([tool, '-c', empty], stdout=out, check=True)
        decodes[tool] = median_decode(tool, packed_path, count) - median_decode(tool, empty + '.' + tool, count)
    plain = starts['plain']
    print(f"| {label} | {plain * 1000:.2f} ms | {(starts['-9'] - plain) * 1000:+.2f} ms "
          f"| {(starts['-1'] - plain) * 1000:+.2f} ms | {decodes['xz'] * 1000:.2f} ms | {decodes['zstd'] * 1000:.2f} ms "
          f"| {peaks['plain']:,} / {peaks['-9']:,} / {peaks['-1']:,} |")
shutil.rmtree(root)
