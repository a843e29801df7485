#!/usr/bin/env python3
"""Time and peak memory of kivano-restore on large archives, for the notes: run by hand, not by
CTest. Usage: restore_scale.py KIVANO_RESTORE [WORK_FOLDER]

Builds, with Python's zipfile, (1) an archive of 100,000 copies whose log names every one,
(2) the same copies with a log naming 100,000 other files (no copy finds its path, the worst case
for pairing), and (3) a log of line breaks just under the 64 MiB the tool reads; then runs the
tool on each under /usr/bin/time -v (a dry run, and for the first also a real restore over files
of other content, with --force) and prints seconds and peak resident memory."""
import os, re, shutil, subprocess, sys, tempfile, zipfile

COUNT = 100_000


def log_bytes(paths, tail=""):
    text = "Date: 3/5/2007\r\nTime: 2:05:09 PM\r\nMethod: Fastest Compression\r\n\r\nFiles 压缩成功:" + " " * 19
    text += "".join(f"\r\n{k}) {p}" for k, p in enumerate(paths, 1)) + "\r\n\r\n" + tail
    return b"\xff\xfe" + text.encode("utf-16-le")


def write(archive, copies, log):
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in copies:
            z.writestr(name, data)
        z.writestr("Readme.txt", log)


def measure(tool, root, archive, *options):
    run = subprocess.run(["/usr/bin/time", "-v", tool, archive, "--root", root, *options],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall = re.search(r"Elapsed \(wall clock\) time.*: (.*)", run.stderr).group(1)
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr).group(1))
    summary = [line for line in run.stderr.splitlines() if line.startswith(("restored", "dry run", "kivano"))]
    return f"exit {run.returncode}, wall {wall}, peak {rss / 1024:.1f} MiB, archive {os.path.getsize(archive) / 2**20:.1f} MiB {summary[-1:] }"


def main():
    tool = os.path.abspath(sys.argv[1])
    work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="kivano-scale-")
    root = os.path.join(work, "device")
    os.makedirs(os.path.join(root, "Storage", "Many"), exist_ok=True)
    copies = [(f"f{i:06d}.exe", f"original {i} ".encode() * 20) for i in range(COUNT)]
    names = [f"\\Storage\\Many\\{name}" for name, _ in copies]
    others = [f"\\Storage\\Many\\g{i:06d}.exe" for i in range(COUNT)]

    paired = os.path.join(work, "paired.zip")
    write(paired, copies, log_bytes(names))
    print("100,000 copies, dry run:  ", measure(tool, root, paired, "--dry-run"))
    unpaired = os.path.join(work, "unpaired.zip")
    write(unpaired, copies, log_bytes(others))
    print("100,000 unpaired, dry run:", measure(tool, root, unpaired, "--dry-run"))
    breaks = os.path.join(work, "breaks.zip")
    head = log_bytes(names[:1])
    write(breaks, copies[:1], head + b"\r\x00\n\x00" * ((64 << 20) - len(head) >> 2))  # the largest log read
    print("64 MiB log, dry run:      ", measure(tool, root, breaks, "--dry-run"))
    # Files of other content at every target, replaced with --force: a folder the tool fills
    # from empty would measure the device's letter-case lookup of each missing name instead.
    for name in names:
        with open(os.path.join(root, name[1:].replace("\\", "/")), "wb") as f:
            f.write(b"other content")
    print("100,000 copies, restore:  ", measure(tool, root, paired, "--force"))
    if len(sys.argv) <= 2:
        shutil.rmtree(work)


if __name__ == "__main__":
    sys.stdout.reconfigure(line_buffering=True)
    main()
