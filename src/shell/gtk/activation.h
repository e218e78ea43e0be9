// Bringing a window forward the way the display server allows it.
//
// Wayland compositors raise a window only for an XDG activation token that proves the user
// asked for it (a second launch's startup id, a notification's or a status-bar host's
// token); X11 window managers want the timestamp of the user's event, never 0. Whoever
// receives such proof notes it here; the next presentWindow uses it up.
//
// noteActivationToken may be called from any thread; the rest belongs to the main thread.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <string>

namespace varko::shell::gtk {

// A token or startup id for the next presentWindow. Empty text is ignored.
void noteActivationToken(std::string token);
// The timestamp of the user's event (X11 server time) for the next presentWindow; 0 is
// ignored.
void noteEventTime(std::uint32_t time);

// Shows the window on top with keyboard focus, using what was noted (and forgetting it).
// Without a noted time on X11 it uses the current event's time, else the server's time.
void presentWindow(GtkWindow* window);

// The token this process was launched with (XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID);
// read it before GTK starts, which takes DESKTOP_STARTUP_ID out of the environment.
std::string launchActivationToken();

// A GtkApplication that carries activation tokens between launches: as a second launch it
// sends launchToken to the running instance (platform data "activation-token"; GTK 3 sends
// only a DESKTOP_STARTUP_ID it read at start), and as the running instance it notes the
// token of every activation or action it receives for the next presentWindow.
GtkApplication* newTokenPassingApplication(const char* id, GApplicationFlags flags, std::string launchToken);

}  // namespace varko::shell::gtk
