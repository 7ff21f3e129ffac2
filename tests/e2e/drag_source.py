#!/usr/bin/python3
"""A small drag source for the end-to-end tests: another program's window, 40x40, without
decorations, at the given position, that offers the given paths as text/uri-list when it is
dragged with button 1, as a file manager does. The paths are sent as file:// URIs,
percent-encoded byte by byte from their UTF-8 form (spaces and non-ASCII names included).

It prints "ready" once its window is on the screen, and when a drag has ended what became of
it, "drop-accepted" (a window took the drop) or "drop-refused" (none did: the pointer was let go
over no drop target, or the target refused it), then "drag-end".

Usage: drag_source.py [--once] X Y PATH...   (the system Python: it needs python3-gi and GTK 3)
--once: the source ends after its first drag has ended."""
import os
import sys
import urllib.parse

# The paths are kept as given (a name need not be valid UTF-8: Python holds its bytes as
# escapes, which os.fsencode gives back); GTK, which reads the arguments as it starts, never
# sees them.
ARGS = sys.argv[1:]
sys.argv = sys.argv[:1]
ONCE = bool(ARGS) and ARGS[0] == "--once"
if ONCE:
    ARGS = ARGS[1:]

import gi  # noqa: E402

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

SIZE = 40


def file_uri(path):
    """file:// and the absolute path, every byte but the unreserved ones and '/' as %XX."""
    raw = os.fsencode(os.path.abspath(path))
    return "file://" + urllib.parse.quote_from_bytes(raw, safe="/")


def main():
    if len(ARGS) < 3:
        raise SystemExit(__doc__)
    x, y = int(ARGS[0]), int(ARGS[1])
    uris = [file_uri(p) for p in ARGS[2:]]

    window = Gtk.Window(title="kelvane-e2e-drag-source")
    window.set_decorated(False)
    window.set_resizable(False)
    window.set_default_size(SIZE, SIZE)
    window.move(x, y)
    window.connect("destroy", Gtk.main_quit)

    area = Gtk.EventBox()
    area.set_size_request(SIZE, SIZE)
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    targets = Gtk.TargetList.new([])
    targets.add_uri_targets(0)
    area.drag_source_set_target_list(targets)

    def on_drag_data_get(_widget, _context, selection, _info, _time):
        selection.set_uris(uris)

    failed = []

    def on_drag_failed(_widget, _context, result):
        # No window took it, or the one under the pointer refused it.
        failed.append(result)
        return False

    def on_drag_end(_widget, _context):
        print("drop-refused" if failed else "drop-accepted", flush=True)
        failed.clear()
        print("drag-end", flush=True)
        if ONCE:
            GLib.idle_add(Gtk.main_quit)

    def on_mapped(_widget, _event):
        # Once the X server shows the window, it can be found under the pointer.
        GLib.idle_add(lambda: print("ready", flush=True) and False)
        return False

    area.connect("drag-data-get", on_drag_data_get)
    area.connect("drag-failed", on_drag_failed)
    area.connect("drag-end", on_drag_end)
    window.connect("map-event", on_mapped)
    window.add(area)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
