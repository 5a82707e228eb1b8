#!/usr/bin/env python3
"""Phone times for the asterisk English prompts (one speaker, 8 kHz) by
forced alignment with Debian's pocketsphinx and its en-us model: each phone
of the transcript (CMU dictionary of pocketsphinx-en-us, first pronunciation)
becomes a one-phone word of a JSGF grammar that allows only that string.

    align_asterisk.py OUTDIR [--jobs N]

Writes OUTDIR/NAME.lab ("start_s end_s phone", folded to the 39 phones,
flaps by rule) for every prompt whose words are all in the dictionary and
whose alignment succeeds; OUTDIR/failed.txt lists the others. Existing
labels are kept, so an interrupted run resumes. Audio: asterisk-core-sounds-en-wav
(CC-BY-SA-3.0), transcripts: asterisk-core-sounds-en."""
import argparse, gzip, os, re, subprocess, sys, tempfile
from concurrent.futures import ProcessPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import phones
import ps_align

SOUNDS = "/usr/share/asterisk/sounds/en_US_f_Allison"
TRANSCRIPTS = "/usr/share/doc/asterisk-core-sounds-en/core-sounds-en.txt.gz"
MODEL = ps_align.MODEL
# pocketsphinx reports frames of 10 ms; its boundaries come out about one
# frame early against exact synthetic labels.
SHIFT = 0.010


def load_dictionary():
    d = {}
    with open(os.path.join(MODEL, "cmudict-en-us.dict")) as f:
        for line in f:
            parts = line.split()
            if parts and "(" not in parts[0] and parts[0] not in d:
                d[parts[0]] = parts[1:]
    return d


def load_transcripts():
    t = {}
    with gzip.open(TRANSCRIPTS, "rt", encoding="utf-8", errors="replace") as f:
        for line in f:
            if ":" in line and not line.startswith(";"):
                name, text = line.split(":", 1)
                t[name.strip()] = text.strip()
    return t


def words_of(text):
    if "[" in text or re.search(r"\d", text):
        return None
    text = text.lower().replace("-", " ")
    return [w for w in re.sub(r"[^a-z' ]", " ", text).split() if w.strip("'")]


def align(job):
    name, phone_string, outdir = job
    out = os.path.join(outdir, name.replace("/", "__") + ".lab")
    if os.path.exists(out):
        return name, True
    return name, ps_align.align_file(os.path.join(SOUNDS, name + ".wav"), phone_string, SHIFT, out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--jobs", type=int, default=2)
    a = ap.parse_args()
    os.makedirs(a.outdir, exist_ok=True)
    d, t = load_dictionary(), load_transcripts()
    jobs, failed = [], []
    for name in sorted(t):
        if not os.path.exists(os.path.join(SOUNDS, name + ".wav")):
            continue
        words = words_of(t[name])
        if not words or any(w not in d for w in words):
            failed.append(name + " no-text-or-oov")
            continue
        jobs.append((name, [p for w in words for p in d[w]], a.outdir))
    with ProcessPoolExecutor(max_workers=min(a.jobs, 3)) as pool:
        for name, ok in pool.map(align, jobs):
            if not ok:
                failed.append(name + " alignment")
    with open(os.path.join(a.outdir, "failed.txt"), "w") as f:
        f.write("\n".join(sorted(failed)) + "\n")
    print("aligned %d of %d prompts" % (len(jobs) - sum(1 for x in failed if x.endswith("alignment")), len(t)))


if __name__ == "__main__":
    main()
