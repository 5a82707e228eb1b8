"""Phone labels shared by the corpus scripts: folding CMU/festival/flite
labels to the recognizer's 39-phone inventory, label files, and the
flap rule."""

INVENTORY = ("sil p k t b g d dx ch jh s z sh th dh f v m n ng l w y r hh "
             "uw uh ih iy eh ae ah aa er ey ay aw oy ow").split()

_FOLD = {
    "pau": "sil", "h#": "sil", "brth": "sil", "sil": "sil", "ssil": "sil", "#": "sil",
    "ax": "ah", "ao": "aa", "zh": "sh", "axr": "er", "hv": "hh", "el": "l",
    "em": "m", "en": "n", "nx": "n",
}

VOWELS = set("uw uh ih iy eh ae ah aa er ey ay aw oy ow ax ao axr".split())
# Reduced vowels after which a /t/ or /d/ between vowels is taken as a flap.
_FLAP_NEXT = set("ah ax ih er axr".split())


def fold(label):
    """The inventory label of a CMU, festival or flite phone, or None."""
    p = label.strip().lower().rstrip("0123456789")
    if p.endswith("_"):
        p = p[:-1]
    p = _FOLD.get(p, p)
    return p if p in INVENTORY else None


def apply_flaps(segments):
    """American English flapping by rule: /t/ or /d/ after a vowel or /r/
    and before a reduced vowel, lasting at most 50 ms, becomes dx. Works on
    raw labels (before folding) so ax and axr still mark reduced vowels."""
    out = list(segments)
    for i in range(1, len(out) - 1):
        s, e, p = out[i]
        prev, nxt = out[i - 1][2], out[i + 1][2]
        if p in ("t", "d") and (prev in VOWELS or prev == "r") and nxt in _FLAP_NEXT and e - s <= 0.050:
            out[i] = (s, e, "dx")
    return out


def fold_segments(segments):
    """Folds raw (start, end, label) segments, merging neighbouring silences;
    segments whose label does not fold are dropped (None returned if any)."""
    out = []
    for s, e, p in segments:
        f = fold(p)
        if f is None:
            return None
        if e <= s:
            continue
        if out and f == "sil" and out[-1][2] == "sil":
            out[-1] = (out[-1][0], e, "sil")
        else:
            out.append((s, e, f))
    return out


def write_labels(path, segments):
    with open(path, "w") as f:
        for s, e, p in segments:
            f.write("%.4f %.4f %s\n" % (s, e, p))


def read_labels(path):
    segs = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3:
                segs.append((float(parts[0]), float(parts[1]), parts[2]))
    return segs
