#!/usr/bin/env python3
"""Tables of vox_vad_eval's --tsv rows: our detector beside the best peer mode.

    summarize.py results.tsv [--peer-prefix webrtc] [--baseline old.tsv]

Rows are averaged over the seeds. Per set, noise and SNR, "peer best" is the
peer mode with the highest mean F1 there. With --baseline, our figures from an
earlier run stand in brackets beside today's. The mouth rows' pause figures
(the share of pauses of 400 ms or more between words in which the
voice-activity weight falls to 0, and the share of their blocks where it
stays above 0) stand beside ours.
"""
import argparse
import collections
import statistics

FIELDS = ["set", "noise", "snr", "seed", "detector", "P", "R", "F1", "lag", "F1lag", "onset", "offset", "Rearly",
          "Rlate", "Rfirst", "windows", "pauseShut", "pauseOpen"]
MEASURES = ["P", "R", "F1", "onset", "offset", "Rearly", "Rlate", "Rfirst", "pauseShut", "pauseOpen"]


def load(path):
    rows = []
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) == len(FIELDS) - 3:  # rows of the tool before it measured the first seconds
                parts.insert(FIELDS.index("Rfirst"), "nan")
            if len(parts) == len(FIELDS) - 2:  # rows of the tool before it measured pauses
                parts += ["nan", "nan"]
            if len(parts) != len(FIELDS):
                continue
            r = dict(zip(FIELDS, parts))
            for k in MEASURES + ["F1lag"]:
                r[k] = float(r[k])
            r["snr"] = float(r["snr"])
            rows.append(r)
    return rows


def group(rows):
    """(set, noise, snr, detector) -> mean of each measure over seeds."""
    acc = collections.defaultdict(list)
    for r in rows:
        acc[(r["set"], r["noise"], r["snr"], r["detector"])].append(r)
    out = {}
    for k, rs in acc.items():
        out[k] = {m: statistics.mean(r[m] for r in rs) for m in MEASURES}
        out[k]["F1seeds"] = [r["F1"] for r in sorted(rs, key=lambda r: r["seed"])]
    return out


def group_with_pauses(rows):
    """group(), with the pause figures of the mouth rows joined to ours."""
    g = group(rows)
    for (s, n, snr, d), v in g.items():
        mouth = g.get((s, n, snr, "mouth"))
        if d == "ours" and mouth is not None:
            v["pauseShut"], v["pauseOpen"] = mouth["pauseShut"], mouth["pauseOpen"]
    return g


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tsv")
    ap.add_argument("--peer-prefix", default="webrtc")
    ap.add_argument("--baseline")
    ap.add_argument("--peers", help="a tsv with the peer rows, when the main one has none")
    a = ap.parse_args()
    rows = load(a.tsv)
    if a.peers:
        rows += [r for r in load(a.peers) if r["detector"].startswith(a.peer_prefix)]
    g = group_with_pauses(rows)
    base = group_with_pauses(load(a.baseline)) if a.baseline else {}
    keys = sorted({(s, n, snr) for (s, n, snr, d) in g}, key=lambda k: (k[0], k[1] != "clean", k[1], -k[2]))

    def fmt(v, b):
        return f"{v:.3f}" if b is None else f"{v:.3f} ({b:.3f})"

    print("| set | noise | SNR | ours P | ours R | ours F1 | F1 per seed | peer best | its F1 | F1 gap | "
          "R <10 s | R <30 s | R >30 s | onset | offset | peer onset | peer offset | pauses shut | pause blocks open |")
    print("|" + "---|" * 19)
    for s, n, snr in keys:
        o = g.get((s, n, snr, "ours"))
        if o is None:
            continue
        peers = [(d, v) for (s2, n2, snr2, d), v in g.items() if (s2, n2, snr2) == (s, n, snr) and d.startswith(a.peer_prefix)]
        b = base.get((s, n, snr, "ours"))
        pb = max(peers, key=lambda dv: dv[1]["F1"]) if peers else None
        cells = [s, n, "-" if snr >= 999 else f"{snr:g}", fmt(o["P"], b and b["P"]), fmt(o["R"], b and b["R"]),
                 fmt(o["F1"], b and b["F1"]), " ".join(f"{x:.3f}" for x in o["F1seeds"])]
        if pb:
            cells += [pb[0], f"{pb[1]['F1']:.3f}", f"{o['F1'] - pb[1]['F1']:+.3f}"]
        else:
            cells += ["-", "-", "-"]
        cells += [fmt(o["Rfirst"], b and b["Rfirst"]), fmt(o["Rearly"], b and b["Rearly"]), fmt(o["Rlate"], b and b["Rlate"]),
                  fmt(o["onset"], b and b["onset"]), fmt(o["offset"], b and b["offset"])]
        if pb:
            cells += [f"{pb[1]['onset']:.3f}", f"{pb[1]['offset']:.3f}"]
        else:
            cells += ["-", "-"]
        for m in ("pauseShut", "pauseOpen"):
            v = o[m]
            cells.append("-" if v != v else fmt(v, b and b[m] if b is not None and b[m] == b[m] else None))
        print("| " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
