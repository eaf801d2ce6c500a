#!/usr/bin/python3
"""A StatusNotifierWatcher on the session bus with a host behind it, as a
desktop's panel offers them: items register, the host reads their properties
(again on each New* signal) and notices when their name goes away. Every event
is written to the log file as one JSON line; prints "ready" once the name is
owned. Activation is left to the test (a method call on the item).

Usage: dbus-status-notifier-watcher.py LOG_FILE"""
import json
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
XML = """<node><interface name="org.kde.StatusNotifierWatcher">
 <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
 <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
 <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
 <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
 <property name="ProtocolVersion" type="i" access="read"/>
 <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
 <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
 <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""

log = open(sys.argv[1], "a", buffering=1)
items = {}  # key "bus path" -> watch id
state = {"conn": None}


def write(entry):
    log.write(json.dumps(entry) + "\n")


def read_item(bus, path, event):
    def done(conn, res):
        try:
            props = conn.call_finish(res).unpack()[0]
        except GLib.Error as e:
            write({"event": event, "bus": bus, "path": path, "error": e.message})
            return
        pixmaps = [[w, h, list(data)] for (w, h, data) in props.get("IconPixmap", [])]
        tip = props.get("ToolTip", ("", [], "", ""))
        write({"event": event, "bus": bus, "path": path, "id": props.get("Id"),
               "status": props.get("Status"), "title": props.get("Title"),
               "category": props.get("Category"), "tooltip": tip[2], "pixmaps": pixmaps})

    state["conn"].call(bus, path, "org.freedesktop.DBus.Properties", "GetAll",
                       GLib.Variant("(s)", (ITEM,)), GLib.VariantType("(a{sv})"),
                       Gio.DBusCallFlags.NONE, 5000, None, done)


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierHost":
        invocation.return_value(None)
        return
    service = params.unpack()[0]
    bus, item_path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
    key = bus + item_path
    invocation.return_value(None)
    if key in items:
        return
    write({"event": "register", "sender": sender, "service": service})

    def vanished(c, name):
        Gio.bus_unwatch_name(items.pop(key))
        write({"event": "unregistered", "bus": bus, "path": item_path})
        conn.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierItemUnregistered",
                         GLib.Variant("(s)", (key,)))

    items[key] = Gio.bus_watch_name_on_connection(conn, bus, Gio.BusNameWatcherFlags.NONE,
                                                  None, vanished)
    for signal in ("NewIcon", "NewToolTip", "NewTitle", "NewStatus"):
        conn.signal_subscribe(bus, ITEM, signal, item_path, None, Gio.DBusSignalFlags.NONE,
                              lambda *a: read_item(bus, item_path, "changed"))
    conn.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierItemRegistered",
                     GLib.Variant("(s)", (key,)))
    read_item(bus, item_path, "registered")


def on_get(conn, sender, path, iface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", list(items))
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def on_bus(conn, name):
    state["conn"] = conn
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    conn.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)


Gio.bus_own_name(Gio.BusType.SESSION, WATCHER, Gio.BusNameOwnerFlags.NONE, on_bus,
                 lambda c, n: print("ready", flush=True), lambda *a: sys.exit("name lost"))
GLib.MainLoop().run()
