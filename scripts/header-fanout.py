#!/usr/bin/env python3
"""How far a change of a header reaches: the compile steps (unity batches counted once), the source files whose
project includes reach it, and the sources those steps compile again. Reads a configured tree only (compile_commands.json and CMake's unity files), no build.

usage: python3 scripts/header-fanout.py BUILD_DIR [HEADER...]
HEADER is a path below the repository (default: the codec's main headers)."""
import json
import os
import re
import shlex
import sys

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), '..'))
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)
DEFAULT = ['crates/codec/include/vantro/codec/' + h
           for h in ('codec.hpp', 'record_codec.hpp', 'codecs.hpp', 'document.hpp', 'describe.hpp')]
_includes = {}


def includes(path):
    if path not in _includes:
        try:
            with open(path, errors='replace') as f:
                _includes[path] = INCLUDE.findall(f.read())
        except OSError:
            _includes[path] = []
    return _includes[path]


def closure(source, folders, memo):
    """The repository's headers a source reaches (system headers are left out)."""
    key = (source, folders)
    if key in memo:
        return memo[key]
    seen, stack = set(), [source]
    while stack:
        path = stack.pop()
        for kind, name in includes(path):
            here = [os.path.join(os.path.dirname(path), name)] if kind == '"' else []
            for candidate in here + [os.path.join(d, name) for d in folders]:
                if os.path.isfile(candidate):
                    candidate = os.path.realpath(candidate)
                    if candidate.startswith(ROOT) and candidate not in seen:
                        seen.add(candidate)
                        stack.append(candidate)
                    break
    memo[key] = seen
    return seen


def steps(build):
    """(members, folders) of every compile step; a unity batch's members are the sources it includes."""
    with open(os.path.join(build, 'compile_commands.json')) as f:
        entries = json.load(f)
    for entry in entries:
        args = shlex.split(entry['command'])
        folders = tuple(a[2:] for a in args if a.startswith('-I'))
        source = entry['file']
        if '/Unity/' in source:
            members = [os.path.realpath(name) for _, name in includes(source)]
        else:
            members = [os.path.realpath(source)]
        yield members, folders


def main():
    build = sys.argv[1]
    headers = [os.path.join(ROOT, h) for h in (sys.argv[2:] or DEFAULT)]
    memo = {}
    all_steps = list(steps(build))
    reach = [members for members, _ in all_steps]
    sources = {m for members in reach for m in members}
    closures = [[closure(m, folders, memo) | {m} for m in members] for members, folders in all_steps]
    for header in headers:
        hit_steps = sum(1 for step in closures if any(header in c for c in step))
        hit_sources = {m for members, step in zip(reach, closures) for m, c in zip(members, step) if header in c}
        # every member of a batch that reaches the header compiles again, whether it includes it or not
        recompiled = sum(len(members) for members, step in zip(reach, closures) if any(header in c for c in step))
        print(f'{os.path.relpath(header, ROOT):50s} steps {hit_steps:4d}/{len(all_steps)} '
              f'({100 * hit_steps / len(all_steps):4.1f}%)  sources {len(hit_sources):4d}/{len(sources)}  '
              f'recompiled {recompiled:4d} ({100 * recompiled / len(sources):4.1f}%)')


if __name__ == '__main__':
    main()
