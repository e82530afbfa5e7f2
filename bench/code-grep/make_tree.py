#!/usr/bin/env python3
"""Generates the search benchmark's tree: 100,000 files of source-like text (about 1 GB) in a Git repository
whose folders carry many .gitignore rules. Deterministic; run it once, outside the repository:
    bench/code-grep/make_tree.py /tmp/vantro-grep-tree [top-level folders, default 100]
With 50 top-level folders it holds 50,000 files, the size code_grep_bench is quoted on.
"""
import os
import random
import sys

TOP, MID, FILES = 100, 10, 100  # 100,000 files
TARGET_BYTES = 10_000           # per file, on average

WORDS = ("let const return value index buffer count result error handle request response config parse "
         "render update state cache stream token reader writer option module import export class method "
         "async await match else while struct field array object string number").split()


def line(rng):
    words = rng.choices(WORDS, k=rng.randint(5, 12))
    return "    " + " ".join(words) + ("(" + rng.choice(WORDS) + ");" if rng.random() < 0.5 else ";")


def body(rng, n):
    out, size = [], 0
    while size < TARGET_BYTES:
        text = line(rng)
        # Planted for the searches: a literal in one file of a thousand, a regex target in one of five hundred.
        if n % 1000 == 7 and rng.random() < 0.02:
            text += " // ZQX_NEEDLE_LITERAL"
        if n % 500 == 3 and rng.random() < 0.02:
            text += " handle_%s_v%02d(x)" % (rng.choice(WORDS), rng.randint(0, 99))
        out.append(text)
        size += len(text) + 1
    return "\n".join(out) + "\n"


def gitignore(rng):
    rules = ["*.log", "*.tmp", "build/", "/dist", "!keep.log", "**/cache/**", "*.o", "*.pyc", "node_modules/"]
    rules += ["gen_%d_*.txt" % rng.randint(0, 99) for _ in range(20)]
    rules += ["docs/**/draft_%d.md" % i for i in range(10)]
    return "\n".join(rules) + "\n"


def main():
    global TOP
    root = sys.argv[1] if len(sys.argv) > 1 else "/tmp/vantro-grep-tree"
    if len(sys.argv) > 2:
        TOP = int(sys.argv[2])
    if os.path.exists(os.path.join(root, ".complete")):
        print("tree already there:", root)
        return
    rng = random.Random(42)
    os.makedirs(os.path.join(root, ".git"), exist_ok=True)
    with open(os.path.join(root, ".git", "HEAD"), "w") as f:
        f.write("ref: refs/heads/main\n")
    with open(os.path.join(root, ".gitignore"), "w") as f:
        f.write(gitignore(rng))
    n = 0
    for top in range(TOP):
        for mid in range(MID):
            folder = os.path.join(root, "pkg%03d" % top, "mod%02d" % mid)
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, ".gitignore"), "w") as f:
                f.write(gitignore(rng))
            for i in range(FILES):
                # One file in ten is ignored by the rules above.
                name = ("trace%02d.log" % i) if i % 10 == 9 else ("file%02d.rs" % i)
                with open(os.path.join(folder, name), "w") as f:
                    f.write(body(rng, n))
                n += 1
    open(os.path.join(root, ".complete"), "w").close()
    print("wrote", n, "files under", root)


if __name__ == "__main__":
    main()
