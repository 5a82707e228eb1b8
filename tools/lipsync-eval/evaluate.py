#!/usr/bin/env python3
"""Runs vox_lipsync_eval for our recognizer and for the peer's phones
(peer_allphone.py) over the evaluation materials and prints the table.

    evaluate.py EVALDIR [--model FILE] [--tool PATH] [--labels NAME] [--materials A,B,...]
                [--figures FILE]

EVALDIR holds labels/MATERIAL/NAME.lab, CONDITION/MATERIAL/NAME.wav for
the conditions present of clean, white10, babble10, snr20 and snr10, and
peer/CONDITION/MATERIAL/NAME.lab. --labels names another folder of truth
(labels-agreed: only where two aligners agree).
Each material of a condition is one stream. Figures: viseme frame agreement
and balanced accuracy over the viseme classes at the best shift in
-80..0 ms after the 17-block lag, the 39-phoneme accuracy at the decision
frame, the share of silence frames shown shut, of p/b/m runs reaching closed
lips and of vowel frames shown shut (vox_lipsync_eval's mouth figures), the
share of sibilant (viseme 7) and f/v (viseme 5) frames shown as the open
mouth (viseme 1), and CPU seconds per second of audio; then the same mouth
figures by the dominant viseme alone and the agreement of the recognised
phonemes through the map before the speech score and the filter. --figures FILE also
writes them as a figure file (tools/lipsync-eval/figures.tsv is the one the
README's Status section is generated from: tools/readme_status.py).""" 
import glob, os, re, subprocess, sys

HERE = os.path.dirname(os.path.abspath(__file__))
FIGURE_COLUMNS = ("condition", "material", "audio_s", "agree", "balanced", "peer_agree", "peer_balanced", "phoneme",
                  "peer_phoneme", "silence_shut", "peer_silence_shut", "closures", "closed", "peer_closed",
                  "vowels_shut", "peer_vowels_shut", "s_open", "peer_s_open", "f_open", "peer_f_open", "cpu", "peer_cpu")

FIGURE_HEADER = (
    "# The lip-sync evaluation's figures, one row per condition and material: our recognizer\n"
    "# with the built-in acoustic model and the peer (Debian's pocketsphinx, all-phone mode, 16 kHz),\n"
    "# scored by vox_lipsync_eval at 30 fps on speech held out from training (materials and method:\n"
    "# tools/lipsync-eval/README.md). Written by: python3 tools/lipsync-eval/evaluate.py EVALDIR\n"
    "# --labels labels-agreed --materials ljspeech,psdata,speechocean,speechocean_tel,fsdd\n"
    "# --figures tools/lipsync-eval/figures.tsv. Read by tools/readme_status.py (the README's Status).\n"
    "# Shares in percent; cpu in CPU seconds per second of audio; - where there is no figure.\n")


def figure_row(cond, material, ours, peer):
    """One line of the figure file: shares in percent, - without a figure."""
    share = lambda r, k, f="%.0f": "-" if r is None else f % (100 * r[k])
    closures = ours["closures"]
    return "\t".join([cond, material, "%.0f" % ours["audio"], share(ours, "agree", "%.1f"),
                      share(ours, "balanced", "%.1f"), share(peer, "agree", "%.1f"), share(peer, "balanced", "%.1f"),
                      share(ours, "phoneme", "%.1f"), share(peer, "phoneme", "%.1f"), share(ours, "sil_shut"),
                      share(peer, "sil_shut"), "%d" % closures, share(ours, "closed") if closures else "-",
                      share(peer, "closed") if closures else "-", share(ours, "vowel_shut"), share(peer, "vowel_shut"),
                      share(ours, "s_open"), share(peer, "s_open"), share(ours, "f_open"), share(peer, "f_open"),
                      "%.4f" % ours["cpu"], "-" if peer is None else "%.2f" % peer["cpu"]])


def run(tool, files, labels_dir, phones_dir=None, model=None):
    args = [tool]
    if model:
        args += ["--model", model]
    for wav in files:
        name = os.path.splitext(os.path.basename(wav))[0]
        args += ["--labels", os.path.join(labels_dir, name + ".lab")]
        if phones_dir:
            args += ["--phones", os.path.join(phones_dir, name + ".lab")]
        args.append(wav)
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    r = {}
    m = re.search(r"viseme_agreement_best (\S+) balanced (\S+) shift_ms (\S+)", out)
    r["agree"], r["balanced"], r["shift"] = float(m.group(1)), float(m.group(2)), int(m.group(3))
    r["phoneme"] = float(re.search(r"phoneme_accuracy (\S+)", out).group(1))
    r["cpu"] = float(re.search(r"cpu_s_per_audio_s (\S+)", out).group(1))
    r["audio"] = float(re.search(r"audio_s (\S+)", out).group(1))
    rows = {}
    for line in out.splitlines():
        c = re.match(r"\s+(\d):((?:\s+\S+){8})\s+\((\d+)\)", line)
        if c:
            rows[int(c.group(1))] = [float(x) for x in c.group(2).split()]
    r["s_open"] = rows.get(7, [0] * 8)[1]
    r["f_open"] = rows.get(5, [0] * 8)[1]
    r["s_right"] = rows.get(7, [0] * 8)[7]
    r["f_right"] = rows.get(5, [0] * 8)[5]
    r["sil_shut"] = float(re.search(r"silence_shut (\S+)", out).group(1))
    r["closed"] = float(re.search(r"closures_closed (\S+)", out).group(1))
    r["closures"] = int(re.search(r"closures_closed \S+ \((\d+)", out).group(1))
    r["vowel_shut"] = float(re.search(r"vowels_shut (\S+)", out).group(1))
    m = re.search(r"dominant_viseme silence_shut (\S+) closures_closed (\S+) vowels_shut (\S+)", out)
    r["dom_sil"], r["dom_closed"], r["dom_vowel"] = (float(x) for x in m.groups())
    m = re.search(r"phoneme_viseme_agreement (\S+) balanced (\S+)", out)
    r["col_agree"], r["col_bal"] = float(m.group(1)), float(m.group(2))
    return r


def peer_cpu(peer_dir, files):
    cpu = audio = 0.0
    for wav in files:
        name = os.path.splitext(os.path.basename(wav))[0]
        with open(os.path.join(peer_dir, name + ".cpu")) as f:
            cpu += float(f.read())
        audio += float(subprocess.run(["soxi", "-D", wav], capture_output=True, text=True).stdout)
    return cpu / audio if audio else 0.0


def main():
    args = sys.argv[1:]
    model = tool = materials = None
    labels_name = "labels"
    if "--model" in args:
        i = args.index("--model"); model = args[i + 1]; del args[i:i + 2]
    if "--tool" in args:
        i = args.index("--tool"); tool = args[i + 1]; del args[i:i + 2]
    if "--labels" in args:
        i = args.index("--labels"); labels_name = args[i + 1]; del args[i:i + 2]
    if "--materials" in args:
        i = args.index("--materials"); materials = args[i + 1].split(","); del args[i:i + 2]
    figures_path = None
    if "--figures" in args:
        i = args.index("--figures"); figures_path = args[i + 1]; del args[i:i + 2]
    figures = []
    tool = tool or os.path.join(HERE, "../../build/tools/lipsync-eval/vox_lipsync_eval")
    root = args[0]
    print("| condition | material | audio s | ours agree / bal | peer agree / bal | ours 39-ph | peer 39-ph "
          "| silence shut: ours / peer | p/b/m closed: ours / peer | vowels shut: ours / peer "
          "| S as open: ours / peer | F as open: ours / peer | CPU s/s: ours / peer "
          "| dominant viseme: silence shut, p/b/m closed, vowels shut: ours / peer | phoneme column agree / bal |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for cond in ("clean", "white10", "babble10", "snr20", "snr10"):
        for mdir in sorted(glob.glob(os.path.join(root, cond, "*"))):
            material = os.path.basename(mdir)
            if materials and material not in materials:
                continue
            labels = os.path.join(root, labels_name, material)
            if not os.path.isdir(labels):
                continue
            files = sorted(w for w in glob.glob(os.path.join(mdir, "*.wav"))
                           if os.path.exists(os.path.join(labels, os.path.splitext(os.path.basename(w))[0] + ".lab")))
            ours = run(tool, files, labels, model=model)
            peer_dir = os.path.join(root, "peer", cond, material)
            have_peer = all(os.path.exists(os.path.join(peer_dir, os.path.splitext(os.path.basename(w))[0] + ".cpu"))
                            for w in files)
            if have_peer:
                peer = run(tool, files, labels, phones_dir=peer_dir)
                peer["cpu"] = peer_cpu(peer_dir, files)
                p = (lambda k, f="%.1f": f % (100 * peer[k]))
            else:
                p = lambda k, f="%.1f": "-"
            figures.append(figure_row(cond, material, ours, peer if have_peer else None))
            print("| %s | %s | %.0f | %.1f / %.1f | %s / %s | %.1f | %s | %.0f%% / %s%% | %s | %.0f%% / %s%% "
                  "| %.0f%% / %s%% | %.0f%% / %s%% | %.4f / %s |" % (
                      cond, material, ours["audio"], 100 * ours["agree"], 100 * ours["balanced"], p("agree"),
                      p("balanced"), 100 * ours["phoneme"], p("phoneme"), 100 * ours["sil_shut"], p("sil_shut", "%.0f"),
                      ("%.0f%% / %s%% (%d)" % (100 * ours["closed"], p("closed", "%.0f"), ours["closures"]))
                      if ours["closures"] else "-", 100 * ours["vowel_shut"], p("vowel_shut", "%.0f"),
                      100 * ours["s_open"], p("s_open", "%.0f"), 100 * ours["f_open"], p("f_open", "%.0f"), ours["cpu"],
                      ("%.2f" % peer["cpu"]) if have_peer else "-") +
                  " %.0f%%, %s, %.0f%% / %s%%, %s, %s%% | %.1f / %.1f |" % (
                      100 * ours["dom_sil"], ("%.0f%%" % (100 * ours["dom_closed"])) if ours["closures"] else "-",
                      100 * ours["dom_vowel"], p("dom_sil", "%.0f"),
                      (p("dom_closed", "%.0f") + "%") if ours["closures"] else "-", p("dom_vowel", "%.0f"),
                      100 * ours["col_agree"], 100 * ours["col_bal"]))
            sys.stdout.flush()
    if figures_path:
        with open(figures_path, "w") as f:
            f.write(FIGURE_HEADER)
            f.write("\t".join(FIGURE_COLUMNS) + "\n")
            f.write("".join(row + "\n" for row in figures))


if __name__ == "__main__":
    main()
