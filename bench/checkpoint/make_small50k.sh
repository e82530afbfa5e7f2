#!/usr/bin/env bash
# Makes the synthetic bench tree: 50,000 distinct files of 10,000 bytes in 500 folders, committed
# once so that `git status` has an index to compare against.
#   make_small50k.sh [dir (/work/bench-trees/small50k)] [files (50000)] [bytes (10000)]
set -euo pipefail
dir=${1:-/work/bench-trees/small50k}
files=${2:-50000}
bytes=${3:-10000}
rm -rf "$dir"
mkdir -p "$dir"
python3 - "$dir" "$files" "$bytes" <<'PY'
import os, sys
root, files, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
body = b"".join(b"line %d of some source text\n" % i for i in range(size // 20 + 1))[:size]
for i in range(files):
    d = os.path.join(root, "d%d" % (i // 1000), "e%d" % ((i // 100) % 10))
    if i % 100 == 0:
        os.makedirs(d, exist_ok=True)
    head = b"%d\n" % i
    with open(os.path.join(d, "f%d.txt" % i), "wb") as f:
        f.write(head + body[len(head):])
PY
printf '*.o\n.ready\n' > "$dir/.gitignore"
git -C "$dir" init -q
git -C "$dir" -c user.name=bench -c user.email=bench@localhost add -A
git -C "$dir" -c user.name=bench -c user.email=bench@localhost commit -q -m base
# Files younger than two seconds are not trusted from a cache; a real tree's files are older.
sleep 3
touch "$dir/.ready"
