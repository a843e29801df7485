#!/usr/bin/env python3
"""Measures the packer stand-in upx.exe on shared libraries: how many it packs and why it refuses
the others, the packed sizes at -1 and -9 against the originals and against gzip -9 and xz -9 of
the whole file, its packing speed, and what a packed library costs a program at start (the median
of 200 starts of `openssl version` with libcrypto.so.3 packed at -1 and at -9 against the original,
each found through LD_LIBRARY_PATH, the three taken in turn so that the machine's load falls on
them alike). Usage: upx_library_bench.py [BUILD_DIR] [CORPUS_LIBRARIES_DIR]
(defaults: build/ beside bench/, bench/corpus/libraries from build_corpus.sh). Prints Markdown
tables. One process per file for every tool, single-threaded (xz -T1)."""
import collections
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from process_timing import add_file, packer_rows, timed

here = os.path.dirname(os.path.abspath(__file__))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'build')
corpus = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, 'corpus', 'libraries')
upx = os.path.join(build, 'device', 'Program Files', 'Kivano', 'upx.exe')

root = tempfile.mkdtemp(prefix='kivano-upx-library-bench-')
docs = os.path.join(root, 'My Documents')
os.makedirs(docs)
os.makedirs(os.path.join(root, 'Temp'))
upx = shutil.copy(upx, os.path.join(root, 'upx.exe'))  # a rebuild meanwhile cannot change it
env = dict(os.environ, KIVANO_ROOT=root)
trace = os.path.join(root, 'Temp', 'wcetrace.log')


def pack(option, name):
    seconds, done = timed([upx, option, '\\My Documents\\' + name], env=env)
    last = open(trace, encoding='utf-8').read().splitlines()[-1]
    return seconds, done, last


rows = packer_rows()
reasons = collections.Counter()
packed_files = 0
names = sorted(os.listdir(corpus))
for name in names:
    source = os.path.join(corpus, name)
    original = open(source, 'rb').read()
    target = os.path.join(docs, name)
    shutil.copyfile(source, target)
    t9, done, last = pack('-9', name)
    if done.returncode != 0:
        # "refused: \My Documents\NAME is ...; left unchanged"
        reasons[last.split(name + ' ', 1)[-1].removesuffix('; left unchanged')] += 1
        os.remove(target)
        continue
    packed_files += 1
    packed9 = os.path.getsize(target)
    td, done, last = pack('-d', name)
    if done.returncode != 0 or open(target, 'rb').read() != original:
        print(f'-d did not give {name} back: {last}', file=sys.stderr)
        sys.exit(1)
    # -1 may not gain where -9 just does: the library then stays as it was.
    t1, done, _ = pack('-1', name)
    packed1 = os.path.getsize(target)
    os.remove(target)
    add_file(rows, source, len(original), packed1, t1, packed9, t9, td)

total = rows['original'][0]
mb = total / 1e6
print(f'{len(names)} shared libraries from {corpus}: {packed_files} packed, '
      f'{len(names) - packed_files} refused\n')
print('| refused because it | libraries |')
print('|---|---|')
for reason, count in reasons.most_common():
    print(f'| {reason} | {count} |')
print(f'\nOver the {packed_files} packed libraries, {total:,} bytes:\n')
print('| method | total bytes | of original | MB/s (original bytes, wall) | ms of processor per file |')
print('|---|---|---|---|---|')
for key in ('-1', '-9', 'gzip -9', 'xz -9'):
    size, seconds, processor = rows[key]
    print(f'| {key} | {size:,} | {100.0 * size / total:.1f} % | {mb / seconds:.2f} | {1000 * processor / packed_files:.1f} |')
print(f'| upx.exe -d | | | {mb / rows["-d"][1]:.2f} | {1000 * rows["-d"][2] / packed_files:.1f} |')
print(f'\n-1 packs {rows["-9"][1] / rows["-1"][1]:.2f}x faster than -9 on the wall clock, '
      f'{rows["-9"][2] / rows["-1"][2]:.2f}x by processor time (gzip and xz pack the whole file; the '
      f'packed libraries still load)')


def median_starts(commands, count):
    """The median wall time of each (args, environment), started in turn `count` times."""
    times = [[] for _ in commands]
    for _ in range(count):
        for spent, (args, environment) in zip(times, commands):
            start = time.perf_counter()
            subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, env=environment)
            spent.append(time.perf_counter() - start)
    return [statistics.median(spent) for spent in times]


# Every copy is found the same way, so only the unpacking differs.
crypto = os.path.realpath('/lib/x86_64-linux-gnu/libcrypto.so.3')
folders = {}
for option in ('original', '-1', '-9'):
    folders[option] = os.path.join(root, option)
    os.makedirs(folders[option])
    shutil.copyfile(crypto, os.path.join(docs, 'libcrypto.so.3'))
    if option != 'original':
        assert pack(option, 'libcrypto.so.3')[1].returncode == 0
    shutil.copyfile(os.path.join(docs, 'libcrypto.so.3'), os.path.join(folders[option], 'libcrypto.so.3'))
sizes = {option: os.path.getsize(os.path.join(folder, 'libcrypto.so.3')) for option, folder in folders.items()}
command = ['/usr/bin/openssl', 'version']
starts = dict(zip(folders, median_starts(
    [(command, dict(os.environ, LD_LIBRARY_PATH=folder)) for folder in folders.values()], 200)))
code = int(subprocess.run(['readelf', '-lW', crypto], stdout=subprocess.PIPE, text=True).stdout
           .split(' R E ')[0].split()[-2], 16) if shutil.which('readelf') else 0
print(f'\nlibcrypto.so.3 ({sizes["original"]:,} bytes, {code:,} of code), `openssl version`, median of 200 starts:\n')
print('| libcrypto.so.3 | file bytes | of original | start-up | over the original | unpacking speed (code) |')
print('|---|---|---|---|---|---|')
for option in folders:
    extra = starts[option] - starts['original']
    speed = f'{code / 1e6 / extra:.0f} MB/s' if option != 'original' and code and extra > 0 else ''
    print(f'| {option} | {sizes[option]:,} | {100.0 * sizes[option] / sizes["original"]:.1f} % | '
          f'{starts[option] * 1000:.2f} ms | {extra * 1000:+.2f} ms | {speed} |')
shutil.rmtree(root)
