#!/usr/bin/env python3
"""Synthetic speech with exact phone times from Debian's English voices,
brought to 8 kHz 16-bit mono with sox, labels folded to the 39 phones
(flaps by rule, see phones.py).

    make_tts_corpus.py TEXTDIR OUTDIR VOICE SET FIRST COUNT

VOICE: flite voices kal16 awb rms slt (phone end times from -psdur);
festival voices slt_hts, kal, ked (festival's Segment relation,
utt.save.segs). SET train or eval picks TEXTDIR/SET.txt; sentences FIRST
to FIRST+COUNT-1 are spoken, one file each: OUTDIR/VOICE/SET/NNNNN.{wav,lab}.
Files already there are kept, so an interrupted run resumes."""
import os, subprocess, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import phones

FLITE = {"kal16", "awb", "rms", "slt"}
FESTIVAL = {"slt_hts": "voice_cmu_us_slt_arctic_hts", "kal": "voice_kal_diphone", "ked": "voice_ked_diphone"}
BATCH = 25


def to_8k(src, dst):
    # -D: no dither, so that the corpus is the same on every run.
    subprocess.run(["sox", "-D", src, "-r", "8000", "-b", "16", "-c", "1", dst], check=True)


def write_item(raw_segments, wav_src, base):
    folded = phones.fold_segments(phones.apply_flaps(raw_segments))
    if not folded:
        return False
    to_8k(wav_src, base + ".wav")
    phones.write_labels(base + ".lab", folded)
    return True


def flite_item(voice, text, base, tmp):
    wav = os.path.join(tmp, "f.wav")
    out = subprocess.run(["flite", "-voice", voice, "-psdur", "-t", text, "-o", wav], capture_output=True,
                         text=True, check=True).stdout
    segs, t = [], 0.0
    for tok in out.split():
        if ":" in tok:
            p, e = tok.rsplit(":", 1)
            segs.append((t, float(e), p))
            t = float(e)
    write_item(segs, wav, base)


def festival_batch(voice, items, tmp):
    scm = os.path.join(tmp, "b.scm")
    with open(scm, "w") as f:
        f.write("(%s)\n" % FESTIVAL[voice])
        for i, (text, base) in enumerate(items):
            f.write('(set! u (SynthText "%s"))\n' % text.replace('"', ""))
            f.write('(utt.save.wave u "%s/%d.wav" (quote riff))\n' % (tmp, i))
            f.write('(utt.save.segs u "%s/%d.segs")\n' % (tmp, i))
    subprocess.run(["festival", "-b", scm], check=True, capture_output=True)
    for i, (text, base) in enumerate(items):
        segs, t = [], 0.0
        with open("%s/%d.segs" % (tmp, i)) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3 and parts[0] != "#":
                    segs.append((t, float(parts[0]), parts[2]))
                    t = float(parts[0])
        write_item(segs, "%s/%d.wav" % (tmp, i), base)


def main():
    textdir, outdir, voice, which, first, count = sys.argv[1:7]
    first, count = int(first), int(count)
    with open(os.path.join(textdir, which + ".txt")) as f:
        texts = [l.strip() for l in f if l.strip()]
    d = os.path.join(outdir, voice, which)
    os.makedirs(d, exist_ok=True)
    todo = []
    for i in range(first, min(first + count, len(texts))):
        base = os.path.join(d, "%05d" % i)
        if not os.path.exists(base + ".lab"):
            todo.append((texts[i], base))
    with tempfile.TemporaryDirectory() as tmp:
        if voice in FLITE:
            for text, base in todo:
                flite_item(voice, text, base, tmp)
        elif voice in FESTIVAL:
            for k in range(0, len(todo), BATCH):
                festival_batch(voice, todo[k:k + BATCH], tmp)
        else:
            sys.exit("unknown voice " + voice)
    print("%s %s: %d new files" % (voice, which, len(todo)))


if __name__ == "__main__":
    main()
