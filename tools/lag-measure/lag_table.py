#!/usr/bin/env python3
"""The mouth's lag per lip-sync mode and frame rate, from the measurements
that lag-table.sh writes (lag-figures.tsv beside this file).

    lag_table.py readme [--check] [FILE...]   rewrite (or check) the generated tables
    lag_table.py delay MODE FPS               the audio delay in ms for scripts/demo.sh
    lag_table.py check MEASURED               compare fresh measurements with the committed ones

The tables sit between the markers <!-- lag-table:NAME begin --> and
<!-- lag-table:NAME end --> (NAME "summary" in the README, "clips" in
tools/lag-measure/README.md; in docs/man/ko_host.1 the roff comments
lag-table:manual begin and end hold the manual's delay paragraph);
everything between them is generated (tools/doc_sections.py). FILE
defaults to the three files. With --check nothing is written and the exit status
is 1 when a table differs from the measurements (a CTest test runs this).

check compares a figure file that lag-table.sh --check has just measured
with the committed lag-figures.tsv, row by row for the rates and clips it
holds: every onset, offset and cross-correlation, each rate's midpoint, and
the audio delay the tables, ko_host(1) and scripts/demo.sh give at that rate
against the midpoint measured there. The exit status is 1
when one is off by more than TOLERANCE_MS or a row is missing, so a change
to the speech path that moves the lag fails until the figures are measured
again.

The delay that makes the mouth open and shut in time with the sound is
the midpoint of the median onset lag (sound starts to the mouth opening) and the median offset
lag (sound stops to the mouth shutting) over both clips. It grows with the
frame period, because a frame shows the audio up to its start and stays on
screen for one period. At a measured rate the delay is that rate's
midpoint; between measured rates it is interpolated over the frame period,
and beyond them it follows the slope b of the least-squares line
delay = a + b x frame period fitted per mode over the measured rates."""
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import doc_sections  # noqa: E402  (the shared section writer, one folder up)
FIGURES = os.path.join(HERE, "lag-figures.tsv")
# How far a committed figure may be from a fresh measurement. The engine and
# the clips are deterministic, so a sound build measures its own committed
# figures exactly; the slack keeps the check to changes a listener could hear.
TOLERANCE_MS = 10.0
MODES = ("speech", "phoneme")
MODE_TEXT = {"speech": "speech level (default)", "phoneme": "phoneme"}
CLIP_TEXT = {"hello": "hello.wav", "prompts": "3 prompts"}


def load(path=FIGURES):
    rows = []
    for r in doc_sections.read_figures(path):
        values = lambda k: [] if r[k] == "-" else [float(v) for v in r[k].split(",")]
        rows.append({"mode": r["mode"], "fps": int(r["fps"]), "clip": r["clip"], "onsets": values("onsets_ms"),
                     "offsets": values("offsets_ms"), "xcorr": float(r["xcorr_ms"]), "r": float(r["xcorr_r"])})
    return rows


def pooled(rows, mode, fps):
    sel = [r for r in rows if r["mode"] == mode and r["fps"] == fps]
    onsets = [v for r in sel for v in r["onsets"]]
    offsets = [v for r in sel for v in r["offsets"]]
    return sel, onsets, offsets


def midpoint(rows, mode, fps):
    _, onsets, offsets = pooled(rows, mode, fps)
    return (statistics.median(onsets) + statistics.median(offsets)) / 2


def fit(rows, mode):
    """(a, b) of delay = a + b x frame period (ms), least squares."""
    rates = sorted({r["fps"] for r in rows if r["mode"] == mode})
    xs = [1000.0 / fps for fps in rates]
    ys = [midpoint(rows, mode, fps) for fps in rates]
    if len(xs) < 2:
        return ys[0], 0.0
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    b = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
    return my - b * mx, b


def delay(rows, mode, fps):
    """The audio delay in ms: the midpoint at a measured rate, interpolated
    over the frame period between two measured rates, and beyond them
    continued from the nearest one with the fitted line's slope. A line
    alone misses single rates by 10 ms (speech level at 25 fps), which a
    listener hears; the measured rate is what the tables promise."""
    _, b = fit(rows, mode)
    points = sorted((1000.0 / f, midpoint(rows, mode, f)) for f in {r["fps"] for r in rows if r["mode"] == mode})
    x = 1000.0 / fps
    if x <= points[0][0]:
        y = points[0][1] + b * (x - points[0][0])
    elif x >= points[-1][0]:
        y = points[-1][1] + b * (x - points[-1][0])
    else:
        (x0, y0), (x1, y1) = next((p, q) for p, q in zip(points, points[1:]) if p[0] <= x <= q[0])
        y = y0 + (y1 - y0) * (x - x0) / (x1 - x0)
    return int(round(y))


def span(values):
    if not values:
        return "none"
    lo, hi, med = min(values), max(values), statistics.median(values)
    if lo == hi:
        return "%.0f ms" % med
    return "%.0f ms (%.0f to %.0f)" % (med, lo, hi)


def summary_table(rows):
    out = ["| mode | fps | mouth opens after the sound starts | shuts after it stops "
           "| cross-correlation | audio delay applied |", "|---|---|---|---|---|---|"]
    for mode in MODES:
        for fps in sorted({r["fps"] for r in rows if r["mode"] == mode}):
            sel, onsets, offsets = pooled(rows, mode, fps)
            xc = sorted(r["xcorr"] for r in sel)
            xtext = "%.0f ms" % xc[0] if xc[0] == xc[-1] else "%.0f to %.0f ms" % (xc[0], xc[-1])
            out.append("| %s | %d | %s | %s | %s | %d ms |" % (MODE_TEXT[mode], fps, span(onsets), span(offsets),
                                                              xtext, delay(rows, mode, fps)))
    out.append("")
    for mode in MODES:
        a, b = fit(rows, mode)
        out.append("%s: audio delay about %.0f ms + %.2f frame periods (least squares over these rates; the "
                   "delay applied is the measured one, interpolated between the rates)."
                   % (MODE_TEXT[mode].capitalize(), a, b))
    return "\n".join(out)


def clips_table(rows):
    out = ["| mode | clip | fps | onset | offset | cross-correlation |", "|---|---|---|---|---|---|"]
    for mode in MODES:
        for clip in ("hello", "prompts"):
            for r in sorted((r for r in rows if r["mode"] == mode and r["clip"] == clip), key=lambda r: r["fps"]):
                out.append("| %s | %s | %d | %s | %s | %.0f ms (r %.2f) |" % (
                    MODE_TEXT[mode], CLIP_TEXT.get(clip, clip), r["fps"], span(r["onsets"]), span(r["offsets"]),
                    r["xcorr"], r["r"]))
    return "\n".join(out)


def manual_text(rows):
    """The lag paragraph of the ko_host manual page (roff)."""
    def rates(mode):
        fps = sorted({r["fps"] for r in rows if r["mode"] == mode})
        return "%s ms at %s fps" % (", ".join("%d" % delay(rows, mode, f) for f in fps),
                                    ", ".join("%d" % f for f in fps))

    a, b = fit(rows, "speech")
    pa, pb = fit(rows, "phoneme")
    return "\n".join([
        "The mouth trails the sound by the time speech analysis takes to decide,",
        "by an amount that depends on the lip-sync mode and the frame rate.",
        "Delay the audio by",
        "%s in speech-level mode" % rates("speech"),
        "(about %.0f ms plus %.2f frame periods at other rates)" % (a, b),
        "and by %s in phoneme mode" % rates("phoneme"),
        "(about %.0f ms plus %.2f frame periods; measured on the sample avatar) with" % (pa, pb),
        ".B \\-\\-audio\\-delay",
        "so that the mouth opens and shuts in time with the sound (in phoneme mode",
        "its shapes inside the speech still follow about 0.1 s late), e.g. when",
        "muxing the two outputs with",
        ".BR ffmpeg (1):",
        ".PP",
        ".in +4",
        ".nf",
        "ko_host \\-\\-avatar /usr/local/share/voxavatar/sample.avatar \\-\\-wav hello.wav \\e",
        "        \\-\\-size 352x288 \\-\\-fps 25 \\-\\-audio\\-delay %d" % delay(rows, "speech", 25),
        "ffmpeg \\-i out/avatar.y4m \\-i out/avatar.wav \\-c:v libx264 \\-c:a aac demo.mp4",
        ".fi",
        ".in",
    ])


TABLES = {"summary": summary_table, "clips": clips_table, "manual": manual_text}


def compare(committed, measured, tolerance=TOLERANCE_MS):
    """(lines, number of figures off) for the measured rows against the
    committed ones; a line per figure compared."""
    lines, off = [], 0

    def judge(what, was, now):
        nonlocal off
        bad = was is None or now is None or abs(was - now) > tolerance
        off += bad
        show = lambda v: "-" if v is None else "%.0f" % v
        diff = "" if was is None or now is None else "%+d" % round(now - was)
        lines.append("%-4s %-44s committed %5s  measured %5s  %4s" % ("OFF" if bad else "ok", what, show(was),
                                                                      show(now), diff))

    index = {(r["mode"], r["fps"], r["clip"]): r for r in committed}
    for r in measured:
        name = "%s %d fps %s" % (r["mode"], r["fps"], r["clip"])
        c = index.get((r["mode"], r["fps"], r["clip"]))
        if c is None:
            judge(name + ": no committed row", None, r["xcorr"])
            continue
        for kind in ("onsets", "offsets"):
            if len(c[kind]) != len(r[kind]):
                judge("%s: %s (%d committed, %d measured)" % (name, kind, len(c[kind]), len(r[kind])), None, None)
                continue
            for i, (was, now) in enumerate(zip(c[kind], r[kind])):
                judge("%s: %s %d" % (name, kind[:-1], i + 1), was, now)
        judge(name + ": cross-correlation", c["xcorr"], r["xcorr"])
    for mode in MODES:
        for fps in sorted({r["fps"] for r in measured if r["mode"] == mode}):
            name = "%s %d fps" % (mode, fps)
            now = midpoint(measured, mode, fps)
            has = any(r["mode"] == mode and r["fps"] == fps for r in committed)
            judge(name + ": midpoint", midpoint(committed, mode, fps) if has else None, now)
            judge(name + ": audio delay of the tables", delay(committed, mode, fps) if has else None, now)
    return lines, off


def main():
    args = sys.argv[1:]
    if not args or args[0] in ("-h", "--help"):
        print(__doc__)
        return 0 if args else 2
    rows = load()
    if args[0] == "delay" and len(args) == 3:
        mode, fps = args[1], int(args[2])
        if mode not in MODES or not 1 <= fps <= 125:
            sys.exit("lag_table.py: delay takes a mode (%s) and a frame rate 1..125" % " or ".join(MODES))
        print(delay(rows, mode, fps))
        return 0
    if args[0] == "readme":
        files = [a for a in args[1:] if a != "--check"] or [os.path.join(ROOT, "README.md"),
                                                            os.path.join(HERE, "README.md"),
                                                            os.path.join(ROOT, "docs", "man", "ko_host.1")]
        makers = {name: (lambda make=make: make(rows)) for name, make in TABLES.items()}
        return doc_sections.update(files, "lag-table", makers, "--check" in args,
                                   "tools/lag-measure/lag-figures.tsv",
                                   "python3 tools/lag-measure/lag_table.py readme")
    if args[0] == "check" and len(args) == 2:
        measured = load(args[1])
        if not measured:
            sys.exit("lag_table.py: no measurements in %s" % args[1])
        lines, off = compare(rows, measured)
        print("\n".join(lines))
        if off:
            print("lag_table.py: %d figure(s) of tools/lag-measure/lag-figures.tsv off by more than %.0f ms from "
                  "the build's; measure them again (tools/lag-measure/lag-table.sh, then python3 "
                  "tools/lag-measure/lag_table.py readme)" % (off, TOLERANCE_MS))
            return 1
        print("lag_table.py: the committed figures are within %.0f ms of the build's" % TOLERANCE_MS)
        return 0
    sys.exit("lag_table.py: unknown command (--help)")


if __name__ == "__main__":
    sys.exit(main())
