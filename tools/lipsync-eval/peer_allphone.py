#!/usr/bin/env python3
"""Phone strings from Debian's pocketsphinx in all-phone mode (packages
pocketsphinx and pocketsphinx-en-us), as phone files for vox_lipsync_eval
--phones, and the CPU time it took per second of audio.

    peer_allphone.py [--8k] OUTDIR IN.wav...

By default each file is upsampled to 16 kHz for the en-us model; --8k runs
its 8 kHz front end instead (-samprate 8000 -nfft 256 -upperf 3500, and a
copy of the model's feat.params with -upperf 3500, which the model's own
6800 Hz would otherwise override and refuse).
Settings: phone language model en-us-phone.lm.bin, -lw 2.0, -beam and
-pbeam 1e-20, -backtrace yes. Existing outputs are kept (resumable); the
CPU seconds of each file go to OUTDIR/NAME.cpu."""
import os, resource, subprocess, sys, tempfile

MODEL = "/usr/share/pocketsphinx/model/en-us"


def main():
    args = sys.argv[1:]
    eight = "--8k" in args
    args = [a for a in args if a != "--8k"]
    outdir, wavs = args[0], args[1:]
    os.makedirs(outdir, exist_ok=True)
    total_cpu = total_audio = 0.0
    for wav in wavs:
        name = os.path.splitext(os.path.basename(wav))[0]
        out, cpu_file = os.path.join(outdir, name + ".lab"), os.path.join(outdir, name + ".cpu")
        audio = float(subprocess.run(["soxi", "-D", wav], capture_output=True, text=True, check=True).stdout)
        if not os.path.exists(out):
            with tempfile.TemporaryDirectory() as tmp:
                src = os.path.join(tmp, "in.wav")
                subprocess.run(["sox", "-D", wav, "-r", "8000" if eight else "16000", "-b", "16", "-c", "1", src],
                               check=True)
                cmd = ["pocketsphinx_continuous", "-infile", src, "-hmm", os.path.join(MODEL, "en-us"),
                       "-allphone", os.path.join(MODEL, "en-us-phone.lm.bin"), "-backtrace", "yes",
                       "-beam", "1e-20", "-pbeam", "1e-20", "-lw", "2.0", "-time", "yes", "-logfn", "/dev/null"]
                if eight:
                    params = os.path.join(tmp, "feat.params")
                    with open(os.path.join(MODEL, "en-us", "feat.params")) as f:
                        lines = ["-upperf 3500\n" if l.startswith("-upperf ") else l for l in f]
                    with open(params, "w") as f:
                        f.writelines(lines)
                    cmd += ["-samprate", "8000", "-nfft", "256", "-upperf", "3500", "-featparams", params]
                before = resource.getrusage(resource.RUSAGE_CHILDREN)
                r = subprocess.run(cmd, capture_output=True, text=True)
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
            lines = []
            for line in r.stdout.splitlines():
                p = line.split()
                if len(p) == 4:
                    try:
                        s, e = float(p[1]), float(p[2]) + 0.010
                    except ValueError:
                        continue
                    lines.append("%.3f %.3f %s\n" % (s, e, "sil" if p[0] in ("SIL", "+NSN+", "+SPN+") else p[0].lower()))
            with open(out, "w") as f:
                f.writelines(lines)
            with open(cpu_file, "w") as f:
                f.write("%.3f\n" % cpu)
        with open(cpu_file) as f:
            total_cpu += float(f.read())
        total_audio += audio
    print("cpu_s_per_audio_s %.4f (%.1f s of audio)" % (total_cpu / max(total_audio, 1e-9), total_audio))


if __name__ == "__main__":
    main()
