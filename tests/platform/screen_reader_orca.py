#!/usr/bin/env python3
"""The main job by keys alone, heard through the real screen reader Orca: what Orca speaks at each
step is taken from its debug log and checked. A quick run of keys in a popup, the chooser (the
folder it shows, the name field), the rows a command adds, the options, a question box (its
caption, its text once, the focused answer with its key, moving between answers, "where am I"),
the save chooser and the summary box.

Usage: screen_reader_orca.py PROGRAM [TGETFILE UPX]. Needs a private session bus and an X display
(screen_reader_orca.sh gives both); starts its own window manager, speech server and Orca. Every
wait is bounded."""
import faulthandler
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

faulthandler.dump_traceback_later(140, exit=True)  # a stuck bus or reader fails the run

HERE = os.path.dirname(os.path.abspath(__file__))
KEY_ECHO = re.compile(r"^[A-Za-z0-9_ ]+ $")  # Orca names a pressed key ("F1 ", "return ")
UTTERANCE = re.compile(r"^\d\d:\d\d:\d\d\.\d+ - SPEECH OUTPUT: '(.*?)'(?: voice=\w+)? ?\{",
                       re.M | re.S)
# Orca on our private bus and display. It refuses to start while any other Orca of this user runs
# (it looks machine-wide, not per session), and with --replace would end that one: ours is shown
# no others, so it neither refuses nor touches the user's own. Its debug log is written line by
# line, so that each step can be checked as it is spoken.
ORCA = r"""
import importlib.machinery, importlib.util, sys
loader = importlib.machinery.SourceFileLoader("orca_start", "/usr/bin/orca")
orca_module = importlib.util.spec_from_loader("orca_start", loader)
start = importlib.util.module_from_spec(orca_module)
loader.exec_module(start)
start.otherOrcas = lambda: []
from orca import debug
debug.debugLevel = debug.LEVEL_ALL
debug.eventDebugLevel = debug.LEVEL_OFF
debug.debugFile = open(sys.argv[1], "w", buffering=1)
sys.argv = ["orca", "-u", sys.argv[2]]
sys.exit(start.main())
"""
# A speech server that speaks into a file: a desktop's, less the sound card.
SPEECHD_CONF = 'AudioOutputMethod "alsa"\nAudioALSADevice "null"\n' \
    'AddModule "silent" "sd_generic" "silent.conf"\nDefaultModule silent\n'
SILENT_CONF = 'GenericExecuteSynth "printf \'%s\\\\n\' \\\'$DATA\\\' >> \\"$KIVANO_SPOKEN\\""\n' \
    'GenericLanguage "en" "en" "utf-8"\nGenericLanguage "zh" "zh" "utf-8"\nAddVoice "en" "MALE1" "en"\n'


class Failed(Exception):
    pass


class Session:
    def __init__(self, work):
        self.work = work
        self.log = os.path.join(work, "orca.log")
        self.procs = []
        self.heard_before = 0

    def spawn(self, args, **kw):
        out = open(os.path.join(self.work, os.path.basename(args[0]) + ".out"), "ab")
        proc = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, **kw)
        self.procs.append(proc)
        return proc

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
        for proc in reversed(self.procs):
            try:
                proc.wait(3)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def heard(self):
        """Everything Orca has spoken so far, key echo left out."""
        try:
            text = open(self.log, encoding="utf-8", errors="replace").read()
        except FileNotFoundError:
            return []
        said = [m.group(1).replace("\n" + " " * 18, "\n") for m in UTTERANCE.finditer(text)]
        return [s for s in said if not KEY_ECHO.match(s)]

    def wait_for(self, phrases, what, seconds=10, settle=0.4):
        """Waits until each phrase has been spoken, in order, since the last step; then for the
        speech to settle. Gives what was spoken in the step."""
        end = time.monotonic() + seconds
        while True:
            said = self.heard()[self.heard_before:]
            spoken, at = "\0".join(said), 0
            for phrase in phrases:
                at = spoken.find(phrase, at)
                if at < 0:
                    break
                at += len(phrase)
            else:
                break
            if time.monotonic() > end:
                raise Failed("%s: waited %.0f s to hear %r; heard %r" % (what, seconds, phrases, said))
            time.sleep(0.05)
        count = -1
        while count != len(self.heard()):  # quiet for one settling time
            count = len(self.heard())
            time.sleep(settle)
        said = self.heard()[self.heard_before:]
        self.heard_before += len(said)
        print("%-34s %s" % (what, " | ".join(s.replace("\n", " ") for s in said)), flush=True)
        return said

    def step(self, keys, phrases, what, quick=False, **kw):
        self.heard_before = len(self.heard())
        command = ["xdotool", "key"] + (["--delay", "120"] if quick else []) + keys.split()
        subprocess.run(command, check=True, timeout=10)
        return self.wait_for(phrases, what, **kw)


def once(said, fragment, what):
    n = sum(s.count(fragment) for s in said)
    if n != 1:
        raise Failed("%s: %r spoken %d times in %r" % (what, fragment, n, said))


def device(work, program, tgetfile, upx):
    root = os.path.join(work, "device")
    folder = os.path.join(root, "Program Files", "Kivano")
    for path in (folder, os.path.join(root, "Windows"), os.path.join(root, "Temp"),
                 os.path.join(root, "My Documents"), os.path.join(root, "Storage", "Samples")):
        os.makedirs(path)
    shutil.copy(program, os.path.join(folder, "Kivano.exe"))
    shutil.copy(upx, os.path.join(folder, "upx.exe"))
    shutil.copy(tgetfile, os.path.join(root, "Windows", "tgetfile.dll"))
    for name in ("cp", "ls"):
        shutil.copy(shutil.which(name), os.path.join(root, "Storage", "Samples", name + ".exe"))
    return root


def run(s, program):
    s.wait_for(["tree"], "the program starts", seconds=20)

    # A quick run of keys in a popup ends with the reader on the highlighted item.
    s.step("F1", ["全部清除"], "文件 opens")
    said = s.step("Down Down Down", ["退出"], "Down ×3, 120 ms apart", quick=True)
    if said[-1] != "退出.":
        raise Failed("after the quick keys the reader ends on %r, not 退出" % said[-1])
    s.step("Up Up", ["添加文件"], "Up ×2", quick=True)

    # The chooser names the folder it opens in and each one the user enters.
    s.step("Return", ["选择可执行文件 dialog \\"], "添加文件: the chooser opens")
    s.step("Down Down", ["Storage"], "Down ×2")
    s.step("Return", ["dialog \\Storage\\", ".."], "enter Storage")
    s.step("Down", ["Samples"], "Down")
    s.step("Return", ["dialog \\Storage\\Samples\\"], "enter Samples")
    s.step("Down", ["cp.exe"], "Down")
    # The row added is the current one: the reader reads it, its size too.
    s.step("Return", ["cp.exe", "KB"], "choose cp.exe: the row added")
    s.step("F1 Down", ["添加文件"], "文件, Down")
    s.step("Return", ["dialog \\Storage\\Samples\\"], "添加文件: opens where it was")
    s.step("Down Down", ["ls.exe"], "Down ×2")
    s.step("Return", ["ls.exe", "KB"], "choose ls.exe: the row added")
    s.step("Up", ["cp.exe"], "Up: the row before it")

    # The options, then the question a maximum run asks.
    s.step("F2 Down Right", ["压缩 (最快)"], "菜单, 选项")
    s.step("Down Return", ["tree"], "压缩 (最高) chosen")
    s.step("F2", ["开始"], "菜单")
    said = s.step("Return", ["Kivano", "继续吗", "是 push button F1"], "开始: the question")
    once(said, "继续吗", "the question")
    s.step("Right", ["否 push button F2"], "Right: the other answer")
    s.step("Left", ["是 push button F1"], "Left: back")
    said = s.step("KP_Enter", ["继续吗", "是 push button F1"], "where am I")
    once(said, "继续吗", "where am I")

    # The save chooser: its name field and folder named; cancelled, the run goes on.
    said = s.step("Return", ["保存备份文件 dialog \\", "名称: text"], "是: the save chooser")
    said = s.step("Escape", ["Kivano", "确定 push button F1"], "cancel: the run, its summary",
                  seconds=30)
    once(said, "确定 push button", "the summary")
    s.step("Return", ["tree"], "确定: back to the list")


def main():
    if len(sys.argv) < 2:
        print("usage: screen_reader_orca.py PROGRAM [TGETFILE UPX]")
        return 2
    program = os.path.abspath(sys.argv[1])
    folder = os.path.dirname(program)
    tgetfile = sys.argv[2] if len(sys.argv) > 2 else os.path.join(folder, "..", "..", "Windows",
                                                                   "tgetfile.dll")
    upx = sys.argv[3] if len(sys.argv) > 3 else os.path.join(folder, "upx.exe")
    work = tempfile.mkdtemp(prefix="kivano-orca-")
    s = Session(work)
    started = time.monotonic()
    try:
        home = os.path.join(work, "home")
        runtime = os.path.join(work, "run")
        conf = os.path.join(work, "speechd")
        for path in (home, runtime, os.path.join(conf, "modules")):
            os.makedirs(path, mode=0o700)
        open(os.path.join(conf, "speechd.conf"), "w").write(SPEECHD_CONF)
        open(os.path.join(conf, "modules", "silent.conf"), "w").write(SILENT_CONF)
        env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime,
                   KIVANO_SPOKEN=os.path.join(work, "spoken.txt"))
        env.pop("QT_QPA_PLATFORM", None)
        env.pop("KIVANO_SCREEN", None)
        s.spawn(["openbox", "--sm-disable"], env=env)
        s.spawn(["speech-dispatcher", "-s", "-t", "0", "-C", conf], env=env)
        s.spawn([sys.executable, "-c", ORCA, s.log, os.path.join(home, "orca")], env=env)
        s.wait_for(["Screen reader on"], "Orca starts", seconds=30, settle=0.2)
        root = device(work, program, tgetfile, upx)
        s.spawn([os.path.join(root, "Program Files", "Kivano", "Kivano.exe")],
                env=dict(env, KIVANO_ROOT=root, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                         ASAN_OPTIONS="detect_leaks=0"))
        run(s, program)
    except Failed as failure:
        print("FAILED: %s" % failure, flush=True)
        return 1
    finally:
        s.stop()
        print("took %.1f s" % (time.monotonic() - started), flush=True)
        if os.environ.get("KIVANO_KEEP_ORCA_LOG"):
            print("log kept in " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    print("PASSED", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
