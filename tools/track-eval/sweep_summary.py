#!/usr/bin/python3
"""sweep_summary.py CLIPS OUTS: turn gain and angle errors of track-eval runs.

For each OUTS/NAME.out (track-eval's frame lines) and CLIPS/NAME.csv (the
rendered truth), relative to the frame each track started on: gain =
sum(tracked x true) / sum(true^2) per axis (the least-squares slope through
zero), and the median and 95th percentile of the absolute error. Prints one
line per clip, then per axis over the clips that move it: mean gain, median
of the clips' medians and of their p95, largest p95, clips with p95 above 10.
"""
import os
import statistics
import sys


def percentile(values, p):
    if not values:
        return float('nan')
    values = sorted(values)
    return values[min(len(values) - 1, int(p * (len(values) - 1) + 0.5))]


def clip_figures(out_path, truth_path):
    truth = {}
    for line in open(truth_path):
        f = line.strip().split(',')
        try:
            truth[int(f[0])] = [float(x) for x in f[1:4]]
        except (ValueError, IndexError):
            pass
    rows = []
    for line in open(out_path):
        f = line.strip().split(',')
        if line.startswith('#') or len(f) != 9 or not f[0].isdigit():
            continue
        # frame, tracking, then yaw, pitch, roll (columns 7, 6, 8)
        rows.append((int(f[0]), int(f[1]), [float(f[7]), float(f[6]), float(f[8])]))
    start, start_frame, previous, tracked = None, None, False, 0
    num, den, err = [0.0] * 3, [0.0] * 3, [[], [], []]
    for frame, tracking, measured in rows:
        if tracking and not previous:
            start, start_frame = truth.get(frame), frame
        previous = bool(tracking)
        if not tracking:
            continue
        tracked += 1
        if start is None or frame == start_frame or frame not in truth:
            continue
        for i in range(3):
            true_change = truth[frame][i] - start[i]
            num[i] += measured[i] * true_change
            den[i] += true_change * true_change
            err[i].append(abs(measured[i] - true_change))
    gain = [num[i] / den[i] if den[i] > 1e-9 else float('nan') for i in range(3)]
    return 100.0 * tracked / max(len(rows), 1), gain, err


def main():
    clips, outs = sys.argv[1], sys.argv[2]
    per_axis = [[], [], []]
    names = sorted(n[:-4] for n in os.listdir(outs) if n.endswith('.out'))
    for name in names:
        share, gain, err = clip_figures(os.path.join(outs, name + '.out'), os.path.join(clips, name + '.csv'))
        cells = []
        for i in range(3):
            med, p95 = percentile(err[i], 0.5), percentile(err[i], 0.95)
            cells.append('%5.2f %5.2f/%5.2f' % (gain[i], med, p95))
            if gain[i] == gain[i] and ('mixed' in name or ('yaw', 'pitch', 'roll')[i] in name):
                per_axis[i].append((gain[i], med, p95))
        print('%-24s tracked %5.1f%% | yaw %s | pitch %s | roll %s' % (name, share, *cells))
    for i, axis in enumerate(('yaw', 'pitch', 'roll')):
        v = per_axis[i]
        if not v:
            continue
        print('%-5s clips %3d gain mean %.3f (%.2f .. %.2f) | median error %.2f | p95 median %.2f max %.2f | '
              'p95 above 10: %d' % (axis, len(v), statistics.mean(g for g, _, _ in v), min(g for g, _, _ in v),
                                    max(g for g, _, _ in v), statistics.median(m for _, m, _ in v),
                                    statistics.median(p for _, _, p in v), max(p for _, _, p in v),
                                    sum(1 for _, _, p in v if p > 10)))


main()
