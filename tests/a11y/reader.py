#!/usr/bin/python3
"""What a screen reader gets from the running desktop program, read over AT-SPI.

    reader.py CASE

Runs inside run.sh's session, with varko showing the seeded board and holding the
keyboard. The environment gives VT_SERVICE and VT_KEY (the dev service), VT_WINDOW (the
board's X window) and VT_WORK (logs). Keys are typed with xdotool, as a user types them;
everything checked is read from the accessibility bus: roles, names, states, relations,
table headers, which object has the focus, and the events the program sends.

Cases:
  tree      roles and names: the views' tabs (one selected), lists, the Files rows and
            their column headers, the Conflicts tiles' captions, and every stop of the Tab
            walk named
  actions   where the focus lands after pause, resume, mute, send and closing a card
  fresh     a board change reaches the tree: events, and the names read after it
  announce  the page's announcements reach the host's notification object
  dump      prints the program's tree (to look at, not a check)
"""

import json
import os
import subprocess
import sys
import time
import urllib.request
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

warnings.simplefilter("ignore", DeprecationWarning)

APP_NAME = "dev.varko.varko"  # the application id, lower-cased
failures = []


# ---- reading the tree --------------------------------------------------------------------


def pump(seconds=0.0):
    """Runs the main loop for a while, so that events arrive."""
    ctx = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while True:
        while ctx.pending():
            ctx.iteration(False)
        if time.monotonic() >= end:
            return
        time.sleep(0.02)


def wait_for(what, fn, seconds=15.0):
    """fn's first true value within seconds (pumping events meanwhile), else a failure."""
    end = time.monotonic() + seconds
    while True:
        try:
            got = fn()
        except GLib.Error:
            got = None
        if got:
            return got
        if time.monotonic() >= end:
            fail(f"{what} (after {seconds:.0f}s)")
            return None
        pump(0.1)


def fail(message):
    failures.append(message)
    print(f"FAIL: {message}", file=sys.stderr, flush=True)


def check(ok, message):
    if not ok:
        fail(message)
    return ok


def role(o):
    return o.get_role_name()


def name(o):
    return o.get_name() or ""


def has(o, state):
    return o.get_state_set().contains(state)


def children(o):
    out = []
    for i in range(o.get_child_count()):
        c = o.get_child_at_index(i)
        if c is not None:
            out.append(c)
    return out


def walk(o, depth=0):
    yield o, depth
    for c in children(o):
        yield from walk(c, depth + 1)


def find_all(root, pred):
    found = []
    for o, _ in walk(root):
        try:
            if pred(o):
                found.append(o)
        except GLib.Error:
            pass
    return found


def find(root, pred):
    for o, _ in walk(root):
        try:
            if pred(o):
                return o
        except GLib.Error:
            pass
    return None


def is_(r, n=None):
    """A predicate: role r (and name n, or a name that n matches when it is callable)."""

    def pred(o):
        if role(o) != r:
            return False
        if n is None:
            return True
        return n(name(o)) if callable(n) else name(o) == n

    return pred


def the_app():
    desktop = Atspi.get_desktop(0)
    for a in children(desktop):
        if name(a).lower() == APP_NAME:
            return a
    return None


def document():
    """The page's document, once the page has drawn its tab list."""

    def ready():
        app = the_app()
        if not app:
            return None
        doc = find(app, lambda o: role(o) == "document web")
        if doc and find(doc, lambda o: role(o) == "page tab list"):
            return doc
        return None

    return wait_for("the page's document with its tab list", ready, 30)


def text_of(o):
    """The object's text (its own characters, embedded objects left out)."""
    t = o.get_text_iface()
    if not t:
        return ""
    return Atspi.Text.get_text(t, 0, -1).replace("\ufffc", " ")


def said(o):
    """Roughly what a reader says for o: its name, else its text and its children's."""
    n = name(o)
    if n:
        return n
    parts = [text_of(o)] + [said(c) for c in children(o)]
    return " ".join(p for p in parts if p.strip())


def describe(o):
    if o is None:
        return "nothing"
    return f"[{role(o)} | {name(o)!r}]"


def dump(root, out=sys.stdout):
    for o, depth in walk(root):
        try:
            states = [
                s
                for s in ("focusable", "focused", "selected", "selectable", "showing", "expanded")
                if has(o, getattr(Atspi.StateType, s.upper()))
            ]
            desc = o.get_description()
            line = f"{'  ' * depth}[{role(o)}] {name(o)!r}"
            if desc:
                line += f" desc={desc!r}"
            if states:
                line += " " + ",".join(states)
            if role(o) in ("label", "static", "text", "paragraph", "section", "table cell", "list item"):
                t = text_of(o).strip()
                if t:
                    line += f" text={t[:60]!r}"
            print(line, file=out)
        except GLib.Error as e:
            print(f"{'  ' * depth}ERR {e}", file=out)


# ---- events ------------------------------------------------------------------------------


class Events:
    """Records the program's events of the given types, with the source's role and name
    at the time they arrived."""

    def __init__(self, *types):
        self.seen = []
        self.listener = Atspi.EventListener.new(self._on)
        for t in types:
            self.listener.register(t)

    def _on(self, event):
        try:
            app = event.source.get_application()
            if app is None or name(app).lower() != APP_NAME:
                return
            self.seen.append((event.type, role(event.source), name(event.source), event.detail1, event.source))
        except GLib.Error:
            pass

    def clear(self):
        pump()
        self.seen.clear()


focus_events = None


class Focus:
    """A focus event as a reader met it: the object, and its role and name at that moment
    (a name changed later without an event is not what the reader heard)."""

    def __init__(self, seen):
        _, self.role, self.name, _, self.obj = seen

    def __repr__(self):
        return f"[{self.role} | {self.name!r}]"


def focused():
    """The last object the program said it focused, as it was said; None if none yet."""
    pump()
    for seen in reversed(focus_events.seen):
        if seen[3]:
            return Focus(seen)
    return None


def wait_focus(what, pred, seconds=10.0):
    """Waits until the last focus event names an object for which pred(Focus) holds and
    that object still has the focus."""

    def now():
        f = focused()
        try:
            return f if f is not None and pred(f) and has(f.obj, Atspi.StateType.FOCUSED) else None
        except GLib.Error:
            return None

    got = wait_for(what, now, seconds)
    if not got:
        print(f"  the last focus event was for {focused()}", file=sys.stderr)
    return got


# ---- the user's side ----------------------------------------------------------------------


def keys(*names):
    """Types keys into the board window, as a user does."""
    for k in names:
        subprocess.run(["xdotool", "key", "--clearmodifiers", k], check=True)
        pump(0.15)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)
    pump(0.2)


def control(method, path, body=None):
    """The dev service's control API."""
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(os.environ["VT_SERVICE"] + "/_dev" + path, data=data, method=method)
    req.add_header("Content-Type", "application/json")
    with urllib.request.urlopen(req, timeout=10) as r:
        text = r.read()
    return json.loads(text) if text else None


def iso(minutes_ago=0.0):
    t = time.time() - minutes_ago * 60
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))


def agent_claim(session, state, repo, task, minutes_ago):
    hb = iso(minutes_ago)
    return {
        "resource": f"agents/{session}",
        "reason": f"{state} · {repo} — {task}",
        "session_id": session,
        "heartbeat_at": hb,
        "created_at": hb,
    }


def file_claim(resource, session):
    return {
        "resource": resource,
        "reason": "editing [~/src/shop@laptop]",
        "session_id": session,
        "heartbeat_at": iso(),
        "created_at": iso(5),
    }


def seeded_claims(extra=()):
    return [
        agent_claim("cart-fix", "waiting for you", "shop", "Approve: go test ./...", 1),
        agent_claim("docs", "working", "handbook", "rewrite the intro", 2),
        file_claim("shop/cart.go", "cart-fix"),
        file_claim("shop/checkout/pay.go", "cart-fix"),
        file_claim("handbook/intro.md", "docs"),
        *extra,
    ]


# ---- cases -------------------------------------------------------------------------------

VIEWS = ["Agents", "Memory", "Files", "Conflicts"]
TILES = ["Blocked now", "Clashes stopped", "Refused · waited · worktree", "Most contested"]


def tabs(doc):
    tablist = find(doc, is_("page tab list"))
    return [c for c in children(tablist) if role(c) == "page tab"] if tablist else []


def selected_tabs(doc):
    return [name(t) for t in tabs(doc) if has(t, Atspi.StateType.SELECTED)]


def panel(doc):
    """The shown view: the tab panel, named by its tab (whatever role the engine gives it)."""
    shown = selected_tabs(doc)
    if len(shown) != 1:
        return doc
    return find(doc, lambda o: role(o) != "page tab" and name(o) == shown[0]) or doc


def show_view(doc, n):
    """Switches to the nth view (1-based) with its key and waits until it shows."""
    keys(str(n))
    return wait_for(
        f"the {VIEWS[n - 1]} view showing",
        lambda: name(panel(doc)).startswith(VIEWS[n - 1]) and panel(doc),
    )


def focus_on(o):
    """Moves the focus to o as a screen reader does (its browse mode, say)."""
    Atspi.Component.grab_focus(o)
    pump(0.3)


def press(o):
    """The object's first action (a click), as a screen reader's 'activate' does."""
    Atspi.Action.do_action(o, 0)
    pump(0.3)


def card_row(doc, session):
    return find(doc, lambda o: role(o) == "push button" and name(o).startswith(session + " "))


def button(doc, label):
    return find(doc, lambda o: role(o) in ("push button", "toggle button") and name(o) == label)


def check_lists(where, root):
    """Every list item sits in an object of role list, and every list has a name."""
    items = find_all(root, is_("list item"))
    for item in items:
        parent = item.get_parent()
        if not check(parent is not None and role(parent) == "list",
                     f"{where}: list item {said(item)[:50]!r} sits in {describe(parent)}, not a list"):
            break
    for lst in find_all(root, is_("list")):
        check(name(lst) != "", f"{where}: a list without a name ({said(lst)[:50]!r})")
    return items


def case_tree():
    doc = document()
    if not doc:
        return
    names = [name(t) for t in tabs(doc)]
    check([n.split(" ")[0] for n in names] == VIEWS, f"the tabs are {names}")
    check(selected_tabs(doc) == [names[0]], f"selected tabs at start: {selected_tabs(doc)}")
    for i, t in enumerate(tabs(doc)):
        desc = t.get_description()
        # The tooltip "Files (3)" read as a description sounds like a second count.
        check(f"Alt+{i + 1}" in desc, f"tab {name(t)!r} describes itself as {desc!r}, not by its key Alt+{i + 1}")

    # Agents: the cards are a named list; with the focus on a card, one tab is selected.
    check_lists("Agents", panel(doc))
    row = wait_for("cart-fix's card", lambda: card_row(doc, "cart-fix"))
    if row:
        focus_on(row)
        wait_focus("cart-fix's card focused", lambda f: f.name == name(row))
        check(len(selected_tabs(doc)) == 1, f"with the focus in the view, selected tabs: {selected_tabs(doc)}")

    # Files: named tables with column headers, rows named by what they show.
    files = show_view(doc, 3)
    if files:
        tables = find_all(files, is_("table"))
        check(len(tables) >= 2, f"{len(tables)} file tables, want one per repository")
        for t in tables:
            check(name(t) != "", "a file table without a name")
            ncol = Atspi.Table.get_n_columns(t)
            heads = [Atspi.Table.get_column_header(t, c) for c in range(ncol)]
            heads = [name(h) or said(h) for h in heads if h is not None]
            check(len(heads) == ncol and all(heads), f"table {name(t)!r}: column headers {heads} of {ncol} columns")
        rows = [o for o in find_all(files, is_("table row")) if has(o, Atspi.StateType.FOCUSABLE)]
        check(rows and all(name(r) for r in rows), f"file rows without names: {[said(r)[:40] for r in rows if not name(r)]}")
        cart = [r for r in rows if "cart.go" in name(r)]
        check(cart and "cart-fix" in name(cart[0]), f"the row of shop/cart.go reads {[name(r) for r in cart]}")
        check(len(selected_tabs(doc)) == 1, f"in Files, selected tabs: {selected_tabs(doc)}")

    # Conflicts: each tile's caption reaches the reader with its figure.
    conflicts = show_view(doc, 4)
    if conflicts:
        wait_for("the conflicts report", lambda: find(conflicts, is_("panel", "Time window")), 15)
        for caption in TILES:
            tile = find(conflicts, lambda o: role(o) != "heading" and name(o).startswith(caption))
            check(tile is not None, f"no tile named by its caption {caption!r}")
        check_lists("Conflicts", conflicts)

    # Every stop of the Tab walk has a name, and the walk comes back round to the tabs.
    show_view(doc, 1)
    keys("1")
    first = wait_focus("the Agents tab focused", lambda f: f.role == "page tab")
    if not first:
        return
    walked = []
    for _ in range(40):
        keys("Tab")
        f = focused()
        if f is None:
            fail(f"the focus went nowhere after {walked[-1:] or 'the tabs'}")
            break
        walked.append(repr(f))
        check(f.name != "", f"an unnamed focus stop {f} after {walked[-2:-1]}")
        if f.role == "page tab":
            break
    else:
        fail("40 Tab presses never came back to the tabs")
    print("Tab walk: " + " > ".join(walked))


def case_actions():
    doc = document()
    if not doc:
        return
    row = wait_for("cart-fix's card", lambda: card_row(doc, "cart-fix"))
    if not row:
        return
    # Open the card; mute its repository and unmute it: the focus stays on the button.
    focus_on(row)
    keys("Return")
    mute = wait_for("the card's Mute shop button", lambda: button(doc, "Mute shop"))
    if mute:
        focus_on(mute)
        keys("Return")
        wait_focus("the focus on Unmute shop after muting", lambda f: f.name == "Unmute shop")
        keys("Return")
        wait_focus("the focus on Mute shop after unmuting", lambda f: f.name == "Mute shop")

    # Send from the field, then from the Send button: the focus ends in the field.
    field = wait_for("the message field", lambda: find(doc, is_("entry", "Message cart-fix")))
    if field:
        focus_on(field)
        type_text("first")
        keys("Return")
        wait_for("the message sent", lambda: sent_messages() >= 1)
        wait_focus("the focus in the message field after sending", lambda f: f.name == "Message cart-fix")
        type_text("second")
        send = button(doc, "Send")
        focus_on(send)
        keys("Return")
        wait_for("the second message sent", lambda: sent_messages() >= 2)
        wait_focus("the focus in the message field after sending with the button",
                   lambda f: f.name == "Message cart-fix")

    # Escape closes the card from inside it; the focus goes to the card's row.
    keys("Escape")
    wait_focus("the focus on cart-fix's row after closing its card",
               lambda f: f.role == "push button" and f.name.startswith("cart-fix "))

    # Pause, then resume: the focus lands on the control that replaced the one pressed.
    pause = wait_for("Pause notifications", lambda: button(doc, "Pause notifications"))
    if pause:
        focus_on(pause)
        keys("Return")
        hour = wait_for("For 1 hour", lambda: button(doc, "For 1 hour"))
        focus_on(hour)
        keys("Return")
        wait_focus("the focus on Resume after pausing", lambda f: f.name == "Resume")
        keys("Return")
        wait_focus("the focus on Pause notifications after resuming", lambda f: f.name == "Pause notifications")


def sent_messages():
    reqs = control("GET", "/requests")["requests"]
    return len([r for r in reqs if r.get("method") == "POST" and r.get("path") == "/coordination/intent"])


def case_fresh():
    doc = document()
    if not doc:
        return
    events = Events("object:children-changed", "object:property-change:accessible-name")
    row = wait_for("docs's card", lambda: card_row(doc, "docs"))
    if not row:
        return
    focus_on(row)
    wait_focus("docs's card focused", lambda f: f.name.startswith("docs "))
    events.clear()
    control("PUT", "/claims", [
        agent_claim("cart-fix", "waiting for you", "shop", "Approve: go test ./...", 1),
        agent_claim("docs", "waiting for you", "handbook", "check the intro", 0.5),
        agent_claim("quiet-heron", "working", "shop", "tidy up", 0),
        *seeded_claims()[2:],
    ])
    # The focused card's name changed: the reader meets a fresh object with the new name,
    # and the focus is on it.
    wait_focus("the focus on docs's card with its new name",
               lambda f: f.name.startswith("docs ") and "waiting for you" in f.name)
    check(any(t.startswith("object:children-changed") or t.startswith("object:property-change") for t, *_ in events.seen),
          "no event told that the tree changed")
    agents_tab = tabs(doc)[0]
    check("3" in name(agents_tab) and "2 waiting" in name(agents_tab),
          f"the Agents tab reads {name(agents_tab)!r} after the change, want 3 agents, 2 waiting")
    check(find(doc, lambda o: role(o) == "push button" and name(o).startswith("quiet-heron ")) is not None,
          "the new agent's card is not in the tree")


def notifications(events):
    return [n for t, r, n, d, _ in events.seen if r == "notification" and d == 1]


def case_announce():
    doc = document()
    if not doc:
        return
    events = Events("object:state-changed:showing")
    # An agent starts waiting while the window has the focus: said.
    control("PUT", "/claims", seeded_claims([agent_claim("quiet-heron", "waiting for you", "shop", "", 0)]))
    wait_for("the host's notification of quiet-heron", lambda: any(
        "quiet-heron is waiting for you" in n for n in notifications(events)), 20)

    # A message's outcome: said.
    row = wait_for("cart-fix's card", lambda: card_row(doc, "cart-fix"))
    if row:
        press(row)
        field = wait_for("the message field", lambda: find(doc, is_("entry", "Message cart-fix")))
        if field:
            focus_on(field)
            type_text("hello")
            keys("Return")
            wait_for("the host's notification of the send", lambda: any(
                n.startswith("Sent. cart-fix reads it") for n in notifications(events)))

    # While another window has the focus, a newly waiting agent is not said (the desktop
    # notification tells of it), though the page announced it; a pause's outcome is.
    # The desktop itself takes the keyboard, with the pointer off the window (X gives the
    # keys to the window under the pointer while the focus is on the root window).
    root = subprocess.run(["xdotool", "search", "--maxdepth", "0", ""], capture_output=True, text=True).stdout.split()
    subprocess.run(["xdotool", "mousemove", "2", "2"], check=False)
    subprocess.run(["xdotool", "windowfocus", root[0] if root else "0"], check=False)
    frame = find(the_app(), is_("frame"))
    wait_for("the window no longer active", lambda: not has(frame, Atspi.StateType.ACTIVE))
    control("PUT", "/claims", seeded_claims([
        agent_claim("quiet-heron", "waiting for you", "shop", "", 0),
        agent_claim("late-owl", "waiting for you", "shop", "", 0),
    ]))
    live = wait_for("the page's live region announcing late-owl", lambda: find(
        doc, lambda o: role(o) == "status bar" and "late-owl is waiting for you" in said(o)), 20)
    if live:
        pump(2)
        check(not any("late-owl" in n for n in notifications(events)),
              f"late-owl was said while the window had no focus: {notifications(events)}")
    pause = wait_for("Pause notifications", lambda: button(doc, "Pause notifications"))
    if pause:
        press(pause)
        hour = wait_for("For 1 hour", lambda: button(doc, "For 1 hour"))
        if hour:
            press(hour)
            wait_for("the host's notification of the pause", lambda: any(
                n.startswith("Notifications paused until") for n in notifications(events)))
    print("said: " + " | ".join(notifications(events)))


def case_dump():
    print("applications:", [name(a) for a in children(Atspi.get_desktop(0))])
    document()
    if the_app():
        dump(the_app())


def main():
    global focus_events
    Atspi.init()
    focus_events = Events("object:state-changed:focused")
    case = sys.argv[1] if len(sys.argv) > 1 else "tree"
    fn = globals().get(f"case_{case}")
    if not fn:
        print(f"unknown case {case}", file=sys.stderr)
        return 2
    fn()
    if failures:
        print(f"{len(failures)} checks failed in {case}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
