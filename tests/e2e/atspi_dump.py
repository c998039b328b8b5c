#!/usr/bin/python3
"""Reads a running program's windows over the AT-SPI bus, as a screen reader does.

    atspi_dump.py [--app NAME] COMMAND [ARGUMENTS]

Commands (each exits 0 when what it looks for is there, 1 when not, 2 on a
fault of the bus or the arguments):
    app                        the application is on the bus with a window
    window TITLE               a window (frame or dialog) with this name
    tree [TITLE]               prints the accessible tree of the windows (or one)
    rows N                     the file list has N rows
    row PATH                   prints one row of the list: name, description, states, extents
    select-row PATH            selects the row through the table interface
    selected PATH              the row is selected, as the list's table and its states say
    named ROLE NAME            an object with this role and name is in the windows
    listen FILE SECONDS        writes the events a reader gets (names changed, rows
                               selected or not, focus) to FILE, one a line, after a
                               first line "ready"; ends after SECONDS

The objects' texts are read afresh from the program each time (the client's
cache is cleared), so that what is printed is what the program says now.
"""

import argparse
import sys

try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    import pyatspi
except Exception as error:  # the package is missing: say so, do not pretend
    print(f"atspi_dump: cannot load pyatspi: {error}", file=sys.stderr)
    sys.exit(2)

ROWS_SHOWN = 10  # rows of the list printed in a tree


def fresh(acc):
    try:
        acc.clear_cache()
    except Exception:
        pass
    return acc


def role_of(acc):
    return fresh(acc).getRoleName()


def states_of(acc):
    names = []
    for state in acc.getState().getStates():
        names.append(pyatspi.stateToString(state))
    return sorted(names)


def children(acc):
    result = []
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            result.append(child)
    return result


def find_app(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and fresh(app).name == name:
            return app
    return None


def windows(app):
    return [w for w in children(fresh(app)) if w is not None]


def walk(acc):
    yield acc
    if role_of(acc) in ("list", "table", "tree table"):
        return  # rows are printed by the list's own lines
    for child in children(acc):
        yield from walk(child)


def table_of(acc):
    try:
        return acc.queryTable()
    except NotImplementedError:
        return None


def the_list(app):
    """The result list: the list that is not a combo box's drop-down."""
    for window in windows(app):
        for acc in walk(window):
            if role_of(acc) == "list" and role_of(acc.parent) != "combo box" and table_of(acc) is not None:
                return acc
    return None


def row_named(app, path):
    lst = the_list(app)
    if lst is None:
        return None, None, -1
    table = table_of(lst)
    for r in range(table.nRows):
        cell = fresh(table.getAccessibleAt(r, 0))
        if cell is not None and cell.name == path:
            return lst, cell, r
    return lst, None, -1


def describe(acc):
    fresh(acc)
    line = f"[{acc.getRoleName()}] name={acc.name!r}"
    if acc.description:
        line += f" description={acc.description!r}"
    if acc.getRoleName() in ("text", "entry", "password text"):
        try:
            text = acc.queryText()
            line += f" text={text.getText(0, text.characterCount)!r}"
        except NotImplementedError:
            pass
    line += f" states={','.join(states_of(acc))}"
    line += f" children={acc.childCount}"
    return line


def print_list(acc, depth, out):
    table = table_of(acc)
    pad = "  " * (depth + 1)
    rows = table.nRows
    selected = list(table.getSelectedRows())
    print(f"{pad}rows={rows} columns={table.nColumns} selected rows={selected}", file=out)
    shown = list(range(min(rows, ROWS_SHOWN)))
    shown += [r for r in selected if r not in shown]
    for r in shown:
        cell = table.getAccessibleAt(r, 0)
        if cell is None:
            print(f"{pad}row {r}: (none)", file=out)
            continue
        print(f"{pad}row {r}: {describe(cell)}", file=out)
    if rows > len(shown):
        print(f"{pad}... {rows - len(shown)} more rows", file=out)


def print_tree(acc, depth, out):
    print("  " * depth + describe(acc), file=out)
    if role_of(acc) == "list" and table_of(acc) is not None:
        print_list(acc, depth, out)
        return
    for child in children(acc):
        print_tree(child, depth + 1, out)


# Registered in this order: once focus events arrive, the others are sent too.
LISTENED = (
    "object:property-change:accessible-name",
    "object:state-changed:selected",
    "object:state-changed:focused",
)


def listen(path, seconds):
    from gi.repository import GLib

    out = open(path, "w", buffering=1)

    def on_event(event):
        try:
            source = fresh(event.source)
            role, name = source.getRoleName(), source.name
        except Exception:  # the object went in the meantime
            role, name = "?", "?"
        # The name is read back from the program as the event arrives (Qt
        # does not send the new name with the event).
        out.write(f"{event.type} detail1={event.detail1} [{role}] name={name!r}\n")

    for event_type in LISTENED:
        pyatspi.Registry.registerEventListener(on_event, event_type)
    out.write("ready\n")
    GLib.timeout_add_seconds(seconds, pyatspi.Registry.stop)
    pyatspi.Registry.start()
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", default="Vorlix")
    parser.add_argument("command")
    parser.add_argument("arguments", nargs="*")
    args = parser.parse_args()

    if args.command == "listen":
        return listen(args.arguments[0], int(args.arguments[1]))
    app = find_app(args.app)
    if app is None:
        print(f"atspi_dump: no application {args.app!r} on the AT-SPI bus", file=sys.stderr)
        return 1
    cmd, rest = args.command, args.arguments

    if cmd == "app":
        return 0 if windows(app) else 1
    if cmd == "window":
        return 0 if any(fresh(w).name == rest[0] for w in windows(app)) else 1
    if cmd == "tree":
        print(describe(app))
        for window in windows(app):
            if rest and fresh(window).name != rest[0]:
                continue
            print_tree(window, 1, sys.stdout)
        return 0
    if cmd == "rows":
        lst = the_list(app)
        return 0 if lst is not None and table_of(lst).nRows == int(rest[0]) else 1
    if cmd == "row":
        _, cell, r = row_named(app, rest[0])
        if cell is None:
            print(f"atspi_dump: no row named {rest[0]!r}", file=sys.stderr)
            return 1
        extents = cell.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        print(f"row {r}: {describe(cell)}")
        print(f"extents {extents.x} {extents.y} {extents.width} {extents.height}")
        return 0
    if cmd == "select-row":
        lst, cell, r = row_named(app, rest[0])
        return 0 if cell is not None and table_of(lst).addRowSelection(r) else 1
    if cmd == "selected":
        lst, cell, r = row_named(app, rest[0])
        if cell is None:
            return 1
        return 0 if r in list(table_of(lst).getSelectedRows()) and "selected" in states_of(cell) else 1
    if cmd == "named":
        role, name = rest
        for window in windows(app):
            for acc in walk(window):
                if role_of(acc) == role and acc.name == name:
                    return 0
        return 1
    print(f"atspi_dump: unknown command {cmd!r}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as error:  # the bus went away or answered nonsense
        print(f"atspi_dump: {type(error).__name__}: {error}", file=sys.stderr)
        sys.exit(2)
