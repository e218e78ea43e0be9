// varko-status --open: shows the board where it already is, else starts a browser's.
//
//   1. The desktop program, when it runs on the session bus (dev.varko.Varko): its
//      "open-board" action, through org.freedesktop.Application, with the launcher's
//      XDG_ACTIVATION_TOKEN and DESKTOP_STARTUP_ID as platform data so the window may
//      come forward.
//   2. A running varko-web that wrote its address (core/web_address.h): the browser opens
//      it through a private redirect file in $XDG_RUNTIME_DIR/varko, so the page's token
//      never appears on a command line.
//   3. Otherwise `varko-web --open` is started (beside this program, else on PATH) and
//      left running.
//
// Thread-safety: call from one thread; it blocks for at most a few seconds.
#pragma once

#include <string>

namespace varko::status {

struct OpenOutcome {
  bool ok = false;
  std::string how;    // "desktop", "web", "started": which of the three
  std::string error;  // one line, when nothing could be reached
};

OpenOutcome openBoard();

}  // namespace varko::status
