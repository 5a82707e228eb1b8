#!/usr/bin/env python3
"""Phone labels for recordings that come with phone strings only (the .phn
files of real_corpus.py) by forced alignment with pocketsphinx (ps_align.py):
the truth of the evaluation sets.

    align_corpus.py DIR [--jobs N]

Aligns NAME.16k.wav (a wide-band original) where there is one, else NAME.wav.
Writes DIR/NAME.lab beside every DIR/NAME.wav + NAME.phn whose alignment
succeeds and lists the others in DIR/failed.txt. Existing labels are kept."""
import argparse, glob, os, sys
from concurrent.futures import ProcessPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ps_align

# pocketsphinx reports frames of 10 ms; its boundaries come out about one
# frame early against exact synthetic labels.
SHIFT = 0.010


def align(base):
    if os.path.exists(base + ".lab"):
        return base, True
    with open(base + ".phn") as f:
        string = f.read().split()
    wide = base + ".16k.wav"
    return base, ps_align.align_file(wide if os.path.exists(wide) else base + ".wav", string, SHIFT, base + ".lab")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--jobs", type=int, default=2)
    a = ap.parse_args()
    bases = sorted(p[:-4] for p in glob.glob(os.path.join(a.dir, "*.phn")))
    with ProcessPoolExecutor(max_workers=min(a.jobs, 3)) as pool:
        failed = [os.path.basename(b) for b, ok in pool.map(align, bases) if not ok]
    with open(os.path.join(a.dir, "failed.txt"), "w") as f:
        f.write("".join(n + "\n" for n in failed))
    print("%s: aligned %d of %d" % (a.dir, len(bases) - len(failed), len(bases)))


if __name__ == "__main__":
    main()
