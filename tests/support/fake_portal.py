#!/usr/bin/python3
"""A stand-in for the desktop portal's file chooser, for tests on a private session bus.

Owns org.freedesktop.portal.Desktop, serves the FileChooser "version" property and OpenFile,
answers as its arguments say, and logs every call it receives, one line each:

    Get interface=<text> property=<text>
    OpenFile parent=<hex> title=<hex> <option>:<signature>=<value> ...
    Close path=<hex>

A dialog that waits (--after-reply hold, --answer-when-exists) is a Request object at its handle,
whose Close ends it without an answer, as the real portal's does.

Texts and byte arrays are logged as hex so that blanks and UTF-8 survive; booleans as 0 or 1.
Prints "ready" once it owns its name.
"""

import argparse
import os
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

PORTAL_NAME = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
FILE_CHOOSER = "org.freedesktop.portal.FileChooser"
REQUEST = "org.freedesktop.portal.Request"


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--version", type=int, default=3)
    parser.add_argument("--response", type=int, default=0, help="the Response code to send")
    parser.add_argument("--uri", default=None, help="the first entry of uris in a response 0")
    parser.add_argument(
        "--handle", choices=["predicted", "other"], default="predicted",
        help="other: return a handle of our own, answer there after the reply, and first send a "
             "decoy answer to the predicted path")
    parser.add_argument(
        "--after-reply", choices=["respond", "exit", "hold"], default="respond",
        help="exit: reply, then leave the bus without an answer; hold: never answer")
    parser.add_argument(
        "--answer-when-exists", default=None, metavar="PATH",
        help="keep the dialog open until PATH exists, then answer (as a user who takes their time)")
    return parser.parse_args()


def signature_of(value):
    if isinstance(value, dbus.Boolean):
        return "b"
    if isinstance(value, dbus.ByteArray) or isinstance(value, bytes):
        return "ay"
    if isinstance(value, (dbus.String, str)):
        return "s"
    if isinstance(value, dbus.UInt32):
        return "u"
    if isinstance(value, dbus.Array):
        return "a" + (value.signature or "?")
    return type(value).__name__


def logged_value(value):
    if isinstance(value, dbus.Boolean):
        return "1" if value else "0"
    if isinstance(value, (bytes, dbus.ByteArray)):
        return bytes(value).hex()
    if isinstance(value, str):
        return value.encode("utf-8", "surrogateescape").hex()
    return str(value).replace(" ", "_")


def request_path(sender, token):
    return "%s/request/%s/%s" % (PORTAL_PATH, sender.lstrip(":").replace(".", "_"), token)


class Request(dbus.service.Object):
    """An open dialog; Close ends it, and no answer follows."""

    def __init__(self, bus, path, portal):
        super().__init__(bus, path)
        self.path = path
        self.portal = portal
        self.closed = False

    @dbus.service.method(REQUEST, in_signature="", out_signature="")
    def Close(self):
        self.portal.write("Close path=" + logged_value(self.path))
        self.closed = True
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus, arguments, log):
        super().__init__(bus, PORTAL_PATH)
        self.bus = bus
        self.arguments = arguments
        self.log = log

    def write(self, line):
        self.log.write(line + "\n")
        self.log.flush()

    def send_response(self, path, destination, uri):
        message = dbus.lowlevel.SignalMessage(path, REQUEST, "Response")
        if destination is not None:
            message.set_destination(destination)
        results = dbus.Dictionary({}, signature="sv")
        if self.arguments.response == 0 and uri is not None:
            results["uris"] = dbus.Array([uri], signature="s")
        message.append(dbus.UInt32(self.arguments.response), results, signature="ua{sv}")
        self.bus.send_message(message)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        self.write("Get interface=%s property=%s" % (interface, prop))
        if interface == FILE_CHOOSER and prop == "version":
            return dbus.UInt32(self.arguments.version)
        raise dbus.exceptions.DBusException(
            "no such property", name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method(FILE_CHOOSER, in_signature="ssa{sv}", out_signature="o",
                         sender_keyword="sender", byte_arrays=True)
    def OpenFile(self, parent, title, options, sender=None):
        fields = ["OpenFile", "parent=" + logged_value(parent), "title=" + logged_value(title)]
        for key in sorted(options):
            value = options[key]
            fields.append("%s:%s=%s" % (key, signature_of(value), logged_value(value)))
        self.write(" ".join(fields))

        predicted = request_path(sender, str(options.get("handle_token", "none")))
        mode = self.arguments.after_reply
        if mode == "exit":
            GLib.idle_add(self.leave)
            return dbus.ObjectPath(predicted)
        if mode == "hold":
            Request(self.bus, predicted, self)
            return dbus.ObjectPath(predicted)
        if self.arguments.answer_when_exists is not None:
            GLib.timeout_add(20, self.answer_when_ready, Request(self.bus, predicted, self))
            return dbus.ObjectPath(predicted)
        if self.arguments.handle == "other":
            other = request_path(sender, "chosen_by_portal")
            GLib.idle_add(self.answer_elsewhere, predicted, other, sender)
            return dbus.ObjectPath(other)
        # Answered before the reply: only a caller that subscribed before calling receives it.
        self.send_response(predicted, None, self.arguments.uri)
        return dbus.ObjectPath(predicted)

    def answer_elsewhere(self, predicted, other, sender):
        # Sent to the caller alone, so that its arrival does not depend on the caller's match rules;
        # the decoy at the predicted path must be ignored.
        self.send_response(predicted, sender, "file:///decoy")
        self.send_response(other, sender, self.arguments.uri)
        return False

    def answer_when_ready(self, request):
        if request.closed:
            return False
        if not os.path.exists(self.arguments.answer_when_exists):
            return True
        request.remove_from_connection()
        self.send_response(request.path, None, self.arguments.uri)
        return False

    def leave(self):
        self.bus.flush()
        loop.quit()
        return False


if __name__ == "__main__":
    arguments = parse_arguments()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    log = open(arguments.log, "a", encoding="utf-8")
    portal = Portal(bus, arguments, log)
    name = dbus.service.BusName(PORTAL_NAME, bus, do_not_queue=True)
    loop = GLib.MainLoop()
    print("ready", flush=True)
    loop.run()
    sys.exit(0)
