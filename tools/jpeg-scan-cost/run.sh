#!/usr/bin/env bash
# What each kind of JPEG scan costs the decoder per block, the figures
# behind the scan cost table of src/imaging/picture_check/jpeg.cpp:
#   tools/jpeg-scan-cost/run.sh OUTDIR [DATA]
# Codes a 2048 x 2048 gray picture with cjpeg in each scan script, Huffman
# and arithmetic, and times the library's decoder reading the coefficients
# (scan_cost.c: entropy decoding alone, best of 7, thread CPU time). Two
# contents: "flat" (one mid gray: empty blocks, what the headers alone
# cost) and "photo" (a photograph from DATA/nonfaces, default
# /work/shared/data, scaled to 4096 x 4096 with Gaussian noise and cut to
# its top-left quarter: a grainy photograph, coded at quality 100 and 95).
# Needs cc, libjpeg62-turbo-dev, cjpeg (libjpeg-turbo-progs) and convert
# (imagemagick). Takes about two minutes; run it on a quiet machine.
set -euo pipefail
OUT=${1:?usage: $0 OUTDIR [DATA]}
DATA=${2:-/work/shared/data}
HERE=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$OUT"
cd "$OUT"
cc -O2 -o scan_cost "$HERE/scan_cost.c" -ljpeg
PHOTO="$DATA/nonfaces/deepin-unsplash/ashim-d-silva-WeYamle9fDM-unsplash.jpg"
convert "$PHOTO" -colorspace Gray -resize 4096x4096! -seed 3 -attenuate 0.4 +noise Gaussian \
  -crop 2048x2048+0+0 +repage -depth 8 photo.pgm
python3 -c "import sys; sys.stdout.buffer.write(b'P5\n2048 2048\n255\n' + b'\x80' * 2048 * 2048)" >flat.pgm

# The scan scripts (cjpeg -scans), one component.
printf '0: 0-0, 0, 0;\n' >dc-only.txt
{ echo "0: 0-0, 0, 10;"; for a in $(seq 10 -1 1); do echo "0: 0-0, $a, $((a - 1));"; done; } >dc-11-scans.txt
printf '0: 0-0, 0, 0;\n0: 1-63, 0, 0;\n' >ac-band.txt
printf '0: 0-0, 0, 0;\n0: 1-63, 0, 1;\n0: 1-63, 1, 0;\n' >ac-band-refined.txt
{ echo "0: 0-0, 0, 0;"; for k in $(seq 1 63); do echo "0: $k-$k, 0, 0;"; done; } >ac-63-scans.txt
{ echo "0: 0-0, 0, 0;"; echo "0: 1-63, 0, 1;"; for k in $(seq 1 62); do echo "0: $k-$k, 1, 0;"; done; } \
  >ac-62-refinements.txt
printf '0: 0-0, 0, 1;\n0: 1-5, 0, 2;\n0: 6-63, 0, 2;\n0: 1-63, 2, 1;\n0: 0-0, 1, 0;\n0: 1-63, 1, 0;\n' \
  >default-progression.txt
{ echo "0: 0-0, 0, 3;"; for a in 3 2 1; do echo "0: 0-0, $a, $((a - 1));"; done
  echo "0: 1-63, 0, 5;"; for a in 5 4 3 2 1; do echo "0: 1-63, $a, $((a - 1));"; done; } >dc3-ac5-successive.txt

files=()
for content in flat:95 photo:100 photo:95; do
  picture=${content%%:*} quality=${content##*:}
  for coding in huffman arithmetic; do
    flag=""; [ "$coding" = arithmetic ] && flag=-arithmetic
    name=$coding-$picture-q$quality
    cjpeg -grayscale -quality "$quality" $flag "$picture.pgm" >"$name-sequential.jpg"
    files+=("$name-sequential.jpg")
    for script in dc-only dc-11-scans ac-band ac-band-refined ac-63-scans ac-62-refinements default-progression \
      dc3-ac5-successive; do
      cjpeg -grayscale -quality "$quality" $flag -scans "$script.txt" "$picture.pgm" >"$name-$script.jpg"
      files+=("$name-$script.jpg")
    done
  done
done
./scan_cost 7 "${files[@]}"
