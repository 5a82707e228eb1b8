#!/usr/bin/env python3
"""Mixes white noise or babble into 16-bit mono WAV files at a
signal-to-noise ratio against the speech's level (the mean power of the
8 ms blocks within 40 dB of the loudest), the same definition as the
trainer's. The noise is seeded by the file's name, so every run makes the
same files.

    add_noise.py [--babble POOLDIR] SNR_DB OUTDIR IN.wav...

--babble: instead of white noise, six talkers at once, each a string of
clips drawn from the WAVs of POOLDIR (16-bit mono at the rate of the
input, none of them from the files being noised), every talker brought to
the same speech level before they are summed."""
import glob, hashlib, math, os, random, struct, sys, wave

TALKERS = 6


def read(path):
    with wave.open(path) as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 1:
            sys.exit(path + ": not 16-bit mono")
        rate, frames = w.getframerate(), w.readframes(w.getnframes())
    return rate, list(struct.unpack("<%dh" % (len(frames) // 2), frames))


def speech_level(s, rate):
    block = max(1, rate // 125)
    powers = [sum(x * x for x in s[i:i + block]) / block for i in range(0, len(s) - block + 1, block)]
    top = max(powers) if powers else 0.0
    loud = [p for p in powers if p > top * 1e-4]
    return sum(loud) / len(loud) if loud else 0.0


class Babble:
    def __init__(self, pooldir):
        self.paths = sorted(glob.glob(os.path.join(pooldir, "*.wav")))
        if not self.paths:
            sys.exit(pooldir + ": no WAV files for babble")
        self.cache = {}

    def clip(self, path):
        if path not in self.cache:
            rate, s = read(path)
            level = speech_level(s, rate)
            gain = 1.0 / math.sqrt(level) if level > 0 else 0.0
            self.cache[path] = (rate, [x * gain for x in s])
        return self.cache[path]

    def make(self, n, rate, rng):
        """n samples of unit-level babble."""
        out = [0.0] * n
        for _ in range(TALKERS):
            stream = []
            while len(stream) < n:
                r, c = self.clip(rng.choice(self.paths))
                if r != rate:
                    sys.exit("babble pool rate %d differs from the input's %d" % (r, rate))
                stream.extend(c[rng.randrange(len(c) // 2):] if not stream else c)
            for i in range(n):
                out[i] += stream[i]
        level = speech_level(out, rate)
        g = 1.0 / math.sqrt(level) if level > 0 else 0.0
        return [x * g for x in out]


def main():
    args = sys.argv[1:]
    babble = None
    if args[:1] == ["--babble"]:
        babble = Babble(args[1])
        args = args[2:]
    snr, outdir = float(args[0]), args[1]
    os.makedirs(outdir, exist_ok=True)
    for path in args[2:]:
        rate, s = read(path)
        gain = math.sqrt(speech_level(s, rate) / 10 ** (snr / 10))
        rng = random.Random(int(hashlib.sha1(os.path.basename(path).encode()).hexdigest()[:8], 16))
        noise = babble.make(len(s), rate, rng) if babble else [rng.gauss(0.0, 1.0) for _ in s]
        out = [max(-32768, min(32767, int(round(x + gain * v)))) for x, v in zip(s, noise)]
        with wave.open(os.path.join(outdir, os.path.basename(path)), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(struct.pack("<%dh" % len(out), *out))


if __name__ == "__main__":
    main()
