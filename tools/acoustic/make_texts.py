#!/usr/bin/env python3
"""Sentences for the synthetic corpus, from the King James Version of the
Bible (public domain; Debian bible-kjv-text, read with its bible program).
Verses are cut into sentences at . ; : ? !, kept when they hold 5 to 18
words and no digits, and split deterministically (by a hash of the
sentence) into a training set and a held-out evaluation set.

    make_texts.py OUTDIR      -> OUTDIR/train.txt, OUTDIR/eval.txt"""
import hashlib, os, re, subprocess, sys


def sentences():
    out = subprocess.run(["bible", "-f", "-l", "100000", "Gen1:1-Rev22:21"], capture_output=True,
                         text=True, check=True).stdout
    seen = set()
    for line in out.splitlines():
        m = re.match(r"^\S+\d+:\d+\s+(.*)$", line)
        if not m:
            continue
        for s in re.split(r"[.;:?!]", m.group(1)):
            s = re.sub(r"[^A-Za-z' ,]", " ", s)
            s = re.sub(r"\s+", " ", s).strip(" ,")
            # LORD and the like would be spelt out letter by letter.
            s = re.sub(r"\b([A-Z])([A-Z]+)\b", lambda m: m.group(1) + m.group(2).lower(), s)
            words = s.split()
            if 5 <= len(words) <= 18 and s.lower() not in seen:
                seen.add(s.lower())
                yield s + "."


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    train, held = [], []
    for s in sentences():
        h = int(hashlib.sha1(s.encode()).hexdigest()[:8], 16)
        (held if h % 20 == 0 else train).append((h, s))
    # A fixed shuffle, so that each voice's slice spans the whole book.
    train.sort()
    held.sort()
    with open(os.path.join(outdir, "train.txt"), "w") as f:
        f.write("".join(s + "\n" for _, s in train))
    with open(os.path.join(outdir, "eval.txt"), "w") as f:
        f.write("".join(s + "\n" for _, s in held))
    print("train %d, held out %d sentences" % (len(train), len(held)))


if __name__ == "__main__":
    main()
