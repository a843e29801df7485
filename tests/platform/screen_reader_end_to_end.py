#!/usr/bin/env python3
"""The real program read over AT-SPI as a screen reader reads it: the 菜单 popup and its nested
选项 popup (items, marks, the highlight moved by the keys), then the About box (its text, its
answer, focused and pressed through the reader). Keys go to the program's window through the X server.

Usage: screen_reader_end_to_end.py PROGRAM. Needs a private session bus and an X display; the
wrapper screen_reader_end_to_end.sh gives it both. Every wait is bounded, and a watchdog ends the
run with a traceback should a bus call block."""
import ctypes
import faulthandler
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

faulthandler.dump_traceback_later(45, exit=True)  # a call into a dead bus must not hang the run


def fail(message):
    print("FAILED: " + message, flush=True)
    sys.exit(1)


if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
    fail("no session bus: run this under dbus-run-session (see screen_reader_end_to_end.sh)")
if not os.environ.get("DISPLAY"):
    fail("no X display: run this under xvfb-run (see screen_reader_end_to_end.sh)")

import pyatspi  # noqa: E402  (only once the bus is known to be there)
from gi.repository import GLib  # noqa: E402

ABOUT = ("Kivano Version 0.1.1\n开发:Kivano Team 汉化:Kivano Team\nhttp://kivano.example.org/"
         "\n\nUPX Version 3.00:\nhttps://upx.github.io/")
MENU = [("menu item", "开始"), ("separator", ""), ("menu item", "选项"), ("separator", ""),
        ("menu item", "关于")]
OPTIONS = [("压缩 (最快)", True), ("压缩 (最高)", False), ("解压缩", False), ("", False),
           ("压缩图标", True), ("", False), ("备份文件", True)]

focused = []  # names of the objects the reader was told took the focus, in order


def on_focus(event):
    if event.detail1 == 1:
        focused.append(event.source.name if event.source else None)


def pump(until, seconds, what):
    end = time.monotonic() + seconds
    while True:
        while GLib.MainContext.default().iteration(False):
            pass
        result = until()
        if result:
            return result
        if time.monotonic() > end:
            fail("waited %.0f s for %s" % (seconds, what))
        time.sleep(0.02)


def states(accessible):
    return {pyatspi.stateToString(s) for s in accessible.getState().getStates()}


def find(accessible, role, name=None, depth=6):
    """The first showing object of `role` (and `name`) beneath `accessible`."""
    for child in accessible:
        if child is None:
            continue
        if child.getRoleName() == role and (name is None or child.name == name) \
                and "showing" in states(child):
            return child
        if depth > 0:
            found = find(child, role, name, depth - 1)
            if found:
                return found
    return None


def find_all(accessible, role, depth=6):
    found = []
    for child in accessible:
        if child is None:
            continue
        if child.getRoleName() == role:
            found.append(child)
        if depth > 0:
            found.extend(find_all(child, role, depth - 1))
    return found


def key(name):
    subprocess.run(["xdotool", "key", name], check=True, timeout=5)


def die_with_parent():
    ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def main(program):
    root = tempfile.mkdtemp(prefix="kivano-reader-")
    folder = os.path.join(root, "Program Files", "Kivano")
    for path in (folder, os.path.join(root, "Windows"), os.path.join(root, "Temp"),
                 os.path.join(root, "My Documents")):
        os.makedirs(path)
    shutil.copy(program, os.path.join(folder, "Kivano.exe"))
    env = dict(os.environ, KIVANO_ROOT=root, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               ASAN_OPTIONS="detect_leaks=0")
    env.pop("QT_QPA_PLATFORM", None)
    env.pop("KIVANO_SCREEN", None)
    # The reader listens before the program starts, so the program sends it every event.
    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
    child = subprocess.Popen([os.path.join(folder, "Kivano.exe")], env=env,
                             preexec_fn=die_with_parent)
    try:
        run(child)
    finally:
        child.kill()
        child.wait()
        shutil.rmtree(root, ignore_errors=True)
    print("PASSED", flush=True)


def run(child):
    def app():
        if child.poll() is not None:
            fail("the program ended with %s" % child.returncode)
        for a in pyatspi.Registry.getDesktop(0):
            if a is not None and a.get_process_id() == child.pid:
                return a
        return None
    program = pump(app, 15, "the program on the accessibility bus")
    pump(lambda: find(program, "tree") and "focused" in states(find(program, "tree")), 10,
         "the file list to take the keys")

    # 菜单: a menu of its items, the first one highlighted.
    key("F2")
    menu = pump(lambda: find(program, "popup menu", "菜单"), 5, "the 菜单 popup")
    items = [(item.getRoleName(), item.name) for item in menu]
    if items != MENU:
        fail("菜单 reads %r, not %r" % (items, MENU))
    pump(lambda: focused and focused[-1] == "开始", 5, "the focus on 开始")

    key("Down")
    pump(lambda: focused[-1] == "选项", 5, "the focus on 选项 after Down")
    if not {"selected", "focused"} <= states(menu[2]):
        fail("选项 is highlighted but reads %s" % sorted(states(menu[2])))

    # 选项: its items and their marks.
    key("Right")
    options = pump(lambda: find(program, "popup menu", "选项"), 5, "the nested 选项 popup")
    marks = [(item.name, "checked" in states(item)) for item in options]
    if marks != OPTIONS:
        fail("选项 reads %r, not %r" % (marks, OPTIONS))
    pump(lambda: focused[-1] == "压缩 (最快)", 5, "the focus on the nested popup's first item")
    key("Down")
    pump(lambda: focused[-1] == "压缩 (最高)", 5, "the focus on 压缩 (最高) after Down")
    now = [item for item in options if "focused" in states(item)]
    if [item.name for item in now] != ["压缩 (最高)"] or "selected" not in states(now[0]):
        fail("after Down the focused item reads %r" % [(i.name, sorted(states(i))) for i in now])

    key("Escape")
    key("Escape")
    pump(lambda: not find(program, "popup menu"), 5, "the popups to close")

    # The About box: an alert, its text readable, answered through the reader.
    key("F2")
    pump(lambda: find(program, "popup menu", "菜单"), 5, "the 菜单 popup again")
    key("Up")
    pump(lambda: focused[-1] == "关于", 5, "the focus on 关于 after Up")
    key("Return")
    alert = pump(lambda: find(program, "alert"), 5, "the About box")
    pump(lambda: focused[-1] == "确定", 5, "the focus on the About box's answer")
    if alert.name != "Kivano" or alert.description:
        fail("the About box reads %r / %r" % (alert.name, alert.description))
    labels = [label.name for label in alert if label.getRoleName() == "label"]
    if labels != [ABOUT]:
        fail("the About box's text reads %r" % labels)
    buttons = find_all(alert, "push button")
    if [b.name for b in buttons] != ["确定"] or "showing" not in states(buttons[0]):
        fail("the About box's answers read %r" % [(b.name, sorted(states(b))) for b in buttons])
    action = buttons[0].queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if "Press" not in names:
        fail("确定 offers %r, not Press" % names)
    action.doAction(names.index("Press"))
    pump(lambda: not find(program, "alert"), 5, "the About box to close once 确定 was pressed")
    pump(lambda: find(program, "tree") and "focused" in states(find(program, "tree")), 5,
         "the keys back on the file list")
    if child.poll() is not None:
        fail("the program ended with %s" % child.returncode)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        fail("usage: screen_reader_end_to_end.py PROGRAM")
    main(sys.argv[1])
