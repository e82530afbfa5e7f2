#!/usr/bin/env python3
"""Fails when the components' folders include each other in a cycle: a header's folder names the layer it
belongs to, so `vantro/<component>/` includes between library sources must only point downwards."""
import collections
import os
import re
import sys

INCLUDE = re.compile(r'#include\s+"vantro/([a-z0-9-]+)/')


def edges(crates):
    graph = collections.defaultdict(set)
    for component in sorted(os.listdir(crates)):
        for root, dirs, files in os.walk(os.path.join(crates, component)):
            dirs[:] = [d for d in dirs if d != "tests"]
            for name in files:
                if not name.endswith((".cpp", ".hpp", ".h")):
                    continue
                with open(os.path.join(root, name), errors="replace") as source:
                    for target in INCLUDE.findall(source.read()):
                        if target != component:
                            graph[component].add(target)
    return graph


def cycle(graph):
    state, stack = {}, []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(graph[node]):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if not state.get(nxt):
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(graph):
        if not state.get(node):
            found = visit(node)
            if found:
                return found
    return None


if __name__ == "__main__":
    loop = cycle(edges(sys.argv[1] if len(sys.argv) > 1 else "crates"))
    if loop:
        print("lint: components include each other in a cycle: " + " -> ".join(loop), file=sys.stderr)
        sys.exit(1)
    print("lint: component layers acyclic")
