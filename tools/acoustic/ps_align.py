"""Forced alignment of a known phone string with Debian's pocketsphinx and
its en-us model (packages pocketsphinx, pocketsphinx-en-us): each phone
becomes a one-phone word of a JSGF grammar that allows only that string
(the decoder's silence may fall between any two); the audio is upsampled
to 16 kHz.
Shared by align_asterisk.py and align_corpus.py."""
import os, re, subprocess, tempfile

import phones

MODEL = "/usr/share/pocketsphinx/model/en-us"
CMU = ("AA AE AH AO AW AY B CH D DH EH ER EY F G HH IH IY JH K L M N NG OW OY P R S SH T TH "
       "UH UW V W Y Z ZH").split()


def force_align(wav_path, phone_string, shift):
    """Folded (start, end, phone) segments covering the file, flaps by rule,
    or None when the alignment fails. phone_string: CMU or folded phone
    names, "|" after a word where a pause may fall. shift: seconds added to
    pocketsphinx's times (its boundaries come out early)."""
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "a.wav")
        subprocess.run(["sox", "-D", wav_path, "-r", "16000", "-b", "16", "-c", "1", wav], check=True)
        dic = os.path.join(tmp, "ph.dict")
        with open(dic, "w") as f:
            for p in CMU:
                f.write("%s_ %s\n" % (p.lower(), p))
        words, expected = [], []
        for p in phone_string:
            if p == "|":
                continue  # the decoder's own silence may follow any word
            p = p.lower()
            cmu = {"dx": "t"}.get(p, p)  # the en-us model has no flap; flaps come back by rule
            words.append(cmu + "_")
            expected.append(cmu)
        gram = os.path.join(tmp, "g.jsgf")
        with open(gram, "w") as f:
            f.write("#JSGF V1.0; grammar g; public <s> = %s ;\n" % " ".join(words))
        r = subprocess.run(["pocketsphinx_continuous", "-infile", wav, "-hmm", os.path.join(MODEL, "en-us"),
                            "-dict", dic, "-jsgf", gram, "-time", "yes", "-beam", "1e-60", "-pbeam", "1e-60",
                            "-wbeam", "1e-50", "-remove_silence", "no", "-logfn", "/dev/null"],
                           capture_output=True, text=True)
        dur = float(subprocess.run(["soxi", "-D", wav], capture_output=True, text=True).stdout)
    segs = []
    for line in r.stdout.splitlines():
        parts = line.split()
        if len(parts) >= 3 and re.match(r"^-?[0-9.]+$", parts[1]) and re.match(r"^-?[0-9.]+$", parts[2]):
            label = parts[0]
            p = label[:-1] if label.endswith("_") else "sil"
            segs.append((float(parts[1]) + shift, float(parts[2]) + 0.010 + shift, p))
    got = [p for _, _, p in segs if p != "sil"]
    if got != expected:
        return None
    # Fill the gaps with silence and close at the file's end.
    filled, t = [], 0.0
    for s, e, p in segs:
        s = max(s, t)
        if s > t + 1e-6:
            filled.append((t, s, "sil"))
        if e > s:
            filled.append((s, e, p))
            t = e
    if t < dur:
        filled.append((t, dur, "sil"))
    return phones.fold_segments(phones.apply_flaps(filled))


def align_file(wav_path, phone_string, shift, out_path):
    """force_align into a label file; False when the alignment fails."""
    segs = force_align(wav_path, phone_string, shift)
    if segs is None:
        return False
    phones.write_labels(out_path, segs)
    return True
