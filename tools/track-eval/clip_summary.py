#!/usr/bin/python3
"""Totals of track-eval runs on clips with eye lines (evaluation aid).

usage: clip_summary.py RESULTS_DIR CLIPS_DIR

RESULTS_DIR holds one track-eval output per clip (NAME.txt), CLIPS_DIR the
clips' eye lines (NAME.eyes: the frames that show the face). Per clip and
in total: share of the visible frames tracked, frames from the face's first
appearance to the first track, frames from its return (after frames without
it) to a track, and frames tracked while no face is there (spurious).
"""
import glob
import os
import sys


def main():
    results, clips = sys.argv[1], sys.argv[2]
    visible_total = tracked_total = never = spurious_total = 0
    firsts, returns, lines = [], [], []
    for path in sorted(glob.glob(os.path.join(results, "*.txt"))):
        name = os.path.basename(path)[:-4]
        with open(os.path.join(clips, name + ".eyes")) as f:
            visible = set(int(line.split(",")[0]) for line in f if line.strip())
        tracked = {}
        with open(path) as f:
            for line in f:
                if line[0].isdigit():
                    p = line.split(",")
                    tracked[int(p[0])] = p[1] == "1"
        frames = sorted(tracked)
        appear = min(visible)
        first = next((k for k in frames if k >= appear and tracked[k] and k in visible), None)
        back = None
        for k in frames:
            if k in visible and k - 1 not in visible and k > appear:
                r = next((j for j in frames if j >= k and tracked[j]), None)
                back = r - k if r is not None else None
        n_tracked = sum(1 for k in visible if tracked.get(k))
        spurious = sum(1 for k in frames if tracked[k] and k not in visible)
        visible_total += len(visible)
        tracked_total += n_tracked
        spurious_total += spurious
        if first is None:
            never += 1
        else:
            firsts.append(first - appear)
        if back is not None:
            returns.append(back)
        lines.append("%s: tracked %.3f of %d visible frames, first track after %s frames, back %s frames after "
                     "the return, %d frames tracked without the face" %
                     (name, n_tracked / len(visible), len(visible), "-" if first is None else first - appear,
                      "-" if back is None else back, spurious))
    print("\n".join(lines))
    firsts.sort()
    returns.sort()
    median = lambda v: v[len(v) // 2] if v else "-"
    print("# %d clips: visible frames tracked %.3f; never acquired %d; frames to the first track median %s, max %s; "
          "to re-acquisition median %s, max %s (%d returns tracked); frames tracked without a face %d" %
          (len(lines), tracked_total / max(1, visible_total), never, median(firsts), max(firsts) if firsts else "-",
           median(returns), max(returns) if returns else "-", len(returns), spurious_total))


if __name__ == "__main__":
    main()
