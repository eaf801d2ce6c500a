#!/usr/bin/python3
"""A notification service on the session bus (org.freedesktop.Notifications),
as a desktop's notification daemon offers it. Every call is written to the log
file as one JSON line; prints "ready" once the name is owned.

Usage: dbus-notifications.py LOG_FILE"""
import json
import sys

from gi.repository import Gio, GLib

XML = """<node><interface name="org.freedesktop.Notifications">
 <method name="GetCapabilities"><arg type="as" direction="out"/></method>
 <method name="Notify">
  <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
  <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
  <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
 </method>
 <method name="CloseNotification"><arg type="u" direction="in"/></method>
 <method name="GetServerInformation">
  <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
 </method>
 <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
 <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""

log = open(sys.argv[1], "a", buffering=1)
state = {"next": 1}


def on_call(conn, sender, path, iface, method, params, invocation):
    args = params.unpack()
    entry = {"method": method}
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body", "body-markup"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("fake-notifications", "tests", "1.0", "1.2")))
    elif method == "Notify":
        app, replaces, icon, summary, body, actions, hints, timeout = args
        nid = replaces or state["next"]
        state["next"] += 1
        entry.update(id=nid, appName=app, replacesId=replaces, appIcon=icon, summary=summary,
                     body=body, actions=actions, expireTimeout=timeout)
        invocation.return_value(GLib.Variant("(u)", (nid,)))
    elif method == "CloseNotification":
        entry.update(id=args[0])
        conn.emit_signal(None, path, iface, "NotificationClosed", GLib.Variant("(uu)", (args[0], 3)))
        invocation.return_value(None)
    log.write(json.dumps(entry) + "\n")


def on_bus(conn, name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    conn.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call, None, None)


def on_name(conn, name):
    print("ready", flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, lambda *a: sys.exit("name lost"))
GLib.MainLoop().run()
