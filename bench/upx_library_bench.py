#!/usr/bin/env python3
"""Measures the packer stand-in upx.exe on shared libraries: how many it packs and why it refuses
the others, the packed sizes at -1 and -9 against the originals and against gzip -9 and xz -9 of
the whole file, its packing speed, and what a packed library costs a program at start (the median
of 200 starts of `openssl version` with a packed libcrypto.so.3 against the original, both found
through LD_LIBRARY_PATH). Usage: upx_library_bench.py [BUILD_DIR] [CORPUS_LIBRARIES_DIR]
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


def median_start(args, environment, count):
    times = []
    for _ in range(count):
        start = time.perf_counter()
        subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, env=environment)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


# Both copies are found the same way, so only the unpacking differs.
crypto = os.path.realpath('/lib/x86_64-linux-gnu/libcrypto.so.3')
plain_dir, packed_dir = os.path.join(root, 'plain'), os.path.join(root, 'packed')
os.makedirs(plain_dir)
os.makedirs(packed_dir)
shutil.copyfile(crypto, os.path.join(plain_dir, 'libcrypto.so.3'))
shutil.copyfile(crypto, os.path.join(docs, 'libcrypto.so.3'))
assert pack('-9', 'libcrypto.so.3')[1].returncode == 0
shutil.copyfile(os.path.join(docs, 'libcrypto.so.3'), os.path.join(packed_dir, 'libcrypto.so.3'))
command = ['/usr/bin/openssl', 'version']
plain = median_start(command, dict(os.environ, LD_LIBRARY_PATH=plain_dir), 200)
packed = median_start(command, dict(os.environ, LD_LIBRARY_PATH=packed_dir), 200)
code = int(subprocess.run(['readelf', '-lW', crypto], stdout=subprocess.PIPE, text=True).stdout
           .split(' R E ')[0].split()[-2], 16) if shutil.which('readelf') else 0
print('\n| start-up (median of 200) | plain libcrypto.so.3 | packed -9 | difference |')
print('|---|---|---|---|')
print(f'| openssl version | {plain * 1000:.2f} ms | {packed * 1000:.2f} ms | {(packed - plain) * 1000:+.2f} ms |')
if code:
    print(f'\nunpacking speed in the start routine: {code / 1e6 / (packed - plain):.1f} MB/s of code '
          f'({code:,} bytes)')
shutil.rmtree(root)
