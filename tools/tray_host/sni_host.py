#!/usr/bin/python3
"""A small StatusNotifier watcher and host for tests.

It owns org.kde.StatusNotifierWatcher on the session bus, accepts item registrations, announces
itself as a host, and lets a test read an item's properties and menu and click menu items through the
item's com.canonical.dbusmenu interface. Run alone, it prints each registered item and its menu.
"""
import os
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"
PROPS_IFACE = "org.freedesktop.DBus.Properties"


class Watcher(dbus.service.Object):
    def __init__(self, bus, refuse=0, unanswered=0):
        """`refuse`: how many registrations to refuse first, as a host that failed would;
        `unanswered`: how many reads of the item list to leave without an answer, as a busy host would."""
        self.bus = bus
        self.items = []
        self.refuse = refuse
        self.refused = 0
        self.unanswered = unanswered
        self.left_unanswered = 0
        self.host_name = dbus.service.BusName(
            "org.kde.StatusNotifierHost-%d" % os.getpid(), bus, do_not_queue=True)
        self.name = dbus.service.BusName(WATCHER_NAME, bus, do_not_queue=True)
        dbus.service.Object.__init__(self, bus, WATCHER_PATH)

    @dbus.service.method(WATCHER_NAME, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # Items register either a bus name or an object path on their own connection.
        entry = sender + service if service.startswith("/") else service
        if self.refused < self.refuse:
            self.refused += 1
            raise dbus.exceptions.DBusException("the host is not ready", name="org.kde.StatusNotifierWatcher.Error.Failed")
        if entry not in self.items:
            self.items.append(entry)
            self.StatusNotifierItemRegistered(entry)

    @dbus.service.method(WATCHER_NAME, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER_NAME, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER_NAME, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(WATCHER_NAME, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    def _props(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPS_IFACE, in_signature="ss", out_signature="v", async_callbacks=("answer", "error"))
    def Get(self, interface, prop, answer=None, error=None):
        if prop == "RegisteredStatusNotifierItems" and self.left_unanswered < self.unanswered:
            self.left_unanswered += 1
            return
        answer(self._props()[prop])

    @dbus.service.method(PROPS_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self._props()

    def forget(self, entry):
        if entry in self.items:
            self.items.remove(entry)
            self.StatusNotifierItemUnregistered(entry)

    def release(self):
        self.remove_from_connection()
        self.bus.release_name(WATCHER_NAME)
        self.bus.release_name(self.host_name.get_name())


def display_text(label):
    """The text a host shows for a dbusmenu label: "__" is one underscore, a single "_" marks the
    mnemonic and is not shown."""
    out = []
    i = 0
    while i < len(label):
        if label[i] == "_":
            if label[i + 1:i + 2] == "_":
                out.append("_")
                i += 2
                continue
            i += 1
            continue
        out.append(label[i])
        i += 1
    return "".join(out)


def split_entry(entry):
    """':1.5/org/x/Item' -> (':1.5', '/org/x/Item'); a bare bus name uses the standard path."""
    slash = entry.find("/")
    if slash < 0:
        return entry, "/StatusNotifierItem"
    return entry[:slash], entry[slash:]


class Item:
    """A registered StatusNotifier item, seen from the host."""

    def __init__(self, bus, entry):
        self.bus = bus
        self.service, self.path = split_entry(entry)
        self.obj = bus.get_object(self.service, self.path)

    def properties(self):
        return self.obj.GetAll(ITEM_IFACE, dbus_interface=PROPS_IFACE)

    def menu(self):
        return self.bus.get_object(self.service, self.properties()["Menu"])

    def menu_entries(self):
        """The top-level menu entries as (id, shown text, enabled) in menu order."""
        _, layout = self.menu().GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU_IFACE)
        entries = []
        for child in layout[2]:
            item_id, props = child[0], child[1]
            if props.get("type", "standard") == "separator":
                continue
            label = display_text(str(props.get("label", "")))
            entries.append((int(item_id), label, bool(props.get("enabled", True))))
        return entries

    def click(self, item_id, wait_for_answer=True):
        """Sends the item's click; without `wait_for_answer` the call's answer is not awaited (a
        click that ends the program may end it before it answers)."""
        self.menu().Event(dbus.Int32(item_id), "clicked", dbus.Int32(0, variant_level=1),
                          dbus.UInt32(int(time.time())), dbus_interface=MENU_IFACE,
                          ignore_reply=not wait_for_answer)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)

    def on_registered(entry):
        item = Item(bus, entry)
        props = item.properties()
        print("item", entry, "id=%s title=%s" % (props.get("Id"), props.get("Title")), flush=True)
        for item_id, label, enabled in item.menu_entries():
            print("  entry", item_id, repr(label), "enabled" if enabled else "disabled", flush=True)

    bus.add_signal_receiver(on_registered, "StatusNotifierItemRegistered", WATCHER_NAME, path=WATCHER_PATH)
    print("watcher ready", flush=True)
    GLib.MainLoop().run()
    watcher.release()


if __name__ == "__main__":
    sys.exit(main())
