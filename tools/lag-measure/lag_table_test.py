#!/usr/bin/env python3
"""What lag_table.py check lets through and what it stops, and the delay
it derives at measured and other rates (run by CTest as lag_table_tests)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lag_table  # noqa: E402


def row(mode, fps, clip, onsets, offsets, xcorr=200.0):
    return {"mode": mode, "fps": fps, "clip": clip, "onsets": list(onsets), "offsets": list(offsets),
            "xcorr": xcorr, "r": 0.7}


def figures():
    """Two clips at three rates per mode, shaped like lag-figures.tsv."""
    rows = []
    for mode, base in (("speech", 150.0), ("phoneme", 100.0)):
        for fps in (15, 25, 50):
            period = 1000.0 / fps
            rows.append(row(mode, fps, "hello", [base + period], [base + 1.5 * period]))
            rows.append(row(mode, fps, "prompts", [base, base + 20, base + 40], [base + 10, base - 30, base + 90]))
    return rows


def changed(rows, mode, fps, clip, **fields):
    out = [dict(r) for r in rows]
    for r in out:
        if (r["mode"], r["fps"], r["clip"]) == (mode, fps, clip):
            r.update(fields)
    return out


class CheckTest(unittest.TestCase):
    def test_what_counts_as_off(self):
        base = figures()
        hello = base[0]
        cases = [
            ("the same figures", base, 0),
            ("an onset 10 ms later", changed(base, "speech", 15, "hello", onsets=[hello["onsets"][0] + 10]), 0),
            ("an onset 11 ms later", changed(base, "speech", 15, "hello", onsets=[hello["onsets"][0] + 11]), 1),
            ("the cross-correlation 11 ms earlier", changed(base, "speech", 15, "hello", xcorr=189.0), 1),
            # The stretch missing, and the pooled offset median it moves (midpoint and delay).
            ("a stretch of sound fewer", changed(base, "phoneme", 25, "prompts", offsets=[110.0, 70.0]), 3),
            # Every stretch 60 ms earlier: each value, the midpoint and the delay.
            ("phoneme mode 60 ms earlier at 25 fps",
             [dict(r, onsets=[v - 60 for v in r["onsets"]], offsets=[v - 60 for v in r["offsets"]])
              if (r["mode"], r["fps"]) == ("phoneme", 25) else r for r in base], 2 * 4 + 2),
            ("a rate with no committed figures", base + [row("speech", 30, "hello", [170.0], [180.0])], 3),
        ]
        for name, measured, off in cases:
            with self.subTest(name):
                lines, count = lag_table.compare(base, measured)
                self.assertEqual(count, off, "\n".join(lines))
                self.assertEqual(sum(line.startswith("OFF") for line in lines), off)

    def test_a_measured_subset_is_judged_alone(self):
        base = figures()
        measured = [r for r in base if r["fps"] == 25]
        lines, count = lag_table.compare(base, measured)
        self.assertEqual(count, 0)
        self.assertFalse(any(" 15 fps" in line or " 50 fps" in line for line in lines))


class DelayTest(unittest.TestCase):
    def test_measured_rates_give_their_midpoint(self):
        rows = figures()
        for mode in lag_table.MODES:
            for fps in (15, 25, 50):
                with self.subTest(mode=mode, fps=fps):
                    self.assertEqual(lag_table.delay(rows, mode, fps), round(lag_table.midpoint(rows, mode, fps)))

    def test_other_rates_lie_between_or_beyond_their_neighbours(self):
        rows = figures()
        for mode in lag_table.MODES:
            at = {fps: lag_table.delay(rows, mode, fps) for fps in (10, 15, 20, 25, 30, 50, 100)}
            with self.subTest(mode=mode):
                self.assertTrue(min(at[15], at[25]) <= at[20] <= max(at[15], at[25]))
                self.assertTrue(min(at[25], at[50]) <= at[30] <= max(at[25], at[50]))
                # Beyond the measured rates the frame period keeps adding to the lag.
                self.assertGreater(at[10], at[15])
                self.assertLess(at[100], at[50])


if __name__ == "__main__":
    unittest.main()
