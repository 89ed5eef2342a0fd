#!/usr/bin/env python3
"""Measures the direction of the source tree's dependencies.

Reads every quoted #include under the given folders, merges each .h with its .cpp (and the
.cpp files that implement the same header, such as home_voting.cpp) into one unit, and prints:
the largest circle of units (a strongly connected component) and its files, the includes of
app/ from store/, link/ and net/, and the uses of the store's connection outside store/.

    tools/includegraph/includegraph.py [--root DIR] [--check]

With --check it exits 1 when a layer is crossed: store/, link/ or net/ including app/, a file
outside store/ and server/ reaching QtSql (directly or through a header), or a circle of
includes spanning two of app/, dialogs/, link/, net/ and store/.
"""
import argparse
import os
import re
import signal
import sys

FOLDERS = ["app", "dialogs", "link", "net", "store", "server", "format"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def unit_of(path):
    base = os.path.splitext(path)[0]
    d, name = os.path.split(base)
    # home_voting.cpp implements home.h; database_intake.cpp implements database.h.
    for stem in ("home", "database"):
        if name.startswith(stem + "_"):
            name = stem
    return os.path.join(d, name)


def file_includes(root, files):
    """Each file's quoted includes that name a file of the tree."""
    known = set(files)
    out = {}
    for f in files:
        text = open(os.path.join(root, f), encoding="utf-8", errors="replace").read()
        targets = []
        for inc in INCLUDE.findall(text):
            cand = [inc, os.path.normpath(os.path.join(os.path.dirname(f), inc))]
            target = next((c for c in cand if c in known), None)
            if target:
                targets.append(target)
        out[f] = targets
    return out


def read_graph(root):
    files = []
    for folder in FOLDERS:
        top = os.path.join(root, folder)
        for dirpath, _, names in os.walk(top):
            for n in names:
                if n.endswith((".h", ".cpp")):
                    files.append(os.path.relpath(os.path.join(dirpath, n), root))
    known = set(files)
    edges = {}
    units = {}
    for f in files:
        u = unit_of(f)
        units.setdefault(u, set()).add(f)
        edges.setdefault(u, set())
        text = open(os.path.join(root, f), encoding="utf-8", errors="replace").read()
        for inc in INCLUDE.findall(text):
            cand = [inc, os.path.normpath(os.path.join(os.path.dirname(f), inc))]
            target = next((c for c in cand if c in known), None)
            if target and unit_of(target) != u:
                edges[u].add(unit_of(target))
    return files, units, edges


def sccs(edges):
    index, low, stack, on, out = {}, {}, [], set(), []
    counter = [0]
    sys.setrecursionlimit(10000)

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in edges.get(v, ()):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            out.append(comp)

    for v in list(edges):
        if v not in index:
            visit(v)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    root = os.path.abspath(args.root)
    files, units, edges = read_graph(root)
    comps = sorted(sccs(edges), key=len, reverse=True)
    big = comps[0]
    big_files = sorted(f for u in big for f in units[u])
    folders = sorted({f.split("/")[0] for f in big_files})
    print(f"units: {len(units)}  files: {len(files)}")
    print(f"largest circle: {len(big)} units, {len(big_files) if len(big) > 1 else 0} files,"
          f" folders: {', '.join(folders) if len(big) > 1 else '-'}")
    if len(big) > 1:
        for f in big_files:
            print("   ", f)
    circles = [c for c in comps if len(c) > 1]
    print(f"circles: {len(circles)}")
    for c in circles[1:]:
        print("   ", " ".join(sorted(c)))
    lower = [f for f in files if f.split("/")[0] in ("store", "link", "net")]
    app_includes = []
    for f in lower:
        text = open(os.path.join(root, f), encoding="utf-8", errors="replace").read()
        for inc in INCLUDE.findall(text):
            if inc.startswith("app/") or inc.startswith("../app/"):
                app_includes.append(f"{f}: {inc}")
    print(f"includes of app/ from store/, link/, net/: {len(app_includes)}")
    for line in app_includes:
        print("   ", line)
    conn = []
    word = re.compile(r"\b(storeConnection|QSqlDatabase|QSqlQuery)\b")
    for f in files:
        if f.startswith("store/") or f.startswith("server/"):
            continue
        text = open(os.path.join(root, f), encoding="utf-8", errors="replace").read()
        n = len(word.findall(text))
        if n:
            conn.append(f"{f}: {n}")
    print(f"files outside store/ using the store's connection or QtSql: {len(conn)}")
    for line in conn:
        print("   ", line)
    # QtSql reached through the tree's headers.
    includes = file_includes(root, files)
    sql = re.compile(r"^\s*#\s*include\s+<QSql", re.M)
    direct = {f for f in files if sql.search(open(os.path.join(root, f), encoding="utf-8", errors="replace").read())}
    reaching = []
    for f in files:
        if f.startswith("store/") or f.startswith("server/"):
            continue
        seen, todo = set(), [f]
        while todo:
            g = todo.pop()
            if g in seen:
                continue
            seen.add(g)
            todo.extend(includes[g])
        hit = sorted(seen & direct)
        if hit:
            reaching.append(f"{f}: {', '.join(hit)}")
    print(f"files outside store/ reaching QtSql: {len(reaching)}")
    for line in reaching:
        print("   ", line)
    if args.check:
        layered = {"app", "dialogs", "link", "net", "store"}
        spanning = [c for c in circles if len({u.split("/")[0] for u in c} & layered) > 1]
        if app_includes or conn or reaching or spanning:
            print("layers crossed (README \"Layers\")", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # a reader such as head may stop early
    sys.exit(main())
