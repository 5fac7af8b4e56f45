#!/usr/bin/python3
"""Checks that a deliverable's source files include only what lies below them.

    include_layers.py [-r TREE] LAYERS

LAYERS names the layers, bottom first, one a line ('#' starts a comment). A line holds one or
more units separated by '|'; units on one line sit side by side. A unit is a folder of the tree
("perisvc/core"; its subfolders are units of their own), or a group of a folder's files named
without extension, with a label in parentheses if wanted ("camera/core (engine): camera"); a
plain folder unit takes the folder's files that no group names. A line "[name]" starts a stack
of its own: deliverables in different stacks meet only at run time and include nothing of each
other.

A file may include files of its own unit and of the layers below. Every other include between
listed files is upward or sideways and fails the check, and so does a member defined in a unit
other than the one whose header defines its class. Includes of files outside the units are
not checked. A header and the source of the same name count as one component; components that
include each other, directly or through others, form an include circle. Circles are counted and
listed; one that spans units always shows as an upward or sideways include, and with
--no-circles a circle inside one unit fails the check too.

Prints who includes whom (unit to unit, with the number of #include lines), then every fault and
the number of include circles.
"""
import argparse
import os
import re
import sys
from collections import Counter, defaultdict

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
# A class or struct defined (not only named) on this line of a header.
CLASS = re.compile(r'^\s*(?:template\s*<[^>]*>\s*)?(?:class|struct)\s+(\w+)\b(?!\s*;)')
# A member defined at the top of a source file: "int Foo::Bar(", "Foo::~Foo(".
MEMBER = re.compile(r'^(?:[\w:<>,*&]+[\s*&]+)*(\w+)::(~?\w+|operator\W+)\s*\(')


def parse_layers(path):
    """[((stack, rank), folder, stems or None, unit name)] in file order."""
    units = []
    stack, rank = "", 0
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            if line.startswith("[") and line.endswith("]"):
                stack, rank = line[1:-1].strip(), 0
                continue
            for text in line.split("|"):
                folder, sep, names = text.partition(":")
                folder, _, label = folder.partition("(")
                folder = os.path.normpath(folder.strip())
                label = label.rstrip().rstrip(")").strip()
                stems = names.split() if sep else None
                if sep and not stems:
                    sys.exit(f"{path}:{number}: a file group names no file")
                if label:
                    name = f"{folder} ({label})"
                else:
                    name = f"{folder}:{'+'.join(stems)}" if stems else folder
                units.append(((stack, rank), folder, stems, name))
            rank += 1
    return units


def assign_files(tree, units, faults):
    """{file path relative to tree: (rank, unit name)}; a group naming no file is a fault."""
    placed = {}
    claimed = defaultdict(set)
    for _, folder, stems, _ in units:
        if stems:
            claimed[folder].update(stems)
    for rank, folder, stems, name in units:
        where = os.path.join(tree, folder)
        if not os.path.isdir(where):
            sys.exit(f"no folder {folder} in {tree}")
        files = sorted(n for n in os.listdir(where)
                       if n.endswith(SOURCE_SUFFIXES) and os.path.isfile(os.path.join(where, n)))
        for stem in stems or []:
            if not any(os.path.splitext(n)[0] == stem for n in files):
                faults.append(f"no file {folder}/{stem}.* for {name}")
        for n in files:
            stem = os.path.splitext(n)[0]
            if stems is not None and stem not in stems:
                continue
            if stems is None and stem in claimed[folder]:
                continue
            placed[os.path.normpath(os.path.join(folder, n))] = (rank, name)
    return placed


def includes(tree, path):
    """The files of the tree that path includes, as paths relative to the tree."""
    found = []
    with open(os.path.join(tree, path), encoding="utf-8", errors="replace") as f:
        for line in f:
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            for candidate in (target, os.path.join(os.path.dirname(path), target)):
                candidate = os.path.normpath(candidate)
                if os.path.isfile(os.path.join(tree, candidate)):
                    found.append(candidate)
                    break
    return found


def class_units(tree, placed):
    """{class name: set of units whose headers define it}."""
    found = defaultdict(set)
    for path, (_, unit) in placed.items():
        if not path.endswith((".h", ".hpp")):
            continue
        with open(os.path.join(tree, path), encoding="utf-8", errors="replace") as f:
            for line in f:
                m = CLASS.match(line)
                if m and not line.rstrip().endswith(";"):
                    found[m.group(1)].add(unit)
    return found


def foreign_members(tree, placed):
    """Members defined in a unit other than the one whose header defines their class."""
    classes = class_units(tree, placed)
    faults = []
    for path, (_, unit) in sorted(placed.items()):
        if path.endswith((".h", ".hpp")):
            continue
        seen = set()
        with open(os.path.join(tree, path), encoding="utf-8", errors="replace") as f:
            for line in f:
                m = MEMBER.match(line)
                if not m:
                    continue
                owner = m.group(1)
                units = classes.get(owner)
                if units and unit not in units and owner not in seen:
                    seen.add(owner)
                    faults.append(f"member defined outside its layer: {path} defines {owner}:: of "
                                  f"{' '.join(sorted(units))}")
    return faults


def circles(edges):
    """Strongly connected components of more than one node (Tarjan, iterative)."""
    index, low, on_stack, stack, result = {}, {}, set(), [], []
    counter = 0
    for root in sorted(edges):
        if root in index:
            continue
        work = [(root, iter(sorted(edges[root])))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges[child]))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                members = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    members.append(member)
                    if member == node:
                        break
                if len(members) > 1:
                    result.append(sorted(members))
    return sorted(result)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-r", "--tree", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."),
                        help="the source tree the layers' folders lie in (default: this script's tree)")
    parser.add_argument("--no-circles", action="store_true", help="fail on include circles inside a unit too")
    parser.add_argument("layers")
    args = parser.parse_args()

    units = parse_layers(args.layers)
    faults = []
    placed = assign_files(args.tree, units, faults)

    unit_edges = Counter()
    components = defaultdict(set)
    for path, (rank, unit) in sorted(placed.items()):
        component = os.path.splitext(path)[0]
        components.setdefault(component, set())
        for target in includes(args.tree, path):
            if target not in placed:
                continue
            to_rank, to_unit = placed[target]
            to_component = os.path.splitext(target)[0]
            if to_component != component:
                components[component].add(to_component)
            if to_unit == unit:
                continue
            unit_edges[(unit, to_unit)] += 1
            if to_rank[0] != rank[0]:
                faults.append(f"include across stacks: {path} -> {target}")
            elif to_rank > rank:
                faults.append(f"upward include: {path} -> {target}")
            elif to_rank == rank:
                faults.append(f"sideways include: {path} -> {target}")

    faults += foreign_members(args.tree, placed)

    width = max((len(u) for pair in unit_edges for u in pair), default=0)
    for (unit, to_unit), count in sorted(unit_edges.items()):
        print(f"{unit:<{width}} -> {to_unit:<{width}} {count:4d}")

    found = circles(components)
    for members in found:
        text = f"include circle of {len(members)}: {' '.join(members)}"
        if args.no_circles:
            faults.append(text)
        else:
            print(text)
    for fault in faults:
        print(fault)
    print(f"include circles: {len(found)}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
