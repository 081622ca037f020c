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
    ("areas' cores", ["chat", "account", "presence", "friends", "cards", "transfer", "infoboard", "messageboard", "history", "netcheck"]),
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

# A window touches only its own controls: another part tells it through its
# methods and signals. A control is a pointer to a Qt object declared public
# in a class of the windows' folders (shell/, */ui/); the check refuses every
# use of one through another object (`w->Command1`, `forms.x()->Text1`) and
# every look-up of a control by name in another object (`w->findChild<QLabel *>("Label1")`).
CLASS = re.compile(r'^\s*(class|struct)\s+(\w+)\s*(?:final\s*)?:\s*public\s+\w+')
ACCESS = re.compile(r'^\s*(public|private|protected)\s*(?:slots\s*)?:')
CONTROL_MEMBER = re.compile(r'^\s*(?:std::array<\s*)?(?:Q\w+|GridModel)\s*\*[^()]*;')
CONTROL_NAMES = re.compile(r'(\w+)\s*(?:\{\})?\s*(?:=\s*nullptr\s*)?[,;]')
NAMED_LOOKUP = re.compile(r'(\w+(?:\(\))?)\s*->\s*findChild<\s*Q(?:PushButton|Label|LineEdit|PlainTextEdit|TextBrowser|ComboBox|'
                          r'CheckBox|RadioButton|TableView|ListWidget|Menu|Timer|Action)\s*\*\s*>\(\s*(?:QStringLiteral|QLatin1String|QString::fromLatin1)')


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


def window_folder(rel):
    parts = rel.split("/")
    return parts[0] == "shell" or (len(parts) > 2 and parts[1] == "ui")


def public_controls(src):
    """{name: [class, ...]} of the controls the window classes leave public."""
    controls = {}
    for path in sources(src):
        if not path.endswith(".h") or not window_folder(os.path.relpath(path, src)):
            continue
        cls, depth, access = None, 0, None
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                code = line.split("//")[0]
                m = CLASS.match(code)
                if m and cls is None:
                    cls, depth, access = m.group(2), 0, "public" if m.group(1) == "struct" else "private"
                if cls is None:
                    continue
                a = ACCESS.match(code)
                if a:
                    access = a.group(1)
                elif depth == 1 and access == "public" and CONTROL_MEMBER.match(code):
                    declarators = code.split(">", 1)[1] if "std::array<" in code else code
                    for name in CONTROL_NAMES.findall(declarators.replace("*", " ")):
                        if not name[0].isdigit():
                            controls.setdefault(name, []).append(cls)
                depth += code.count("{") - code.count("}")
                if depth <= 0 and "}" in code:
                    cls = None
    return controls


def foreign_controls(root):
    """file:line faults: a control used or looked up through another object."""
    src = os.path.join(root, "src")
    controls = public_controls(src)
    faults = []
    use = None
    if controls:
        names = "|".join(sorted(controls, key=len, reverse=True))
        use = re.compile(r'(\w+(?:\(\))?|\])\s*(?:->|\.)\s*(' + names + r')\b(?!\s*\()')
    for path in sources(src):
        if os.path.relpath(path, src).startswith("testdriver/"):
            continue   # the test driver finds controls by objectName, as the tests do
        shown = os.path.relpath(path, root)
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                code = line.split("//")[0]
                for m in use.finditer(code) if use else ():
                    if m.group(1) != "this":
                        faults.append(f"{shown}:{number}: {m.group(0)} uses a control of {'/'.join(controls[m.group(2)])} "
                                      "from outside; tell the window through a method or a signal")
                for m in NAMED_LOOKUP.finditer(code):
                    if m.group(1) != "this":
                        faults.append(f"{shown}:{number}: {m.group(0)}...) looks up another object's control by name")
    return faults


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
    controls = foreign_controls(root)
    for fault in controls:
        print(fault)
    if faults:
        print(f"{len(faults)} forbidden include(s); the floors: docs/architecture.md")
    if controls:
        print(f"{len(controls)} use(s) of another window's controls")
    if faults or controls:
        return 1
    print("layers: every include goes to its own folder or a floor below; every window touches only its own controls")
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
