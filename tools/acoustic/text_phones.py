#!/usr/bin/env python3
"""Phone strings of running text for the phoneme bigram: each sentence of
TEXT through the CMU dictionary of Debian festlex-cmu (first entry of a
word), folded to the 39 phones, flaps by rule (a /t/ or /d/ after a vowel
or /r/ and before an unstressed vowel), "sil" at both ends and at commas.
Sentences with a word the dictionary lacks are skipped.

    text_phones.py TEXT OUT      (one sentence of phones per line)"""
import os, re, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import phones

LEXICON = "/usr/share/festival/dicts/cmu/cmudict-0.4.out"


def load_lexicon():
    lex = {}
    entry = re.compile(r'^\("([^"]+)" \S+ \((.*)\)\)\s*$')
    syllable = re.compile(r"\(\(([^()]*)\) (\d)\)")
    with open(LEXICON, encoding="latin-1") as f:
        for line in f:
            m = entry.match(line)
            if not m or m.group(1) in lex:
                continue
            # Each phone with the stress of its syllable.
            lex[m.group(1)] = [(p, int(s)) for body, s in syllable.findall(m.group(2)) for p in body.split()]
    return lex


def sentence_phones(text, lex):
    out = [("sil", 0)]
    for token in re.findall(r"[A-Za-z']+|,", text):
        if token == ",":
            out.append(("sil", 0))
            continue
        word = token.lower().strip("'")
        if word not in lex:
            return None
        out.extend(lex[word])
    out.append(("sil", 0))
    result = []
    for i, (p, stress) in enumerate(out):
        if (p in ("t", "d") and 0 < i < len(out) - 1 and (out[i - 1][0] in phones.VOWELS or out[i - 1][0] == "r")
                and out[i + 1][0] in phones.VOWELS and out[i + 1][1] == 0):
            p = "dx"
        f = phones.fold(p)
        if f is None:
            return None
        if not (f == "sil" and result and result[-1] == "sil"):
            result.append(f)
    return result


def main():
    lex = load_lexicon()
    kept = skipped = 0
    with open(sys.argv[1]) as src, open(sys.argv[2], "w") as dst:
        for line in src:
            ph = sentence_phones(line.strip(), lex)
            if ph is None:
                skipped += 1
                continue
            kept += 1
            dst.write(" ".join(ph) + "\n")
    print("%d sentences, %d skipped" % (kept, skipped))


if __name__ == "__main__":
    main()
