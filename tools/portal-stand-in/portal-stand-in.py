#!/usr/bin/python3
"""A stand-in for the desktop's portal (org.freedesktop.portal.Desktop) on a private session bus.

It speaks the global-shortcuts and the remote-desktop interfaces with their Request and Session
objects, records every call it gets (one JSON object per line), and answers as it is told: a
shortcut binding refused, the remote desktop's consent declined, a restore token of its own. A
control interface (org.parlune.test.PortalStandIn at /org/parlune/test/PortalStandIn) fires
Activated and Deactivated for a bound shortcut, and takes one back as the desktop's settings would:
CloseSession closes the sessions that hold it (Session.Closed), RemoveShortcut drops it from its
sessions' lists (ShortcutsChanged). With --forward-keys the keys the remote-desktop
keyboard is sent reach the compositor's focused window through wtype, as a real portal's would
(typed text; a GTK window does not take a paste chord from wtype's keyboard); with
--read-x11-clipboard-at-paste a paste chord fetches the X11 clipboard and primary selection and
records what they held, as a desktop that shares the X11 selections with its Wayland windows hands
them to the window (sway shares them only while an X window has the focus).

  portal-stand-in.py --record calls.jsonl --ready ready [--interfaces global-shortcuts,remote-desktop]
                     [--refuse-shortcuts] [--decline-remote-desktop] [--forward-keys] [--read-x11-clipboard-at-paste]
"""
import argparse
import json
import os
import signal
import subprocess
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PORTAL = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
CONTROL_PATH = "/org/parlune/test/PortalStandIn"

INTERFACES_XML = """
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="BindShortcuts"><arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="ListShortcuts"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="ShortcutsChanged"><arg type="o"/><arg type="a(sa{sv})"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="NotifyKeyboardKeycode"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <method name="NotifyKeyboardKeysym"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

OBJECTS_XML = """
<node>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
    <signal name="Response"><arg type="u"/><arg type="a{sv}"/></signal>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

CONTROL_XML = """
<node>
  <interface name="org.parlune.test.PortalStandIn">
    <method name="Activate"><arg type="s" name="shortcut_id" direction="in"/><arg type="u" direction="out"/></method>
    <method name="Deactivate"><arg type="s" name="shortcut_id" direction="in"/><arg type="u" direction="out"/></method>
    <method name="CloseSession"><arg type="s" name="shortcut_id" direction="in"/><arg type="u" direction="out"/></method>
    <method name="RemoveShortcut"><arg type="s" name="shortcut_id" direction="in"/><arg type="u" direction="out"/></method>
  </interface>
</node>
"""

# Keysyms that are no characters, by the names wtype (XKB) knows them.
KEY_NAMES = {
    0xFF08: "BackSpace", 0xFF09: "Tab", 0xFF0D: "Return", 0xFF1B: "Escape", 0xFF50: "Home", 0xFF51: "Left",
    0xFF52: "Up", 0xFF53: "Right", 0xFF54: "Down", 0xFF55: "Prior", 0xFF56: "Next", 0xFF57: "End",
    0xFF63: "Insert", 0xFFFF: "Delete",
}
MODIFIERS = {0xFFE1: "shift", 0xFFE2: "shift", 0xFFE3: "ctrl", 0xFFE4: "ctrl", 0xFFE9: "alt", 0xFFEA: "alt",
             0xFFEB: "logo", 0xFFEC: "logo"}


def key_name(keysym):
    if keysym in KEY_NAMES:
        return KEY_NAMES[keysym]
    if 0xFFBE <= keysym <= 0xFFD5:
        return f"F{keysym - 0xFFBE + 1}"
    code_point = keysym - 0x01000000 if keysym >= 0x01000000 else keysym
    return f"U{code_point:04X}"


def plain(value):
    """A D-Bus value as JSON can hold it."""
    if isinstance(value, GLib.Variant):
        return plain(value.unpack())
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    return value


class StandIn:
    def __init__(self, options):
        self.options = options
        self.interfaces = set(options.interfaces.split(",")) if options.interfaces else set()
        self.record = open(options.record, "a", buffering=1)
        self.connection = None
        self.objects = {}  # path -> registration id
        self.sessions = {}  # session path -> {"kind", "shortcuts": [ids], "started"}
        self.tokens = 0
        self.pending = []  # wtype arguments of the keys not passed on yet
        self.flush_source = 0
        self.modifiers_down = set()  # the modifiers of the remote-desktop keyboard held now

    # ---- recording
    def note(self, interface, method, args, sender):
        self.record.write(json.dumps({"interface": interface, "method": method, "args": plain(args), "sender": sender}) + "\n")

    # ---- objects
    def object_path(self, kind, sender, token):
        return f"{PATH}/{kind}/{sender.lstrip(':').replace('.', '_')}/{token}"

    def export(self, path, interface_name):
        info = Gio.DBusNodeInfo.new_for_xml(OBJECTS_XML).lookup_interface(interface_name)
        self.objects.setdefault(path, []).append(
            self.connection.register_object(path, info, self.on_object_call, self.on_object_property, None))

    def unexport(self, path):
        for registration in self.objects.pop(path, []):
            self.connection.unregister_object(registration)

    def respond(self, sender, options, code, results):
        token = options.get("handle_token") or f"t{self.next_token()}"
        path = self.object_path("request", sender, token)
        self.export(path, "org.freedesktop.portal.Request")

        def emit():
            self.connection.emit_signal(sender, path, "org.freedesktop.portal.Request", "Response",
                                        GLib.Variant("(ua{sv})", (code, results)))
            self.unexport(path)
            return False

        GLib.idle_add(emit)
        return path

    def next_token(self):
        self.tokens += 1
        return self.tokens

    # ---- the portal's interfaces
    def on_portal_call(self, connection, sender, path, interface, method, params, invocation):
        args = params.unpack()
        self.note(interface, method, args, sender)
        short = {"org.freedesktop.portal.GlobalShortcuts": "global-shortcuts",
                 "org.freedesktop.portal.RemoteDesktop": "remote-desktop"}[interface]
        if short not in self.interfaces:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", f"{interface} is not offered")
            return
        if method == "CreateSession":
            options = args[0]
            session = self.object_path("session", sender, options.get("session_handle_token") or f"s{self.next_token()}")
            self.sessions[session] = {"kind": short, "shortcuts": [], "started": False}
            self.export(session, "org.freedesktop.portal.Session")
            invocation.return_value(GLib.Variant("(o)", (self.respond(sender, options, 0, {
                "session_handle": GLib.Variant("s", session)}),)))
        elif method == "BindShortcuts":
            session, shortcuts, _parent, options = args
            if self.options.refuse_shortcuts or session not in self.sessions:
                invocation.return_value(GLib.Variant("(o)", (self.respond(sender, options, 1, {}),)))
                return
            self.sessions[session]["shortcuts"] = [shortcut_id for shortcut_id, _ in shortcuts]
            bound = [(shortcut_id, {"description": GLib.Variant("s", details.get("description", "")),
                                    "trigger_description": GLib.Variant("s", details.get("preferred_trigger", ""))})
                     for shortcut_id, details in shortcuts]
            invocation.return_value(GLib.Variant("(o)", (self.respond(sender, options, 0, {
                "shortcuts": GLib.Variant("a(sa{sv})", bound)}),)))
        elif method == "ListShortcuts":
            session, options = args
            listed = [(i, {}) for i in self.sessions.get(session, {}).get("shortcuts", [])]
            invocation.return_value(GLib.Variant("(o)", (self.respond(sender, options, 0, {
                "shortcuts": GLib.Variant("a(sa{sv})", listed)}),)))
        elif method == "SelectDevices":
            session, options = args
            code = 0 if session in self.sessions else 2
            invocation.return_value(GLib.Variant("(o)", (self.respond(sender, options, code, {}),)))
        elif method == "Start":
            session, _parent, options = args
            if self.options.decline_remote_desktop or session not in self.sessions:
                invocation.return_value(GLib.Variant("(o)", (self.respond(sender, options, 1, {}),)))
                return
            self.sessions[session]["started"] = True
            results = {"devices": GLib.Variant("u", 1),
                       "restore_token": GLib.Variant("s", f"stand-in-token-{self.next_token()}")}
            invocation.return_value(GLib.Variant("(o)", (self.respond(sender, options, 0, results),)))
        elif method in ("NotifyKeyboardKeysym", "NotifyKeyboardKeycode"):
            session, _options, key, state = args
            if not self.sessions.get(session, {}).get("started"):
                invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied", "the session is not started")
                return
            if method == "NotifyKeyboardKeysym" and self.options.read_x11_clipboard_at_paste:
                self.note_paste(key, state)
            if method == "NotifyKeyboardKeysym" and self.options.forward_keys:
                self.forward(key, state)
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def on_portal_property(self, connection, sender, path, interface, name):
        short = "global-shortcuts" if interface.endswith("GlobalShortcuts") else "remote-desktop"
        if short not in self.interfaces:
            return None
        if name == "version":
            return GLib.Variant("u", 1 if short == "global-shortcuts" else 2)
        if name == "AvailableDeviceTypes":
            return GLib.Variant("u", 1)
        return None

    def on_object_call(self, connection, sender, path, interface, method, params, invocation):
        self.note(interface, method, params.unpack(), sender)
        if method == "Close":
            self.sessions.pop(path, None)
            self.unexport(path)
        invocation.return_value(None)

    def on_object_property(self, connection, sender, path, interface, name):
        return GLib.Variant("u", 1) if name == "version" else None

    # ---- the keys of the remote-desktop keyboard, passed on to the compositor
    def forward(self, keysym, state):
        modifier = MODIFIERS.get(keysym)
        if state == 1:
            self.pending += ["-M", modifier] if modifier else ["-P", key_name(keysym)]
        else:
            self.pending += ["-m", modifier] if modifier else ["-p", key_name(keysym)]
        # The keys go out together once they stop coming: one wtype run holds its modifiers only while
        # it runs, and every run is a new keyboard with a keymap of its own.
        if self.flush_source:
            GLib.source_remove(self.flush_source)
        self.flush_source = GLib.timeout_add(150, self.flush)

    def flush(self):
        self.flush_source = 0
        keys, self.pending = self.pending, []
        if keys:
            # the first key waits until the window has taken wtype's keymap, or it is lost
            subprocess.run(["wtype", "-s", "200", *keys], check=False)
        return False

    def note_paste(self, keysym, state):
        """At a paste chord's main key, what a desktop that shares the X11 selections with its Wayland
        windows hands the window: the X11 clipboard (a text field's paste) and the primary selection
        (a terminal's Shift+Insert), fetched and recorded in that order."""
        modifier = MODIFIERS.get(keysym)
        if modifier:
            (self.modifiers_down.add if state == 1 else self.modifiers_down.discard)(modifier)
            return
        pastes = (keysym == 0x76 and self.modifiers_down == {"ctrl"}) or (keysym == 0xFF63 and self.modifiers_down == {"shift"})
        if state != 1 or not pastes:
            return
        held = []
        for selection in ("clipboard", "primary"):
            try:
                fetched = subprocess.run(["xclip", "-o", "-selection", selection], capture_output=True, timeout=10)
                held.append(fetched.stdout.decode("utf-8", "replace") if fetched.returncode == 0 else None)
            except subprocess.TimeoutExpired:
                held.append(None)
        self.record.write(json.dumps({"interface": "desktop", "method": "Paste", "args": held, "sender": ""}) + "\n")

    # ---- control
    def on_control_call(self, connection, sender, path, interface, method, params, invocation):
        (shortcut_id,) = params.unpack()
        fired = 0
        for session, state in list(self.sessions.items()):
            if state["kind"] != "global-shortcuts" or shortcut_id not in state["shortcuts"]:
                continue
            if method == "CloseSession":
                self.sessions.pop(session)
                connection.emit_signal(None, session, "org.freedesktop.portal.Session", "Closed",
                                       GLib.Variant("(a{sv})", ({},)))
                self.unexport(session)
                fired += 1
            elif method == "RemoveShortcut":
                state["shortcuts"].remove(shortcut_id)
                listed = [(i, {"description": GLib.Variant("s", i)}) for i in state["shortcuts"]]
                connection.emit_signal(None, PATH, "org.freedesktop.portal.GlobalShortcuts", "ShortcutsChanged",
                                       GLib.Variant("(oa(sa{sv}))", (session, listed)))
                fired += 1
            else:
                signal_name = "Activated" if method == "Activate" else "Deactivated"
                connection.emit_signal(None, PATH, "org.freedesktop.portal.GlobalShortcuts", signal_name,
                                       GLib.Variant("(osta{sv})", (session, shortcut_id, GLib.get_monotonic_time() // 1000, {})))
                fired += 1
        invocation.return_value(GLib.Variant("(u)", (fired,)))

    def on_bus(self, connection, name):
        self.connection = connection
        node = Gio.DBusNodeInfo.new_for_xml(INTERFACES_XML)
        for interface in node.interfaces:
            connection.register_object(PATH, interface, self.on_portal_call, self.on_portal_property, None)
        control = Gio.DBusNodeInfo.new_for_xml(CONTROL_XML).interfaces[0]
        connection.register_object(CONTROL_PATH, control, self.on_control_call, None, None)

    def on_name(self, connection, name):
        with open(self.options.ready + ".partial", "w") as ready:
            ready.write(f"{os.getpid()}\n")
        os.rename(self.options.ready + ".partial", self.options.ready)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--record", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--interfaces", default="global-shortcuts,remote-desktop")
    parser.add_argument("--refuse-shortcuts", action="store_true")
    parser.add_argument("--decline-remote-desktop", action="store_true")
    parser.add_argument("--forward-keys", action="store_true")
    parser.add_argument("--read-x11-clipboard-at-paste", action="store_true",
                        help="at a paste chord, fetch the X11 clipboard and primary selection and record them (method Paste)")
    options = parser.parse_args()
    stand_in = StandIn(options)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, loop.quit)

    def lost(connection, name):
        print(f"portal-stand-in: the name {name} could not be owned", file=sys.stderr)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, PORTAL, Gio.BusNameOwnerFlags.NONE, stand_in.on_bus, stand_in.on_name, lost)
    loop.run()


if __name__ == "__main__":
    main()
