#!/usr/bin/env python3
"""clang-tidy over the sources of the components, the programs and the benchmarks, remembering the clean ones.

Usage: lint-tidy.py COMPILE_DB_DIR JOBS LOG

A translation unit's findings depend only on its preprocessed text, its flags and the tidy configuration,
so a unit found clean is remembered under the hash of those three (in VANTRO_TIDY_CACHE, by default
~/.cache/vantro-tidy) and skipped while they stay the same; preprocessing costs a tenth of the check.
Paths are hashed relative to the checkout, so another clone of the same tree hits the same entries.
Exits 1 when any unit has findings, after printing them.
"""

import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
# The components' sources, the programs' (their libraries and main.cpp) and the benchmarks'.
SOURCES = re.compile(re.escape(str(ROOT)) + r"/(crates/[^/]+/src/|apps/[^/]+/(main\.cpp|src/|tools/|remote/src/)|bench/)")
TIDY = "clang-tidy-16"
CLANG = "clang++-16"


def config_digest():
    h = hashlib.sha256()
    h.update(subprocess.run([TIDY, "--version"], capture_output=True, check=True).stdout)
    configs = subprocess.run(["git", "ls-files", "*.clang-tidy", ".clang-tidy"], cwd=ROOT, capture_output=True,
                             text=True, check=True).stdout.split()
    for name in sorted(set(configs)):
        h.update(name.encode() + b"\0" + (ROOT / name).read_bytes() + b"\0")
    return h.hexdigest()


def preprocess_args(entry):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out = [CLANG]
    skip = False
    for a in args[1:]:
        if skip:
            skip = False
        elif a == "-o":
            skip = True
        elif a == "-c":
            out.append("-E")
        else:
            out.append(a)
    return out


def unit_key(entry, config):
    # The flags and the preprocessed text, with the checkout's own path taken out of both.
    args = preprocess_args(entry)
    pre = subprocess.run(args, cwd=entry["directory"], capture_output=True)
    if pre.returncode != 0:
        return None  # let clang-tidy report why
    root = str(ROOT).encode()
    h = hashlib.sha256(config.encode())
    h.update(" ".join(args).encode().replace(root, b"@"))
    h.update(pre.stdout.replace(root, b"@"))
    return h.hexdigest()


def check(entry, build, config, cache):
    key = unit_key(entry, config)
    if key and (cache / key).exists():
        return entry["file"], "unchanged", ""
    run = subprocess.run([TIDY, "-quiet", "-p", str(build), entry["file"]], capture_output=True, text=True)
    output = run.stdout + run.stderr
    if run.returncode != 0:
        return entry["file"], "failed", output
    # A unit that printed any finding is checked again next time, so that the finding stays in sight.
    if key and not re.search(r"(warning|error):", run.stdout):
        cache.mkdir(parents=True, exist_ok=True)
        (cache / key).touch()
    return entry["file"], "clean", output


def main():
    build, jobs, log = Path(sys.argv[1]), int(sys.argv[2]), Path(sys.argv[3])
    cache = Path(os.environ.get("VANTRO_TIDY_CACHE", Path.home() / ".cache" / "vantro-tidy"))
    entries = [e for e in json.loads((build / "compile_commands.json").read_text()) if SOURCES.match(e["file"])]
    config = config_digest()
    failed, unchanged = [], 0
    with log.open("w") as out, concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for name, status, output in pool.map(lambda e: check(e, build, config, cache), entries):
            unchanged += status == "unchanged"
            out.write(f"== {name}: {status}\n{output}")
            if status == "failed":
                failed.append(output)
    print(f"lint: clang-tidy checked {len(entries) - unchanged} of {len(entries)} units (the rest unchanged and clean)")
    if failed:
        lines = sorted({l for o in failed for l in o.splitlines() if re.search(r"(warning|error):", l)})
        print("\n".join(lines) or "\n".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
