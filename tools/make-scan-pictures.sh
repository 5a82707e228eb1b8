#!/usr/bin/env bash
# Writes large pictures whose cost lies in how their scans or tiles are laid
# out, for timing the picture decoder one process per file
# (bench_image_handle_file under /usr/bin/time -v):
#   tools/make-scan-pictures.sh OUTDIR
# JPEGs of one flat gray written by cjpeg with scan scripts (cjpeg refuses
# an invalid script, so the scan headers the encoder never writes are
# patched in afterwards), and an uncompressed RGB TIFF in tiles and in
# strips written by the image library. Needs cjpeg (libjpeg-turbo-progs),
# python3 and convert (imagemagick); deterministic for given versions of
# them. The files are large (up to 110 MB); none is kept in the tree.
set -euo pipefail
OUT=${1:?usage: $0 OUTDIR}
mkdir -p "$OUT"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
CONVERT=convert-im6.q16
command -v "$CONVERT" >/dev/null || CONVERT=convert

# A flat mid-gray PGM of W x H on stdout.
gray_pgm() {
  python3 - "$1" "$2" <<'EOF'
import sys
w, h = int(sys.argv[1]), int(sys.argv[2])
out = sys.stdout.buffer
out.write(b"P5\n%d %d\n255\n" % (w, h))
row = b"\x80" * w
for _ in range(h):
    out.write(row)
EOF
}

# Scan scripts (cjpeg -scans) of one component.
# DC, the AC band at one bit short, then the last bit of coefficient 1 to 62
# refined one coefficient a scan: 64 scans.
{
  echo "0: 0-0, 0, 0;"
  echo "0: 1-63, 0, 1;"
  for k in $(seq 1 62); do echo "0: $k-$k, 1, 0;"; done
} >"$WORK/refine62.txt"
# DC, then each AC coefficient in a scan of its own: 64 scans.
{
  echo "0: 0-0, 0, 0;"
  for k in $(seq 1 63); do echo "0: $k-$k, 0, 0;"; done
} >"$WORK/spectral63.txt"
# DC, the AC band at one bit short, its last bit: the last scan's header is
# then made to refine bit 10 (Ah 10, Al 9), which no scan sent.
printf '0: 0-0, 0, 0;\n0: 1-63, 0, 1;\n0: 1-63, 1, 0;\n' >"$WORK/refine1.txt"

# make NAME SIDE SCRIPT [ARITHMETIC]
make() {
  local name=$1 side=$2 script=$3 arithmetic=${4:-}
  gray_pgm "$side" "$side" | cjpeg -grayscale ${arithmetic:+-arithmetic} -scans "$WORK/$script" >"$OUT/$name"
}

# patch FILE SCAN SS SE AH AL: the header of scan SCAN (from 1; -1 the last)
# made to say the band SS..SE and the bits AH, AL.
patch() {
  python3 - "$@" <<'EOF'
import sys
path, which, ss, se, ah, al = sys.argv[1], int(sys.argv[2]), *map(int, sys.argv[3:])
b = bytearray(open(path, "rb").read())
scans, at = [], 2
while at + 4 <= len(b):
    marker = b[at + 1]
    if marker == 0xD9:
        break
    length = (b[at + 2] << 8) | b[at + 3]
    if marker == 0xDA:
        scans.append(at)
        at += 2 + length
        while not (b[at] == 0xFF and b[at + 1] not in (0x00, 0xFF) and not 0xD0 <= b[at + 1] <= 0xD7):
            at += 1
        continue
    at += 2 + length
sos = scans[which - 1 if which > 0 else which]
count = b[sos + 4]
spectrum = sos + 5 + 2 * count
b[spectrum], b[spectrum + 1], b[spectrum + 2] = ss, se, (ah << 4) | al
open(path, "wb").write(b)
EOF
}

# The store bound: the largest gray side whose coefficient store fits.
make jpeg-arith-10840-64-scans.jpg 10840 refine62.txt arithmetic
make jpeg-huff-8192-64-scans.jpg 8192 refine62.txt
make jpeg-huff-10840-64-scans.jpg 10840 refine62.txt
cp "$OUT/jpeg-arith-10840-64-scans.jpg" "$OUT/jpeg-arith-10840-last-scan-62-to-200.jpg"
patch "$OUT/jpeg-arith-10840-last-scan-62-to-200.jpg" -1 62 200 1 0
cp "$OUT/jpeg-huff-10840-64-scans.jpg" "$OUT/jpeg-huff-10840-last-scan-62-to-200.jpg"
patch "$OUT/jpeg-huff-10840-last-scan-62-to-200.jpg" -1 62 200 1 0
make jpeg-arith-10840-63-ac-first-scans.jpg 10840 spectral63.txt arithmetic
make jpeg-huff-10840-63-ac-first-scans.jpg 10840 spectral63.txt
make jpeg-arith-10840-unsent-bit-refined.jpg 10840 refine1.txt arithmetic
patch "$OUT/jpeg-arith-10840-unsent-bit-refined.jpg" -1 1 63 10 9

# Ordinary progressive pictures at the store bound: the encoder's own
# progression (cjpeg -progressive, jpegtran's default), Huffman and
# arithmetic; and ImageMagick's (-interlace Plane).
gray_pgm 10840 10840 | cjpeg -grayscale -progressive >"$OUT/jpeg-huff-10840-progressive.jpg"
gray_pgm 10840 10840 | cjpeg -grayscale -progressive -arithmetic >"$OUT/jpeg-arith-10840-progressive.jpg"

# Colour (4:2:0) at its store bound, 9200 x 9200, from a smooth colour
# field with a little noise, like a photograph: the encoder's progression,
# Huffman and arithmetic; jpegtran's default progression of a baseline
# picture; and the image library's (its gray pictures take the same
# progression as the encoder's, and its policy refuses to lay out one this
# large).
python3 - 9200 9200 >"$WORK/colour.ppm" <<'EOF2'
import sys
w, h = int(sys.argv[1]), int(sys.argv[2])
out = sys.stdout.buffer
out.write(b"P6\n%d %d\n255\n" % (w, h))
seed = 12345
base = bytearray()
for x in range(w + 64):
    seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
    jitter = (seed >> 16) % 9 - 4
    base += bytes((max(0, min(255, x * 255 // w + jitter)), 128 + jitter, max(0, min(255, 255 - x * 255 // w - jitter))))
for y in range(h):
    k = 3 * (y % 64)
    row = bytearray(base[k:k + 3 * w])
    row[1::3] = bytes([(y * 255 // h)]) * w
    out.write(row)
EOF2
cjpeg -progressive "$WORK/colour.ppm" >"$OUT/jpeg-huff-9200-colour-progressive.jpg"
cjpeg -progressive -arithmetic "$WORK/colour.ppm" >"$OUT/jpeg-arith-9200-colour-progressive.jpg"
cjpeg "$WORK/colour.ppm" >"$WORK/colour-baseline.jpg"
jpegtran -progressive "$WORK/colour-baseline.jpg" >"$OUT/jpeg-huff-9200-colour-jpegtran.jpg"
"$CONVERT" "$WORK/colour-baseline.jpg" -interlace Plane -quality 90 "$OUT/jpeg-huff-9200-colour-imagemagick.jpg"

# A valid uncompressed RGB TIFF of 5700 x 5700, in 256 x 256 tiles and in
# strips: a smooth colour field with a little noise, like a photograph.
"$CONVERT" -size 5700x5700 -seed 1 gradient:navy-orange \( +clone -attenuate 0.2 +noise Uniform \) -compose over \
  -composite -depth 8 -compress None -define tiff:tile-geometry=256x256 "$OUT/tiff-5700-rgb-tiled-256.tif"
"$CONVERT" "$OUT/tiff-5700-rgb-tiled-256.tif" -compress None "$OUT/tiff-5700-rgb-strips.tif"
ls -l "$OUT"
