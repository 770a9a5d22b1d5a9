#!/usr/bin/python3
"""The tray as a StatusNotifier host sees it: the tray probe builds the real tray (indicator backend
and menu logic); this script plays the desktop's tray host over the session bus.

usage: tray_host_test.py TRAY_PROBE TRAY_HOST_DIR
"""
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

probe_path, host_dir = sys.argv[1], sys.argv[2]
sys.path.insert(0, host_dir)

import dbus  # noqa: E402
from dbus.mainloop.glib import DBusGMainLoop  # noqa: E402
from gi.repository import GLib  # noqa: E402

import sni_host  # noqa: E402

failures = []
# Waits give up only on a hang: a busy machine can take many seconds for what takes milliseconds alone.
HANG = 60.0


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def pump(seconds):
    deadline = time.monotonic() + seconds
    ctx = GLib.MainContext.default()
    while time.monotonic() < deadline:
        while ctx.pending():
            ctx.iteration(False)
        time.sleep(0.01)


def wait_until(pred, timeout=HANG):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if pred():
            return True
        pump(0.02)
    return pred()


class Probe:
    def __init__(self, folder, env=None, extra=()):
        self.proc = subprocess.Popen([probe_path, folder, *extra], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL if env else None, text=True, bufsize=1, env=env)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def next_line(self, timeout=HANG):
        got = []

        def arrived():
            try:
                got.append(self.lines.get_nowait())
                return True
            except queue.Empty:
                return False
        return got[0] if wait_until(arrived, timeout) else None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(HANG)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


DEFAULT_TEXTS = ["Start hands-free dictation", "Open Parlune", "Show microphone icon", "Quit Parlune"]


def without_session_bus(folder):
    """No session bus at all: the tray cannot register anywhere, and the program runs on."""
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(folder, "no-bus"))
    probe = Probe(folder, env)
    try:
        check(probe.next_line() == "ready", "the tray is created without a session bus")
        pump(0.5)
        check(probe.proc.poll() is None, "the program keeps running without a session bus")
        probe.send("hands_free Stop hands-free dictation")
        check(probe.next_line() == "ok", "the menu still takes new texts")
    finally:
        probe.stop()
    check(probe.proc.returncode == 0, "it ends normally (got %r)" % probe.proc.returncode)


def without_icon_image(bus, folder):
    """Without the application's window icon the item has no image, and works the same."""
    watcher = sni_host.Watcher(bus)
    probe = Probe(folder, extra=("--no-icon",))
    try:
        check(probe.next_line() == "ready", "the tray is created without an icon image")
        check(wait_until(lambda: watcher.items), "the item without an image registers")
        if watcher.items:
            item = sni_host.Item(bus, watcher.items[0])
            check(str(item.properties().get("IconName")) == "", "no image is set")
            check([e[1] for e in item.menu_entries()] == DEFAULT_TEXTS, "the same menu")
    finally:
        probe.stop()
        watcher.release()
        pump(0.3)


def registered_item_works(bus, watcher, probe, when):
    """The first registered item shows the whole menu, and a click on it reaches the tray."""
    if not watcher.items:
        return
    item = sni_host.Item(bus, watcher.items[0])
    entries = item.menu_entries()
    check([e[1] for e in entries] == DEFAULT_TEXTS, "the menu is whole " + when)
    item.click(entries[1][0])
    check(probe.next_line() == "show_main", "and its clicks arrive " + when)


def refused_registration(bus, folder):
    """A host that refuses the first registration: the item registers again by itself."""
    watcher = sni_host.Watcher(bus, refuse=1)
    probe = Probe(folder)
    try:
        check(probe.next_line() == "ready", "the tray is created")
        check(wait_until(lambda: watcher.refused == 1), "the first registration is refused")
        check(wait_until(lambda: watcher.items), "the item registers again after a refused registration")
        registered_item_works(bus, watcher, probe, "after the new registration")
    finally:
        probe.stop()
        watcher.release()
        pump(0.3)


def late_bus(bus, folder, refuse):
    """The indicator's session-bus connection arrives after the host already on the bus was seen (a
    busy machine): the indicator library never registers that item, and keeps it, with its object
    paths, past the tray's release of it. The tray registers the item itself, again after a refusal."""
    watcher = sni_host.Watcher(bus, refuse=refuse)
    probe = Probe(folder, extra=("--late-bus",))
    try:
        check(probe.next_line() == "ready", "the tray is created with a late bus")
        check(wait_until(lambda: watcher.items),
              "the item registers although its bus came late (%d refused first)" % watcher.refused)
        registered_item_works(bus, watcher, probe, "with a late bus")
    finally:
        probe.stop()
        watcher.release()
        pump(0.3)


def busy_host(bus, folder):
    """A host too busy to answer one read of its item list after refusing the registration: the tray
    asks again at a later check instead of taking the silence for an answer, and registers anew."""
    watcher = sni_host.Watcher(bus, refuse=1, unanswered=1)
    probe = Probe(folder)
    try:
        check(probe.next_line() == "ready", "the tray is created")
        check(wait_until(lambda: watcher.refused == 1), "the first registration is refused")
        check(wait_until(lambda: watcher.left_unanswered == 1), "a read of the item list goes unanswered")
        check(wait_until(lambda: watcher.items), "the item registers again after the unanswered read")
    finally:
        probe.stop()
        watcher.release()
        pump(0.3)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    folder = tempfile.mkdtemp(prefix="parlune-tray-")
    try:
        without_session_bus(folder)
        without_icon_image(bus, folder)
        refused_registration(bus, folder)
        busy_host(bus, folder)
        for refuse in (0, 1):
            late_bus(bus, folder, refuse)
        probe = Probe(folder)
        try:
            run(bus, probe, folder)
        finally:
            probe.stop()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("%d failures" % len(failures))
    return 1 if failures else 0


def run(bus, probe, folder):
    # No tray host on the bus: the tray is created and the program keeps running.
    check(probe.next_line() == "ready", "the tray is created without a tray host")
    pump(1.0)
    check(probe.proc.poll() is None, "the program keeps running without a tray host")

    # A host appears: the item registers with it.
    watcher = sni_host.Watcher(bus)
    check(wait_until(lambda: watcher.items), "the item registers when a host appears")
    if not watcher.items:
        return
    item = sni_host.Item(bus, watcher.items[0])
    props = item.properties()
    check(props.get("Id") == "parlune-tray", "icon id parlune-tray (got %r)" % props.get("Id"))
    check(props.get("Title") == "Parlune", "tooltip Parlune (got %r)" % props.get("Title"))
    icon_file = os.path.join(str(props.get("IconThemePath", "")), str(props.get("IconName", "")) + ".png")
    check(os.path.isfile(icon_file), "the icon image is given to the host (%s)" % icon_file)

    entries = item.menu_entries()
    check([e[1] for e in entries] == DEFAULT_TEXTS, "menu texts and order (got %r)" % [e[1] for e in entries])
    check(all(e[2] for e in entries), "every item is enabled")
    ids = {"hands_free": entries[0][0], "open": entries[1][0], "show_overlay": entries[2][0],
           "quit": entries[3][0]}

    # Label changes reach the host, announced by the menu's and the item's signals.
    signals = []
    for name in ("LayoutUpdated", "ItemsPropertiesUpdated"):
        bus.add_signal_receiver(lambda *a, n=name: signals.append(n), name, sni_host.MENU_IFACE)
    bus.add_signal_receiver(lambda *a: signals.append("NewTitle"), "NewTitle", sni_host.ITEM_IFACE)

    mic = "\U0001F3A4"
    probe.send('labels {"open": "Open_Parlune_Now", "showOverlay": "Mikrofon-Symbol anzeigen", '
               '"quit": "%s", "tooltip": "Tip_%s", "extra": 1}' % ("q" * 100, mic * 90))
    check(probe.next_line() == "ok", "set_tray_labels answers null")
    wanted = ["Start hands-free dictation", "Open_Parlune_Now", "Mikrofon-Symbol anzeigen", "q" * 80]
    check(wait_until(lambda: [e[1] for e in item.menu_entries()] == wanted),
          "new texts arrive, underscores shown as written, cut to 80 (got %r)" % [e[1] for e in item.menu_entries()])
    check(wait_until(lambda: item.properties().get("Title") == "Tip_" + mic * 76),
          "the tooltip changes, cut to 80 characters")
    check(wait_until(lambda: "NewTitle" in signals and any(s != "NewTitle" for s in signals)),
          "the host is told of the changes (%r)" % sorted(set(signals)))

    probe.send('labels {"open": "A", "showOverlay": "B", "quit": "C"}')
    answer = probe.next_line()
    check(answer == "error invalid args `labels` for command `set_tray_labels`: missing field `tooltip`",
          "labels without tooltip are refused (got %r)" % answer)
    pump(0.3)
    check([e[1] for e in item.menu_entries()] == wanted, "a refused call changes no text")

    probe.send("hands_free Stop hands-free dictation (Ctrl+Shift+Space)")
    check(probe.next_line() == "ok", "set_tray_hands_free answers null")
    check(wait_until(lambda: item.menu_entries()[0][1] == "Stop hands-free dictation (Ctrl+Shift+Space)"),
          "the hands-free text arrives")

    # The tray host goes away and another one starts (a panel restart): the item registers again.
    watcher.release()
    pump(0.3)
    host = subprocess.Popen([sys.executable, os.path.join(host_dir, "sni_host.py")], stdout=subprocess.PIPE,
                            text=True)
    try:
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(l) for l in host.stdout], daemon=True).start()
        seen = []

        def registered():
            while not lines.empty():
                seen.append(lines.get())
            return any(l.startswith("item ") and "id=parlune-tray" in l for l in seen)
        check(wait_until(registered), "the item registers again with a restarted host (%d lines from it)" % len(seen))
    finally:
        host.terminate()
        host.wait()

    # Clicks reach the menu's handler.
    for name, effect in (("hands_free", "emit main parlune://tray-hands-free"), ("open", "show_main"),
                         ("show_overlay", "emit main overlay-restore-requested")):
        item.click(ids[name])
        line = probe.next_line()
        check(line == effect, "clicking %s: %s (got %r)" % (name, effect, line))
    item.click(ids["quit"], wait_for_answer=False)
    line = probe.next_line()
    check(line == "exit 0", "clicking quit asks to exit with 0 (got %r)" % line)
    try:
        code = probe.proc.wait(HANG)
    except subprocess.TimeoutExpired:
        code = None
    check(code == 0, "the program ends with 0 (got %r)" % code)


if __name__ == "__main__":
    sys.exit(main())
