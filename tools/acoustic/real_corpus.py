#!/usr/bin/env python3
"""Recorded speech of many speakers from two public repositories, brought to
8 kHz 16-bit mono with sox, with each file's phone string (words through a
pronouncing dictionary, folded to the 39 phones; word ends marked "|", where
a pause may fall). Whole speakers are held out for evaluation.

    real_corpus.py speechocean GITDIR OUTDIR
    real_corpus.py fsdd GITDIR OUTDIR
    real_corpus.py ljspeech GITDIR OUTDIR
    real_corpus.py psdata - OUTDIR

GITDIR is a clone (or its .git folder) of the repository, read at the
commit named below with git, so every run makes the same files:

- speechocean762 (GitHub jimbozhang/speechocean762, commit 613968e3, Apache
  License 2.0 (its info.txt), free for commercial and non-commercial use):
  5000 read English sentences of 250 speakers whose first language is
  Mandarin, women and men, adults and children, 16 kHz. Pronunciations from
  its own lexicon, else the CMU dictionary of pocketsphinx-en-us.
  Training: every speaker but the held-out ones; a third of them (speaker
  number divisible by 3) through a telephone channel (300-3400 Hz band,
  mu-law 8 bit). Held out: two women, two men, two girls and two boys of
  its test half (the lowest speaker numbers of each kind), 12 sentences each
  wide band (speechocean/eval) and the first 6 of them through the telephone
  channel (speechocean_tel/eval); NAME.16k.wav beside each is the wide-band original
  that align_corpus.py aligns.
- Free Spoken Digit Dataset (GitHub Jakobovski/free-spoken-digit-dataset,
  commit 26eb9aaf, CC BY-SA 4.0): digits said by six men (US, Belgian,
  German, Greek accents), 8 kHz. Clips are joined per speaker into strings
  of 3 to 6 digits with 80 to 400 ms of silence between them and 300 ms at
  the ends (seeded), and white noise 40 dB below the speech over each string,
  so the pauses sound like a quiet line. Held out: theo (US) and george
  (Greek), 10 strings each.
- LJ Speech (a subset of its clips in the GitHub repository
  PhilippMatthes/dc_tts, commit 5f20e75b; public domain, LibriVox
  recordings): one American woman reading non-fiction, a home recording
  chain, 22.05 kHz. Held out whole: evaluation only (ljspeech/eval, the
  first 30 clips in name order whose words the dictionary has); the
  other clips are only a source of babble noise (ljspeech/babble).
- pocketsphinx-testdata (Debian; BSD-2-Clause, the LibriVox sentences
  public domain): its read sentences with transcripts, several speakers and
  recording chains, 16 kHz. Held out whole (psdata/eval).

Writes OUTDIR/SET/{train,eval}/NAME.{wav,phn} and OUTDIR/SET/speakers.txt.
Files already there are kept, so an interrupted run resumes."""
import glob, math, os, random, re, struct, subprocess, sys, tempfile, wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import phones

SPEECHOCEAN_COMMIT = "613968e3b0b789fc33936fb5eba1973176ba7d11"
FSDD_COMMIT = "26eb9aaf76e81b692f806f9140c2d2777410d7a1"
LJSPEECH_COMMIT = "5f20e75b5c454b22f9f7dcaa2f7282bada93c1eb"
PSDATA = "/usr/share/pocketsphinx/test/data"
CMUDICT = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"
DIGITS = ["Z IY R OW", "W AH N", "T UW", "TH R IY", "F AO R", "F AY V", "S IH K S", "S EH V AH N", "EY T", "N AY N"]


def git(gitdir, *args, binary=False):
    r = subprocess.run(["git", "--git-dir", gitdir] + list(args), capture_output=True, check=True)
    return r.stdout if binary else r.stdout.decode("utf-8", "replace")


def gitdir_of(path):
    return path if os.path.exists(os.path.join(path, "HEAD")) and os.path.isdir(os.path.join(path, "objects")) \
        else os.path.join(path, ".git")


def sox(src, dst, *effects, telephone=False):
    """To 8 kHz 16-bit mono without dither; the telephone channel band-limits
    and passes the samples through 8-bit mu-law."""
    if not telephone:
        subprocess.run(["sox", "-D", src, "-r", "8000", "-b", "16", "-c", "1", dst] + list(effects), check=True)
        return
    with tempfile.TemporaryDirectory() as tmp:
        law = os.path.join(tmp, "law.wav")
        subprocess.run(["sox", "-D", src, "-r", "8000", "-c", "1", "-e", "u-law", "-b", "8", law,
                        "highpass", "300", "lowpass", "3400"] + list(effects), check=True)
        subprocess.run(["sox", "-D", law, "-b", "16", "-e", "signed-integer", dst], check=True)


def add_floor(src, dst, seed, snr_db=40.0):
    """White noise 40 dB below the speech level over the whole file, so the
    silences between the trimmed clips sound like a quiet line instead of
    digital zeros (seeded: the same file on every run)."""
    with wave.open(src) as w:
        rate, frames = w.getframerate(), w.readframes(w.getnframes())
    s = struct.unpack("<%dh" % (len(frames) // 2), frames)
    block = rate // 125
    powers = [sum(x * x for x in s[i:i + block]) / block for i in range(0, len(s) - block + 1, block)]
    top = max(powers) if powers else 0.0
    loud = [p for p in powers if p > top * 1e-4]
    gain = math.sqrt((sum(loud) / len(loud) if loud else 0.0) / 10 ** (snr_db / 10))
    rng = random.Random(seed)
    out = [max(-32768, min(32767, int(round(x + gain * rng.gauss(0.0, 1.0))))) for x in s]
    with wave.open(dst, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(struct.pack("<%dh" % len(out), *out))


def load_cmudict():
    d = {}
    with open(CMUDICT) as f:
        for line in f:
            parts = line.split()
            if parts and "(" not in parts[0] and parts[0] not in d:
                d[parts[0]] = parts[1:]
    return d


def phone_string(words, lexicons):
    """Phones of the words, folded, each word closed by "|"; None when a word
    has no pronunciation."""
    out = []
    for w in words:
        for lex in lexicons:
            if w in lex:
                break
        else:
            return None
        for p in lex[w]:
            f = phones.fold(p)
            if f is None:
                return None
            out.append(f)
        out.append("|")
    return out


def write_phn(path, ph):
    with open(path, "w") as f:
        f.write(" ".join(ph) + "\n")


def speechocean(gitdir, outdir):
    base = os.path.join(outdir, "speechocean")
    lex = {}
    for line in git(gitdir, "show", SPEECHOCEAN_COMMIT + ":resource/lexicon.txt").splitlines():
        parts = line.split()
        if len(parts) > 1 and parts[0].lower() not in lex:
            lex[parts[0].lower()] = parts[1:]
    cmu = load_cmudict()
    utts = []  # (utt, speaker, half, text)
    info = {}
    for half in ("train", "test"):
        spk = dict(l.split() for l in git(gitdir, "show", "%s:%s/utt2spk" % (SPEECHOCEAN_COMMIT, half)).splitlines()
                   if l.strip())
        gender = dict(l.split() for l in git(gitdir, "show", "%s:%s/spk2gender" % (SPEECHOCEAN_COMMIT, half))
                      .splitlines() if l.strip())
        age = dict(l.split() for l in git(gitdir, "show", "%s:%s/spk2age" % (SPEECHOCEAN_COMMIT, half))
                   .splitlines() if l.strip())
        for s in gender:
            info[s] = (half, gender[s], int(age[s]))
        for line in git(gitdir, "show", "%s:%s/text" % (SPEECHOCEAN_COMMIT, half)).splitlines():
            if "\t" in line:
                u, text = line.split("\t", 1)
                utts.append((u, spk[u], half, text))
    # Held out: the two lowest-numbered speakers of each kind in the test half.
    held = []
    for g in ("f", "m"):
        for child in (False, True):
            kind = sorted(s for s, (h, gg, a) in info.items() if h == "test" and gg == g and (a < 13) == child)
            held += kind[:2]
    os.makedirs(base, exist_ok=True)
    with open(os.path.join(base, "speakers.txt"), "w") as f:
        for s in sorted(info):
            h, g, a = info[s]
            role = "eval" if s in held else "train"
            f.write("%s %s %s age %d %s%s\n" % (s, h, g, a, role,
                                                " telephone" if role == "train" and int(s) % 3 == 0 else ""))
    with tempfile.TemporaryDirectory() as tmp:
        # One archive read instead of 5000 object reads.
        data = git(gitdir, "archive", SPEECHOCEAN_COMMIT, "WAVE", binary=True)
        subprocess.run(["tar", "-x", "-C", tmp], input=data, check=True)
        per_speaker = {}
        made = skipped = 0
        for u, s, half, text in sorted(utts):
            words = [w for w in re.sub(r"[^a-z' ]", " ", text.lower()).split() if w.strip("'")]
            ph = phone_string(words, (lex, cmu))
            if ph is None:
                skipped += 1
                continue
            src = os.path.join(tmp, "WAVE", "SPEAKER%s" % s, u + ".WAV")
            if s in held:
                n = per_speaker.get(s, 0)
                if n >= 12:
                    continue
                per_speaker[s] = n + 1
                for sub, tel in (("speechocean", False), ("speechocean_tel", True)):
                    if tel and n >= 6:
                        continue  # the telephone copies of the first 6 sentences
                    d = os.path.join(outdir, sub, "eval")
                    os.makedirs(d, exist_ok=True)
                    if not os.path.exists(os.path.join(d, u + ".phn")):
                        sox(src, os.path.join(d, u + ".wav"), telephone=tel)
                        # The truth is aligned on the wide-band original.
                        subprocess.run(["sox", "-D", src, "-r", "16000", "-b", "16", "-c", "1",
                                        os.path.join(d, u + ".16k.wav")], check=True)
                        write_phn(os.path.join(d, u + ".phn"), ph)
                made += 1
                continue
            d = os.path.join(base, "train")
            os.makedirs(d, exist_ok=True)
            if not os.path.exists(os.path.join(d, u + ".phn")):
                sox(src, os.path.join(d, u + ".wav"), telephone=int(s) % 3 == 0)
                write_phn(os.path.join(d, u + ".phn"), ph)
            made += 1
    print("speechocean: %d files, %d without pronunciations; held out %s" % (made, skipped, " ".join(held)))


def fsdd(gitdir, outdir):
    base = os.path.join(outdir, "fsdd")
    held = ("theo", "george")
    names = [n for n in git(gitdir, "ls-tree", "--name-only", FSDD_COMMIT, "recordings/").split()
             if n.endswith(".wav")]
    clips = {}
    for n in names:
        digit, speaker, index = os.path.basename(n)[:-4].split("_")
        clips.setdefault(speaker, []).append((int(index), int(digit), n))
    os.makedirs(base, exist_ok=True)
    with open(os.path.join(base, "speakers.txt"), "w") as f:
        for s in sorted(clips):
            f.write("%s %s\n" % (s, "eval" if s in held else "train"))
    with tempfile.TemporaryDirectory() as tmp:
        data = git(gitdir, "archive", FSDD_COMMIT, "recordings", binary=True)
        subprocess.run(["tar", "-x", "-C", tmp], input=data, check=True)
        for speaker in sorted(clips):
            rng = random.Random("fsdd-" + speaker)
            todo = sorted(clips[speaker])
            rng.shuffle(todo)
            role = "eval" if speaker in held else "train"
            d = os.path.join(base, role)
            os.makedirs(d, exist_ok=True)
            k = 0
            while todo and not (role == "eval" and k >= 10):
                group = todo[:rng.randint(3, 6)]
                todo = todo[len(group):]
                name = "%s_%03d" % (speaker, k)
                k += 1
                if os.path.exists(os.path.join(d, name + ".phn")):
                    continue
                parts = []
                for i, (_, digit, n) in enumerate(group):
                    part = os.path.join(tmp, "%s_%d.wav" % (name, i))
                    gap = 0.3 if i == 0 else rng.uniform(0.08, 0.4)
                    tail = ["pad", "0", "0.3"] if i == len(group) - 1 else []
                    sox(os.path.join(tmp, n), part, "pad", "%.3f" % gap, "0", *tail)
                    parts.append(part)
                joined = os.path.join(tmp, name + ".wav")
                subprocess.run(["sox"] + parts + [joined], check=True)
                add_floor(joined, os.path.join(d, name + ".wav"), "fsdd-" + name)
                write_phn(os.path.join(d, name + ".phn"),
                          [p.lower() for digit in (g[1] for g in group) for p in DIGITS[digit].split() + ["|"]])
    print("fsdd: held out %s" % " ".join(held))


def words_of(text):
    return [w for w in re.sub(r"[^a-z' ]", " ", text.lower().replace("-", " ")).split() if w.strip("'")]


def held_out_file(src, d, name, ph):
    """One evaluation file: 8 kHz copy, the wide-band original for the
    aligner, the phone string."""
    os.makedirs(d, exist_ok=True)
    if os.path.exists(os.path.join(d, name + ".phn")):
        return
    sox(src, os.path.join(d, name + ".wav"))
    subprocess.run(["sox", "-D", src, "-r", "16000", "-b", "16", "-c", "1", os.path.join(d, name + ".16k.wav")],
                   check=True)
    write_phn(os.path.join(d, name + ".phn"), ph)


def ljspeech(gitdir, outdir):
    cmu = load_cmudict()
    rows = []
    for line in git(gitdir, "show", LJSPEECH_COMMIT + ":LJSpeech-1.1/transcript.csv").splitlines():
        parts = line.split("|")
        if len(parts) >= 3:
            rows.append((parts[0], parts[2]))
    have = set(os.path.basename(n)[:-4] for n in git(gitdir, "ls-tree", "--name-only", LJSPEECH_COMMIT,
                                                      "LJSpeech-1.1/wavs/").split() if n.endswith(".wav"))
    with tempfile.TemporaryDirectory() as tmp:
        data = git(gitdir, "archive", LJSPEECH_COMMIT, "LJSpeech-1.1/wavs", binary=True)
        subprocess.run(["tar", "-x", "-C", tmp], input=data, check=True)
        made = 0
        for name, text in sorted(rows):
            if name not in have:
                continue
            src = os.path.join(tmp, "LJSpeech-1.1", "wavs", name + ".wav")
            ph = phone_string(words_of(text), (cmu,))
            if ph is not None and made < 30:
                held_out_file(src, os.path.join(outdir, "ljspeech", "eval"), name, ph)
                made += 1
            else:
                d = os.path.join(outdir, "ljspeech", "babble")
                os.makedirs(d, exist_ok=True)
                if not os.path.exists(os.path.join(d, name + ".wav")):
                    sox(src, os.path.join(d, name + ".wav"))
    print("ljspeech: %d evaluation clips" % made)


def psdata(_, outdir):
    """The transcribed recordings of pocketsphinx-testdata: the LibriVox
    sentences, the card names and "go forward ten meters"."""
    cmu = load_cmudict()
    items = []  # (audio path, text)
    for d, ids_name, trans_name in (("librivox", "fileids", "transcription"),
                                    ("cards", "cards.fileids", "cards.transcription")):
        with open(os.path.join(PSDATA, d, ids_name)) as f:
            ids = [l.split()[0] for l in f if l.strip()]
        with open(os.path.join(PSDATA, d, trans_name)) as f:
            texts = [re.sub(r"</?s>|\([^)]*\)", " ", l) for l in f if l.strip()]
        items += [(os.path.join(PSDATA, d, i + ".wav"), t) for i, t in zip(ids, texts)]
    items.append((os.path.join(PSDATA, "goforward.raw"), "go forward ten meters"))
    made = 0
    for src, text in items:
        ph = phone_string(words_of(text), (cmu,))
        if ph is None:
            continue
        name = os.path.basename(os.path.dirname(src)) + "_" + os.path.splitext(os.path.basename(src))[0] \
            if "cards" in src else os.path.splitext(os.path.basename(src))[0]
        with tempfile.TemporaryDirectory() as tmp:
            if src.endswith(".raw"):
                wav = os.path.join(tmp, name + ".wav")
                subprocess.run(["sox", "-t", "raw", "-r", "16000", "-e", "signed-integer", "-b", "16", "-c", "1",
                                src, wav], check=True)
                src = wav
            held_out_file(src, os.path.join(outdir, "psdata", "eval"), name, ph)
        made += 1
    print("psdata: %d evaluation files" % made)


def main():
    kinds = {"speechocean": speechocean, "fsdd": fsdd, "ljspeech": ljspeech, "psdata": psdata}
    if len(sys.argv) != 4 or sys.argv[1] not in kinds:
        sys.exit(__doc__)
    src = gitdir_of(sys.argv[2]) if sys.argv[1] != "psdata" else None
    kinds[sys.argv[1]](src, sys.argv[3])


if __name__ == "__main__":
    main()
