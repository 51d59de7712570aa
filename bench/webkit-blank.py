#!/usr/bin/python3
# A page in the engine of the application's windows, blank unless a URL is given: a WebKitGTK
# view in a window of the given size at the desktop's top-left corner, opaque as the control
# window or see-through as the overlay window, painted or composited as each of them is. The
# baselines that bench/page-cpu measures beside the application's pages.
#   webkit-blank.py WIDTH HEIGHT [transparent|opaque] [URL]
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gdk, Gtk, WebKit2  # noqa: E402

width, height = int(sys.argv[1]), int(sys.argv[2])
transparent = len(sys.argv) > 3 and sys.argv[3] == "transparent"
url = sys.argv[4] if len(sys.argv) > 4 else "about:blank"

window = Gtk.Window(title="page-cpu blank")
window.set_default_size(width, height)
window.move(0, 0)
view = WebKit2.WebView()
if not transparent:
    # As the control window: painted where it changed, not composited.
    view.get_settings().set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
if transparent:
    window.set_decorated(False)
    window.set_app_paintable(True)
    visual = window.get_screen().get_rgba_visual()
    if visual is not None:
        window.set_visual(visual)
    view.set_background_color(Gdk.RGBA(0, 0, 0, 0))
window.add(view)
window.connect("destroy", Gtk.main_quit)
view.load_uri(url)
window.show_all()
print("shown", flush=True)
Gtk.main()
