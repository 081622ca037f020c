#!/usr/bin/env python3
"""The layer rule of the source tree, read from the #include lines.

    scripts/layers.py [--root DIR] [--qt-include DIR ...]   check (the test layer_check)
    scripts/layers.py [--root DIR] --count                   folder cycles and pairs

Every folder of src/ sits on one floor (FLOORS below, docs/architecture.md)
and includes only headers of its own folder and of floors below it. Folders
of the areas' floor and of the windows' floor may also use each other, as long
as no folders include each other, directly or round a cycle, counting the
ui/ folders apart and with their area. The reference
servers use only the protocol and the platform. The floors below the shell
include no Qt Widgets or Gui header, the platform and the protocol no Qt Sql,
the floors below the client's no libcurl header (with --qt-include naming Qt's include folder).

The check prints every forbidden include as file:line and fails.
"""
import argparse
import os
import re
import sys

# Lowest first. An `area/ui` folder is on the windows' floor.
FLOORS = [
    ("platform", ["platform"]),
    ("protocol and store", ["protocol", "store"]),
    ("client", ["client", "curl"]),
    ("areas' cores", ["chat", "account", "presence", "friends", "cards", "transfer", "infoboard", "messageboard", "history"]),
    ("composition", ["start"]),
    ("shell", ["shell"]),
    ("windows", ["*/ui", "testdriver"]),
    ("program", ["app"]),
]
# Floors whose folders may use each other (acyclic).
SHARED_FLOORS = {"areas' cores", "windows"}
# What the servers may use of src/.
SERVER_FOLDERS = {"platform", "protocol"}
# Qt modules a floor below the shell does not use, and further limits.
NO_WIDGETS_BELOW = "shell"
NO_SQL_CURL = {"platform", "protocol"}
NO_CURL = {"platform", "protocol", "store", "client"}

INCLUDE = re.compile(r'^\s*#\s*include\s+([<"])([^">]+)[">]')


def folder_of(rel, apart=True):
    """The folder of a path relative to src/: 'chat', 'chat/ui' (or 'chat' when not apart)."""
    parts = rel.split("/")
    if len(parts) > 2 and parts[1] == "ui":
        return parts[0] + "/ui" if apart else parts[0]
    return parts[0]


def floor_of(folder):
    for i, (name, folders) in enumerate(FLOORS):
        if folder in folders or (folder.endswith("/ui") and "*/ui" in folders):
            return i, name
    return None, None


def sources(top):
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames.sort()
        for f in sorted(filenames):
            if f.endswith((".h", ".cpp")):
                yield os.path.join(dirpath, f)


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1), m.group(2)


def folder_edges(root, apart=True):
    """{(from, to): [(file, line), ...]} of the includes between src/ folders."""
    src = os.path.join(root, "src")
    edges = {}
    for path in sources(src):
        rel = os.path.relpath(path, src)
        a = folder_of(rel, apart)
        for number, kind, name in includes(path):
            if kind != '"' or not os.path.exists(os.path.join(src, name)):
                continue
            b = folder_of(name, apart)
            if a != b:
                edges.setdefault((a, b), []).append((os.path.relpath(path, root), number))
    return edges


def cycles(edges):
    """The groups of folders (two or more) that reach each other (Tarjan)."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, set()).add(b)
        graph.setdefault(b, set())
    index, low, stack, on, groups = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return groups


def mutual_pairs(edges):
    return sorted({tuple(sorted((a, b))) for a, b in edges if (b, a) in edges})


def count(root):
    for apart, label in ((True, "ui/ folders apart"), (False, "ui/ folders with their area")):
        edges = folder_edges(root, apart)
        groups = cycles(edges)
        pairs = mutual_pairs(edges)
        print(f"{label}: folder cycles {len(groups)}, folder pairs including each other {len(pairs)}")
        for g in groups:
            print("  cycle: " + " ".join(g))
        for a, b in pairs:
            print(f"  pair: {a} <-> {b}")


def qt_module(header, qt_dirs):
    for d in qt_dirs:
        for module in ("QtWidgets", "QtGui", "QtSql"):
            if (header.startswith(module + "/") or os.path.exists(os.path.join(d, module, header))
                    or (os.path.basename(d) == module and os.path.exists(os.path.join(d, header)))):
                return module
    return None


def check(root, qt_dirs):
    src = os.path.join(root, "src")
    faults = []
    # Upward includes and the Qt modules of the low floors.
    for path in sources(src):
        rel = os.path.relpath(path, src)
        here = folder_of(rel)
        floor, floor_name = floor_of(here)
        shown = os.path.relpath(path, root)
        if floor is None:
            faults.append(f"{shown}:1: folder {here} is on no floor (scripts/layers.py FLOORS)")
            continue
        for number, kind, name in includes(path):
            if kind == "<":
                if floor < floor_of(NO_WIDGETS_BELOW)[0]:
                    module = qt_module(name, qt_dirs)
                    if module in ("QtWidgets", "QtGui"):
                        faults.append(f"{shown}:{number}: <{name}> is {module}, above the {floor_name}")
                    if module == "QtSql" and here in NO_SQL_CURL:
                        faults.append(f"{shown}:{number}: <{name}> is QtSql, not for the {here}")
                if name.startswith("curl/") and here in NO_CURL:
                    faults.append(f"{shown}:{number}: <{name}> is libcurl, not for the {here}")
                continue
            if not os.path.exists(os.path.join(src, name)):
                continue
            there = folder_of(name)
            if there == here:
                continue
            to, to_name = floor_of(there)
            if to is None:
                continue
            if to > floor:
                faults.append(f"{shown}:{number}: {here} ({floor_name}) includes {name} ({to_name}), a floor above")
            elif to == floor and floor_name not in SHARED_FLOORS:
                faults.append(f"{shown}:{number}: {here} includes {name}, beside it on the {floor_name} floor")
    # Folders that include each other: the ui/ folders apart, then with
    # their area (an area's windows that reach the composition, which
    # includes the area's core, close a cycle only there).
    shown_places = set()
    for apart, how in ((True, ""), (False, " (ui/ folders with their area)")):
        edges = folder_edges(root, apart)
        for group in cycles(edges):
            members = set(group)
            for (a, b), places in sorted(edges.items()):
                if a in members and b in members:
                    for shown, number in places:
                        if (shown, number) not in shown_places:
                            shown_places.add((shown, number))
                            faults.append(f"{shown}:{number}: {a} includes {b}, in the folder cycle "
                                          f"{' '.join(group)}{how}")
    # The servers: protocol and platform only.
    servers = os.path.join(root, "servers")
    if os.path.isdir(servers):
        for path in sources(servers):
            shown = os.path.relpath(path, root)
            for number, kind, name in includes(path):
                if kind == '"' and os.path.exists(os.path.join(src, name)):
                    if folder_of(name) not in SERVER_FOLDERS:
                        faults.append(f"{shown}:{number}: a server includes {name}; servers use only "
                                      + " and ".join(sorted(SERVER_FOLDERS)))
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} forbidden include(s); the floors: docs/architecture.md")
        return 1
    print("layers: every include goes to its own folder or a floor below")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--qt-include", action="append", default=[], help="Qt's include folder (repeatable)")
    parser.add_argument("--count", action="store_true", help="count folder cycles and pairs")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    if args.count:
        count(root)
        return 0
    return check(root, args.qt_include)


if __name__ == "__main__":
    sys.exit(main())
