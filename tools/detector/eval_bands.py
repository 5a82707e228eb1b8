#!/usr/bin/python3
"""Splits detect-eval's figures by face size band (evaluation aid).

usage: eval_bands.py LIST.csv FOUND.txt

LIST.csv and FOUND.txt as detect-eval reads and prints them; FOUND.txt may
also be a peer's detections. Faces match by detect-eval's rule (eye midpoint
within half the true eye distance, eye distance within a factor of two);
the face side is the true eye distance / 0.6. Prints, per band of face side
and in total: found / faces, eye error mean and 95th percentile, and the
share of found faces with both eyes within 10 % of the eye distance; then
where the found faces sit: the mean (bias) and standard deviation (scatter)
of the eye midpoint's offset, x right and y down, in true eye distances, and
of the log size ratio (found / true eye distance, as a percentage).
"""
import math
import sys

BANDS = ((30, 40), (40, 60), (60, 80), (80, 100), (100, 1000))


def read_truth(path):
    """Labelled faces of a detect-eval list by picture, left eye first."""
    truth = {}
    for line in open(path):
        p = line.strip().split(",")
        if len(p) >= 5 and p[1]:
            t = list(map(float, p[1:5]))
            if t[0] > t[2]:
                t = t[2:4] + t[0:2]
            truth[p[0]] = t
    return truth


def read_found(path):
    """Found faces' eye points of detect-eval's (or a peer's) output by picture."""
    found = {}
    for line in open(path):
        p = line.strip().split(",")
        if line.startswith("#") or len(p) != 9:
            continue
        f = list(map(float, p[5:9]))
        if f[0] > f[2]:
            f = f[2:4] + f[0:2]
        found.setdefault(p[0], []).append(f)
    return found


def best_match(t, faces):
    """detect-eval's match: the found face nearest the true eye midpoint
    within half the eye distance, its eye distance within a factor 2."""
    d = math.hypot(t[2] - t[0], t[3] - t[1])
    mx, my = (t[0] + t[2]) / 2, (t[1] + t[3]) / 2
    best = None
    for f in faces:
        fd = math.hypot(f[2] - f[0], f[3] - f[1])
        dist = math.hypot((f[0] + f[2]) / 2 - mx, (f[1] + f[3]) / 2 - my)
        if dist < 0.5 * d and 0.5 * d < fd < 2 * d and (best is None or dist < best[0]):
            best = (dist, f)
    return best[1] if best else None


def main():
    truth = read_truth(sys.argv[1])
    found = read_found(sys.argv[2])
    rows = {b: [0, []] for b in BANDS}
    # Per band after the count and the errors: x, y, log size of each match.
    for name, t in truth.items():
        d = math.hypot(t[2] - t[0], t[3] - t[1])
        mx, my = (t[0] + t[2]) / 2, (t[1] + t[3]) / 2
        f = best_match(t, found.get(name, []))
        band = next(b for b in BANDS if d / 0.6 < b[1])
        rows[band][0] += 1
        if f:
            rows[band][1].append(max(math.hypot(f[0] - t[0], f[1] - t[1]), math.hypot(f[2] - t[2], f[3] - t[3])) / d)
            fd = math.hypot(f[2] - f[0], f[3] - f[1])
            rows[band].append(((f[0] + f[2]) / 2 - mx) / d)
            rows[band].append(((f[1] + f[3]) / 2 - my) / d)
            rows[band].append(100 * math.log(fd / d))

    def line(label, n, errors):
        errors = sorted(errors)
        if errors:
            mean = sum(errors) / len(errors)
            p95 = errors[min(len(errors) - 1, int(0.95 * len(errors)))]
            within = sum(e <= 0.10 for e in errors) / len(errors)
            print("%-10s %3d/%3d  eyes mean %.3f p95 %.3f within 10%% %.3f" % (label, len(errors), n, mean, p95, within))
        else:
            print("%-10s %3d/%3d" % (label, 0, n))

    def spread(label, place):
        if not place:
            return
        out = []
        for k in range(3):
            v = place[k::3]
            mean = sum(v) / len(v)
            out.append((mean, math.sqrt(sum((x - mean) ** 2 for x in v) / len(v))))
        print("%-10s x %+.3f sd %.3f, y %+.3f sd %.3f eye distances; size %+.1f %% sd %.1f %%" %
              (label, out[0][0], out[0][1], out[1][0], out[1][1], out[2][0], out[2][1]))

    every_n, every, places = 0, [], []
    for b in BANDS:
        n, errors = rows[b][0], rows[b][1]
        line("%d-%d" % (b[0], min(b[1], 115) - (b[1] < 1000)), n, errors)
        every_n += n
        every += errors
    line("all", every_n, every)
    for b in BANDS:
        spread("%d-%d" % (b[0], min(b[1], 115) - (b[1] < 1000)), rows[b][2:])
        places += rows[b][2:]
    spread("all", places)


if __name__ == "__main__":
    main()
