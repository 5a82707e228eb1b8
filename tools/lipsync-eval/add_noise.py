#!/usr/bin/env python3
"""Mixes white noise into 16-bit mono WAV files at a signal-to-noise ratio
against the speech's level (the mean power of the 8 ms blocks within 40 dB
of the loudest), the same definition as the trainer's. The noise is seeded
by the file's name, so every run makes the same files.

    add_noise.py SNR_DB OUTDIR IN.wav..."""
import hashlib, math, os, random, struct, sys, wave


def main():
    snr, outdir = float(sys.argv[1]), sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    for path in sys.argv[3:]:
        with wave.open(path) as w:
            if w.getsampwidth() != 2 or w.getnchannels() != 1:
                sys.exit(path + ": not 16-bit mono")
            rate, frames = w.getframerate(), w.readframes(w.getnframes())
        s = struct.unpack("<%dh" % (len(frames) // 2), frames)
        block = max(1, rate // 125)
        powers = [sum(x * x for x in s[i:i + block]) / block for i in range(0, len(s) - block + 1, block)]
        top = max(powers) if powers else 0.0
        loud = [p for p in powers if p > top * 1e-4]
        level = sum(loud) / len(loud) if loud else 0.0
        gain = math.sqrt(level / 10 ** (snr / 10))
        rng = random.Random(int(hashlib.sha1(os.path.basename(path).encode()).hexdigest()[:8], 16))
        out = [max(-32768, min(32767, int(round(x + gain * rng.gauss(0.0, 1.0))))) for x in s]
        with wave.open(os.path.join(outdir, os.path.basename(path)), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(struct.pack("<%dh" % len(out), *out))


if __name__ == "__main__":
    main()
