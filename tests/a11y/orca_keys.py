#!/usr/bin/python3
"""The key script of the Orca run (orca.sh): waits for Orca on the accessibility bus, then
does what a user does, with pauses long enough for Orca to speak each step:

  1. an agent starts waiting while the window has the focus (the service's board changes);
  2. Alt+3 switches to the Files view;
  3. "/" goes to the filter, Tab to the first file row, Down to the next;
  4. Alt+1, then Tab to "Pause notifications", Enter, Tab to "For 1 hour", Enter.

Each step waits for the focus event it causes (read over AT-SPI), then a moment for Orca
to speak.
"""

import sys
import time

import reader as r

STEP = 3.0  # Orca speaks each step's result within this


def orca_running():
    desktop = r.Atspi.get_desktop(0)
    return any(r.name(a) == "orca" for a in r.children(desktop))


def tab_to(what, pred, most):
    """Presses Tab until the focus is on an object for which pred holds, waiting for each
    focus event, so the walk never runs past it."""
    for _ in range(most):
        before = len(r.focus_events.seen)
        r.keys("Tab")
        r.wait_for("a focus event after Tab", lambda: len(r.focus_events.seen) > before, 5)
        f = r.focused()
        if f is not None and pred(f):
            return f
    r.fail(f"{what} not reached with {most} Tab presses (the focus is on {r.focused()})")
    return None


def main():
    r.Atspi.init()
    r.focus_events = r.Events("object:state-changed:focused")
    r.document()
    if not r.wait_for("Orca on the accessibility bus", orca_running, 30):
        return 1
    r.pump(STEP)

    # 1. An agent starts waiting while the window has the focus.
    r.control("PUT", "/claims", r.seeded_claims([r.agent_claim("quiet-heron", "waiting for you", "shop", "", 0)]))
    r.pump(2 * STEP)

    # 2. Alt+3: the Files view.
    r.keys("alt+3")
    r.wait_focus("the Files tab focused", lambda f: f.role == "page tab" and f.name.startswith("Files"))
    r.pump(STEP)

    # 3. "/" to the filter, Tab to the first file row, Down to the next.
    r.keys("slash")
    r.wait_focus("the filter focused", lambda f: f.role == "entry")
    r.pump(STEP)
    tab_to("a file row", lambda f: f.role == "table row", 4)
    r.pump(STEP)
    r.keys("Down")
    r.pump(STEP)

    # 4. Alt+1, Tab to Pause notifications, Enter, Tab to For 1 hour, Enter.
    r.keys("alt+1")
    r.wait_focus("the Agents tab focused", lambda f: f.role == "page tab" and f.name.startswith("Agents"))
    r.pump(1)
    if tab_to("Pause notifications", lambda f: f.name == "Pause notifications", 6):
        r.pump(1)
        r.keys("Return")
        r.pump(1)
        if tab_to("For 1 hour", lambda f: f.name == "For 1 hour", 3):
            r.pump(1)
            r.keys("Return")
            r.wait_focus("the focus on Resume", lambda f: f.name == "Resume")
    r.pump(2 * STEP)
    if r.failures:
        print(f"{len(r.failures)} steps failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
