#!/usr/bin/python3
"""A small window that offers files as text/uri-list to whatever they are dragged onto.

    drag-source.py FILE...

Prints "ready X Y" (the window's centre on screen) once it is shown; a pointer pressed there and
moved onto another window (xdotool does it) makes a real XDND drag of the files. Prints "sent" each
time the target asks for the data (a target may ask while the files hover, and again on the drop),
"ended" when the drag is over, and quits then or after a minute.
"""
import sys
from pathlib import Path

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import GLib, Gdk, Gtk  # noqa: E402

uris = [Path(p).resolve().as_uri() for p in sys.argv[1:]]
window = Gtk.Window(title="dk-drag-source")
window.set_default_size(160, 120)
window.set_keep_above(True)
window.move(0, 0)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)


def on_get(_widget, _context, selection, _info, _time):
    selection.set_uris(uris)
    print("sent", flush=True)


def on_shown(_widget, _event):
    # The frame the window manager adds moves the client area: report where it really is.
    def report():
        alloc = box.get_allocation()
        _, x, y = box.get_window().get_origin()
        print(f"ready {x + alloc.width // 2} {y + alloc.height // 2}", flush=True)
        return False

    GLib.timeout_add(300, report)
    return False


box.connect("drag-data-get", on_get)
def on_end(_widget, _context):
    print("ended", flush=True)
    GLib.timeout_add(500, Gtk.main_quit)


box.connect("drag-end", on_end)
window.connect("map-event", on_shown)
window.connect("destroy", Gtk.main_quit)
GLib.timeout_add_seconds(60, Gtk.main_quit)
window.show_all()
Gtk.main()
