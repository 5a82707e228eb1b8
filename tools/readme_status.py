#!/usr/bin/env python3
"""The README's Status figures, generated from the evaluation tools' figure
files, so that a retrained table only needs its figure file updated and the
README regenerated.

    readme_status.py [--check] [FILE...]   rewrite (or check) the sections

Sources: tools/lipsync-eval/figures.tsv (evaluate.py --figures writes it)
and tools/detector/figures.tsv (detect-eval's figures, with the commands
in its header). The sections sit between <!-- status:NAME begin --> and
<!-- status:NAME end --> (NAME "phonemes" and "detector"); FILE defaults to
the README. With --check nothing is written and the exit status is 1 when a
section differs from the figures (a CTest test runs this)."""
import os
import sys
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, ".."))
sys.path.insert(0, HERE)
import doc_sections  # noqa: E402

LIPSYNC = os.path.join(HERE, "lipsync-eval", "figures.tsv")
DETECTOR = os.path.join(HERE, "detector", "figures.tsv")

# The lip-sync materials by kind (tools/lipsync-eval/README.md), scored
# where two aligners agree.
CORPORA = ("ljspeech", "psdata")  # whole recorded corpora never trained on
SPEAKERS = ("speechocean", "speechocean_tel", "fsdd")  # held-out speakers of the trained corpora
NOISES = (("white10", "white noise"), ("babble10", "six-talker babble"))


def load(path):
    """The rows of a figure file as dicts (None for "-")."""
    return [{k: (None if v == "-" else v) for k, v in row.items()} for row in doc_sections.read_figures(path)]


def span(values, unit=" %", form="%.0f"):
    """"a" or "a-b" over the values given (None left out)."""
    values = [float(v) for v in values if v is not None]
    lo, hi = form % min(values), form % max(values)
    return (lo if lo == hi else "%s-%s" % (lo, hi)) + unit


def fill(parts, first, rest):
    """The parts as one paragraph of lines up to 78 characters (figures and
    links are never split)."""
    text = " ".join(parts).replace(" %", "\x01%")  # a figure keeps its unit on its line
    return textwrap.fill(text, width=78, initial_indent=first, subsequent_indent=rest, break_on_hyphens=False,
                         break_long_words=False).replace("\x01", " ")


def pick(rows, condition, materials, key):
    return [r[key] for r in rows if r["condition"] == condition and r["material"] in materials]


def phonemes_text(rows):
    def both(condition, key, unit=" %"):
        return "%s (held-out corpora) and %s (held-out speakers)" % (
            span(pick(rows, condition, CORPORA, key), unit), span(pick(rows, condition, SPEAKERS, key), unit))

    def ours_peer(condition):
        return "%s / %s against %s / %s" % (
            span(pick(rows, condition, CORPORA, "agree")), span(pick(rows, condition, CORPORA, "balanced")),
            span(pick(rows, condition, CORPORA, "peer_agree")), span(pick(rows, condition, CORPORA, "peer_balanced")))

    everything = CORPORA + SPEAKERS
    clean = [r for r in rows if r["condition"] == "clean"]
    ratios = [float(r["peer_cpu"]) / float(r["cpu"]) for r in clean if r["peer_cpu"] and r["cpu"]]
    noisy = [condition for condition, _ in NOISES]
    lines = [
        "**What phoneme mode gets right.** Measured by `tools/lipsync-eval` at 30 fps",
        "on speech held out from training, scored where two aligners agree: two whole",
        "recorded corpora the model never heard (an audiobook reader and Debian's",
        "pocketsphinx test recordings) and held-out speakers of the trained corpora",
        "(read sentences, some through a telephone channel, and spoken digits).",
        "Clean, the viewer sees the right mouth class in " + both("clean", "agree") + " of the frames;",
        "balanced accuracy over the classes " + both("clean", "balanced") + ".",
    ]
    for condition, name in NOISES:
        lines.append("With %s at 10 dB SNR the mouth class is right in %s; balanced accuracy %s." % (
            name, both(condition, "agree"), both(condition, "balanced")))
    lines += [
        "Pocketsphinx's all-phone mode, scored the same way on the same files, at",
        "%s times the CPU time: on the held-out corpora ours / the peer's (right mouth" % span(ratios, ""),
        "class / balanced accuracy) clean %s, in white noise %s, in babble %s." % (
            ours_peer("clean"), ours_peer("white10"), ours_peer("babble10")),
        "Silence keeps the mouth shut in %s of its frames clean and %s at 10 dB;" % (
            span(pick(rows, "clean", everything, "silence_shut")),
            span([v for c in noisy for v in pick(rows, c, everything, "silence_shut")])),
        "vowels show a shut mouth in %s clean and %s at 10 dB; lip closures (p, b, m)" % (
            span(pick(rows, "clean", everything, "vowels_shut")),
            span([v for c in noisy for v in pick(rows, c, everything, "vowels_shut")])),
        "reach closed lips in only %s of their runs clean (table and what limits each" % span(
            pick(rows, "clean", everything, "closed")),
        "figure: [`tools/lipsync-eval/README.md`](tools/lipsync-eval/README.md)).",
        "Speech-level mode stays the default.",
    ]
    return fill(lines, "", "")


def detector_text(rows):
    get = {(r["set"], r["detector"]): r for r in rows}

    def pct(r):
        return "%.0f %%" % (100 * float(r["recall"]))

    web, pasted = get[("webcam", "ours")], get[("pasted", "ours")]
    web_alt, web_def = get[("webcam", "opencv-alt2-3")], get[("webcam", "opencv-default-3")]
    pasted_alt = get[("pasted", "opencv-alt2-3")]
    lines = [
        "- **Reliable faces in real camera pictures**: the face detector",
        "  (`src/facedetect/`) has built-in tables trained on real faces",
        "  (tools/detector), but is weaker than OpenCV's frontal cascades: on",
        "  held-out webcam frames (%s with a face, as many without; people and" % web["faces"],
        "  pictures held out) it finds %s of faces with %s false positives per" % (pct(web), web["fp_per_frame"]),
        "  frame (OpenCV alt2: %s at %s; default: %s at %s), on held-out faces" % (
            pct(web_alt), web_alt["fp_per_frame"], pct(web_def), web_def["fp_per_frame"]),
        "  pasted into held-out pictures at 176x144 and 320x240 %s at %s" % (pct(pasted), pasted["fp_per_frame"]),
        "  (OpenCV alt2: %s at %s), and its eye points are off by %.0f %% of the" % (
            pct(pasted_alt), pasted_alt["fp_per_frame"], 100 * float(web["eye_mean"])),
        "  eye distance on average on the webcam frames (figures and commands in",
        "  tools/detector/README.md).",
    ]
    return fill([line.strip() for line in lines], "", "  ")


def main():
    args = sys.argv[1:]
    if args and args[0] in ("-h", "--help"):
        print(__doc__)
        return 0
    lipsync, detector = load(LIPSYNC), load(DETECTOR)
    makers = {"phonemes": lambda: phonemes_text(lipsync), "detector": lambda: detector_text(detector)}
    files = [a for a in args if a != "--check"] or [os.path.join(ROOT, "README.md")]
    return doc_sections.update(files, "status", makers, "--check" in args,
                               "tools/lipsync-eval/figures.tsv and tools/detector/figures.tsv",
                               "python3 tools/readme_status.py")


if __name__ == "__main__":
    sys.exit(main())
