#!/usr/bin/env python3
"""Copies of 16-bit mono WAV files as other recording chains would have made
them: the speech played GAIN_DB louder or quieter (sox, no dither), then a
steady white hiss HISS_DB under the speech's level
(tools/lipsync-eval/add_noise.py, seeded by the file's name), and optionally
kept at 8 bits (sox, no dither, and back to 16 bits). Names stay as they
are, so the recordings' labels still fit.

    rerecord.py GAIN_DB HISS_DB OUTDIR IN.wav... [--bits 8]

A HISS_DB of 0 adds no hiss. Examples: a quiet recording over a low floor
(-30 45), a chain with audible hiss (0 35), a quiet 8-bit recording
(-10 40 --bits 8). Needs sox (VOX_SPEECH_TOOL_PACKAGES of scripts/setup.sh)."""
import os, shutil, subprocess, sys, tempfile

ADD_NOISE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lipsync-eval", "add_noise.py")


def main():
    args = sys.argv[1:]
    bits = 16
    if "--bits" in args:
        i = args.index("--bits")
        bits = int(args[i + 1])
        del args[i:i + 2]
    if len(args) < 4 or bits not in (8, 16):
        sys.exit(__doc__)
    gain_db, hiss_db, outdir = args[0], float(args[1]), args[2]
    os.makedirs(outdir, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        played = []
        for path in args[3:]:
            copy = os.path.join(tmp, os.path.basename(path))
            subprocess.run(["sox", "-D", path, copy, "vol", gain_db + "dB"], check=True)
            played.append(copy)
        if hiss_db > 0:
            subprocess.run([sys.executable, ADD_NOISE, str(hiss_db), outdir] + played, check=True)
        else:
            for copy in played:
                shutil.move(copy, os.path.join(outdir, os.path.basename(copy)))
        if bits == 8:
            for path in args[3:]:
                out = os.path.join(outdir, os.path.basename(path))
                narrow = os.path.join(tmp, "8bit.wav")
                subprocess.run(["sox", "-D", out, "-b", "8", narrow], check=True)
                subprocess.run(["sox", "-D", narrow, "-b", "16", out], check=True)


if __name__ == "__main__":
    main()
