#!/usr/bin/env bash
# Writes large pictures whose cost lies in how their scans or tiles are laid
# out or how they are entropy coded, for timing the picture decoder one
# process per file (bench_image_handle_file under /usr/bin/time -v):
#   tools/make-scan-pictures.sh OUTDIR
# JPEGs of one flat gray written by cjpeg with scan scripts (cjpeg refuses
# an invalid script, so the scan headers the encoder never writes are
# patched in afterwards), and an uncompressed RGB TIFF in tiles and in
# strips written by the image library. Then JPEGs whose every block is
# alike, written by a small baseline writer below and recoded without loss
# by jpegtran into arithmetic-coded and progressive forms; valid
# progressive JPEGs of more than 64 scans and of deep successive
# approximation; a baseline JPEG whose components share one id; JPEG
# TIFFs whose tiles are arithmetic-coded (sequential and progressive)
# copies of one such JPEG, laid out by a small TIFF writer below; and a
# small TIFF whose directory gives its sides twice, out of order.
# Needs cjpeg and jpegtran (libjpeg-turbo-progs), python3 and convert
# (imagemagick); deterministic for given versions of them. The files are
# large (up to 130 MB, 670 MB in all); none is kept in the tree.
set -euo pipefail
case "${1:-}" in
  -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
esac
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

# uniform_jpeg FILE W H COMPONENTS CONTENT: a baseline Huffman JPEG of W x H
# whose every block holds the same coefficients, CONTENT "last" (only
# coefficient 63 set, to 1), "every" (all 64 set, to 15), "ac512" (every AC
# coefficient 512, the DC 0) or "zero"; 1
# component gray, 3 colour (all 1x1), 4 CMYK (Adobe marker, transform 0).
# Quantisation all ones. The entropy data repeats once byte-aligned, so any
# size is written at disk speed. jpegtran then recodes it without loss; it
# decodes every block doing so and fails on a warning, which checks the
# writer.
uniform_jpeg() {
  python3 - "$@" <<'EOF'
import sys
from math import gcd

path, width, height, count, content = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
# The luminance DC and AC tables of ITU T.81 Annex K (K.3, K.5), which
# cover every symbol 8-bit samples use.
DC_BITS = bytes([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0])
DC_VALS = bytes(range(12))
AC_BITS = bytes([0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 125])
AC_VALS = bytes.fromhex(
    "01020300041105122131410613516107227114328191a1082342b1c11552d1f0"
    "2433627282090a161718191a25262728292a3435363738393a43444546474849"
    "4a535455565758595a636465666768696a737475767778797a83848586878889"
    "8a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5"
    "c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8"
    "f9fa")


def codes(bits, vals):
    table, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(bits[length - 1]):
            table[vals[k]] = format(code, "0%db" % length)
            code, k = code + 1, k + 1
        code <<= 1
    return table


DC, AC = codes(DC_BITS, DC_VALS), codes(AC_BITS, AC_VALS)

# One block's coefficients in zigzag order. "every" sets each of the 64
# to 15: its bits 0-3 all set, every successive-approximation step of the
# default progression has a bit of every coefficient to send.
if content == "last":
    block = [0] * 63 + [1]
elif content == "every":
    block = [15] * 64
elif content == "zero":
    block = [0] * 64
elif content == "ac512":
    block = [0] + [512] * 63
else:
    sys.exit("content: last, every, zero or ac512")


def magnitude(v):
    size = abs(v).bit_length()
    return size, (format(v if v > 0 else v + (1 << size) - 1, "0%db" % size) if size else "")


def block_bits(dc_diff):
    size, extra = magnitude(dc_diff)
    out, run = [DC[size], extra], 0
    for v in block[1:]:
        if v == 0:
            run += 1
            continue
        while run > 15:
            out.append(AC[0xF0])
            run -= 16
        size, extra = magnitude(v)
        out += [AC[(run << 4) | size], extra]
        run = 0
    if run:
        out.append(AC[0x00])
    return "".join(out)


# Every block alike: the first unit differs only by its DC difference from
# the predictor's start at 0, so the bits past it repeat every unit.
first = block_bits(block[0]) * count
later = block_bits(0) * count
units = ((width + 7) // 8) * ((height + 7) // 8)
a, p = len(first), len(later)
total = a + (units - 1) * p
nbytes = (total + 7) // 8
start = (a + 7) // 8  # the first byte wholly past the first unit
period = p * 8 // gcd(p, 8) // 8  # bytes after which the bits repeat


def to_bytes(bits):
    bits += "1" * (-len(bits) % 8)
    return int(bits, 2).to_bytes(len(bits) // 8, "big") if bits else b""


def stuff(data):
    return data.replace(b"\xff", b"\xff\x00")


def segment(marker, body):
    return bytes([0xFF, marker]) + (len(body) + 2).to_bytes(2, "big") + body


header = b"\xff\xd8"
if count == 4:  # Adobe, transform 0: the components are CMYK as they stand
    header += segment(0xEE, b"Adobe\x00\x64\x00\x00\x00\x00\x00")
else:
    header += segment(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
header += segment(0xDB, b"\x00" + b"\x01" * 64)
header += segment(0xC0, bytes([8]) + height.to_bytes(2, "big") + width.to_bytes(2, "big") + bytes([count]) +
                  b"".join(bytes([c + 1, 0x11, 0]) for c in range(count)))
header += segment(0xC4, b"\x00" + DC_BITS + DC_VALS + b"\x10" + AC_BITS + AC_VALS)
header += segment(0xDA, bytes([count]) + b"".join(bytes([c + 1, 0]) for c in range(count)) + b"\x00\x3f\x00")

with open(path, "wb") as out:
    out.write(header)
    if nbytes <= start + period + 1:
        out.write(stuff(to_bytes(first + later * (units - 1))))
    else:
        need = (8 * (start + period) - a + p - 1) // p
        known = to_bytes(first + later * need)
        out.write(stuff(known[:start]))
        unit = known[start:start + period]
        body = nbytes - 1 - start  # whole bytes past the first unit, then the last
        chunk = stuff(unit) * max(1, (1 << 20) // len(unit))
        whole, rest = divmod(body, period)
        per_chunk = len(chunk) // len(stuff(unit))
        for _ in range(whole // per_chunk):
            out.write(chunk)
        out.write(stuff(unit) * (whole % per_chunk) + stuff(unit[:rest]))
        last = unit[rest]
        if total % 8:
            last |= (1 << (8 - total % 8)) - 1
        out.write(stuff(bytes([last])))
    out.write(b"\xff\xd9")
EOF
}

# Arithmetic coding, which has no floor of bytes a block: a sequential
# (one-scan) arithmetic JPEG of 16000 x 16000 whose every block codes only
# its last coefficient, CMYK (about 200 bytes) and gray; and their Huffman
# sources, the same coefficients at Huffman's cost, for comparison.
uniform_jpeg "$OUT/jpeg-huff-16000-cmyk-sequential-last-coefficient.jpg" 16000 16000 4 last
jpegtran -arithmetic "$OUT/jpeg-huff-16000-cmyk-sequential-last-coefficient.jpg" \
  >"$OUT/jpeg-arith-16000-cmyk-sequential-last-coefficient.jpg"
uniform_jpeg "$OUT/jpeg-huff-16000-gray-sequential-last-coefficient.jpg" 16000 16000 1 last
jpegtran -arithmetic "$OUT/jpeg-huff-16000-gray-sequential-last-coefficient.jpg" \
  >"$OUT/jpeg-arith-16000-gray-sequential-last-coefficient.jpg"

# Every coefficient of every block set, gray at the store bound, 10840 x
# 10840: the decoder's default progression (jpegtran -progressive),
# arithmetic (about 15 MB) and Huffman (about 100 MB); the same
# coefficients sequential, Huffman (the writer's) and arithmetic.
every="$OUT/jpeg-huff-10840-sequential-every-coefficient.jpg"
uniform_jpeg "$every" 10840 10840 1 every
jpegtran -arithmetic "$every" >"$OUT/jpeg-arith-10840-sequential-every-coefficient.jpg"
jpegtran -progressive -arithmetic "$every" >"$OUT/jpeg-arith-10840-progressive-every-coefficient.jpg"
jpegtran -progressive "$every" >"$OUT/jpeg-huff-10840-progressive-every-coefficient.jpg"

# Unfinished progressions at the store bound, arithmetic, of one flat gray
# (every block all zero, so each scan codes next to nothing): DC alone, and
# DC in 11 scans (first at Al 10, then refined a bit a scan down to 0); no
# AC is sent, which the standard allows.
uniform_jpeg "$WORK/flat-10840.jpg" 10840 10840 1 zero
echo "0: 0-0, 0, 0;" >"$WORK/dc-only.txt"
{
  echo "0: 0-0, 0, 10;"
  for al in $(seq 9 -1 0); do echo "0: 0-0, $((al + 1)), $al;"; done
} >"$WORK/dc-11-scans.txt"
jpegtran -arithmetic -scans "$WORK/dc-only.txt" "$WORK/flat-10840.jpg" >"$OUT/jpeg-arith-10840-flat-dc-only.jpg"
jpegtran -arithmetic -scans "$WORK/dc-11-scans.txt" "$WORK/flat-10840.jpg" >"$OUT/jpeg-arith-10840-flat-11-dc-scans.jpg"

# Valid progressive JPEGs of more than 64 scans (jpegtran takes up to 100):
# photograph-like pictures of 640 x 480 and 1920 x 1080, gray and colour
# (4:2:0), recoded by jpegtran with scripts of 65 and of 100 scans
# (DC, then AC bands split into single coefficients, with successive
# approximation where the count needs more). Huffman.
# Gray, 65: DC in two bits, then each AC coefficient alone.
{
  printf '0: 0-0, 0, 1;\n0: 0-0, 1, 0;\n'
  for k in $(seq 1 63); do echo "0: $k-$k, 0, 0;"; done
} >"$WORK/gray-65.txt"
# Gray, 100: DC in two bits, coefficients 1-35 each in two bits, 36-63 alone.
{
  printf '0: 0-0, 0, 1;\n0: 0-0, 1, 0;\n'
  for k in $(seq 1 35); do echo "0: $k-$k, 0, 1;"; done
  for k in $(seq 1 35); do echo "0: $k-$k, 1, 0;"; done
  for k in $(seq 36 63); do echo "0: $k-$k, 0, 0;"; done
} >"$WORK/gray-100.txt"
# Colour, 65: DC of all three, each chroma's AC in one scan, luma's AC
# coefficients 1-61 alone and 62-63 together.
{
  printf '0,1,2: 0-0, 0, 0;\n1: 1-63, 0, 0;\n2: 1-63, 0, 0;\n'
  for k in $(seq 1 61); do echo "0: $k-$k, 0, 0;"; done
  echo "0: 62-63, 0, 0;"
} >"$WORK/colour-65.txt"
# Colour, 100: DC of all three in two bits, each chroma's AC in two bits,
# luma's coefficients 1-31 each in two bits and 32-63 alone.
{
  printf '0,1,2: 0-0, 0, 1;\n1: 1-63, 0, 1;\n2: 1-63, 0, 1;\n'
  for k in $(seq 1 31); do echo "0: $k-$k, 0, 1;"; done
  printf '0,1,2: 0-0, 1, 0;\n1: 1-63, 1, 0;\n2: 1-63, 1, 0;\n'
  for k in $(seq 1 31); do echo "0: $k-$k, 1, 0;"; done
  for k in $(seq 32 63); do echo "0: $k-$k, 0, 0;"; done
} >"$WORK/colour-100.txt"
# The content: the image library's seeded plasma, softened, with a little
# noise: detail at every frequency like a photograph, and no input file.
for size in 640x480 1920x1080; do
  "$CONVERT" -size "$size" -seed 7 plasma:fractal -blur 0x1 -attenuate 0.3 +noise Gaussian "$WORK/photo-$size.ppm"
  cjpeg -quality 90 -grayscale "$WORK/photo-$size.ppm" >"$WORK/photo-$size-gray.jpg"
  cjpeg -quality 90 "$WORK/photo-$size.ppm" >"$WORK/photo-$size-colour.jpg"
  for form in gray colour; do
    for scans in 65 100; do
      jpegtran -scans "$WORK/$form-$scans.txt" "$WORK/photo-$size-$form.jpg" \
        >"$OUT/jpeg-huff-$size-$form-$scans-scans.jpg"
    done
  done
done

# Deep successive approximation on photograph-like content: gray 10240 x
# 10240, a smooth gradient with a little noise, DC in 4 scans (3 bits
# short, then a bit a scan) and AC in 6 (5 bits short, then a bit a scan):
# 10 scans. The same picture in the encoder's default progression, for
# comparison. Huffman.
python3 - 10240 10240 >"$WORK/gradient.pgm" <<'EOF'
import sys
w, h = int(sys.argv[1]), int(sys.argv[2])
out = sys.stdout.buffer
out.write(b"P5\n%d %d\n255\n" % (w, h))
seed = 12345
base = bytearray()
for x in range(w + 64):
    seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
    base.append(8 + x * 160 // w + (seed >> 16) % 9 - 4)
# Each row shifts the noise and adds a vertical gradient (a byte table is
# fast where a loop over 100 M samples is not).
tables = [bytes(min(255, v + k) for v in range(256)) for k in range(81)]
for y in range(h):
    k = y % 64
    out.write(bytes(base[k:k + w]).translate(tables[y * 80 // h]))
EOF
{
  echo "0: 0-0, 0, 3;"
  for al in 2 1 0; do echo "0: 0-0, $((al + 1)), $al;"; done
  echo "0: 1-63, 0, 5;"
  for al in 4 3 2 1 0; do echo "0: 1-63, $((al + 1)), $al;"; done
} >"$WORK/deep.txt"
cjpeg -grayscale -scans "$WORK/deep.txt" "$WORK/gradient.pgm" >"$OUT/jpeg-huff-10240-gray-deep-approximation.jpg"
cjpeg -grayscale -progressive "$WORK/gradient.pgm" >"$OUT/jpeg-huff-10240-gray-progressive.jpg"

# A baseline colour JPEG of 640 x 480 (the plasma above) whose frame gives
# every component id 1, and whose scan names each by that id: against the
# unique-id rule, yet libjpeg maps each scan entry to the next component of
# that id and decodes it.
python3 - "$WORK/photo-640x480-colour.jpg" "$OUT/jpeg-huff-640x480-colour-same-component-ids.jpg" <<'EOF'
import sys
b = bytearray(open(sys.argv[1], "rb").read())
at = 2
while b[at + 1] != 0xDA:
    length = (b[at + 2] << 8) | b[at + 3]
    if b[at + 1] == 0xC0:
        for c in range(b[at + 9]):
            b[at + 10 + 3 * c] = 1
    at += 2 + length
for c in range(b[at + 4]):
    b[at + 5 + 2 * c] = 1
open(sys.argv[2], "wb").write(b)
EOF

# Either side of the check's scan budget, one flat gray: 63 AC first
# scans at 6900 and 7000 a side, Huffman; 64 scans (refine62) at 3900 and
# 4000, arithmetic (its refinements are charged more). The smaller of each
# pair decodes, the larger is refused.
make jpeg-huff-6900-63-ac-first-scans.jpg 6900 spectral63.txt
make jpeg-huff-7000-63-ac-first-scans.jpg 7000 spectral63.txt
make jpeg-arith-3900-64-scans.jpg 3900 refine62.txt arithmetic
make jpeg-arith-4000-64-scans.jpg 4000 refine62.txt arithmetic
# jpeg_tiff FILE WIDTH HEIGHT TILE STREAM: an RGB TIFF (three 8-bit
# samples, photometric RGB, JPEG compression 7) of WIDTH x HEIGHT in TILE x
# TILE tiles, every tile its own copy of the JPEG file STREAM, whole (no
# JPEGTables).
jpeg_tiff() {
  python3 - "$@" <<'EOF'
import struct
import sys

path, width, height, tile, stream = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
data = open(stream, "rb").read()
tiles = ((width + tile - 1) // tile) * ((height + tile - 1) // tile)
bits_at = 8
data_at = bits_at + 6
size = len(data) + (len(data) & 1)
offsets_at = data_at + tiles * size
counts_at = offsets_at + 4 * tiles
directory_at = counts_at + 4 * tiles
entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 3, bits_at), (259, 3, 1, 7), (262, 3, 1, 2),
           (277, 3, 1, 3), (284, 3, 1, 1), (322, 4, 1, tile), (323, 4, 1, tile), (324, 4, tiles, offsets_at),
           (325, 4, tiles, counts_at)]
with open(path, "wb") as out:
    out.write(b"II*\x00" + struct.pack("<I", directory_at) + struct.pack("<3H", 8, 8, 8))
    piece = data + b"\x00" * (size - len(data))
    for _ in range(tiles):
        out.write(piece)
    out.write(b"".join(struct.pack("<I", data_at + i * size) for i in range(tiles)))
    out.write(struct.pack("<I", len(data)) * tiles)
    out.write(struct.pack("<H", len(entries)))
    for tag, kind, count, value in entries:
        inline = kind == 3 and count == 1
        out.write(struct.pack("<HHIHH", tag, kind, count, value, 0) if inline else
                  struct.pack("<HHII", tag, kind, count, value))
    out.write(b"\x00" * 4)
EOF
}

# JPEG-compressed RGB TIFFs whose cost is in how their tiles are coded:
# every 256 x 256 tile a block pattern of every AC coefficient 512
# (quantisers 1) recoded by jpegtran into arithmetic coding, which makes the
# decoder take every decision of every block in a few bytes. Sequential at
# 4690 x 4690 (about 9.6 MB, past the scan budget), at 2048 x 2048 (within
# it), and progressive at 4690 x 4690.
uniform_jpeg "$WORK/tile-ac512.jpg" 256 256 3 ac512
jpegtran -arithmetic "$WORK/tile-ac512.jpg" >"$WORK/tile-ac512-arith.jpg"
jpegtran -arithmetic -progressive "$WORK/tile-ac512.jpg" >"$WORK/tile-ac512-arith-progressive.jpg"
jpeg_tiff "$OUT/tiff-jpeg-arith-4690-rgb-tiled-256.tif" 4690 4690 256 "$WORK/tile-ac512-arith.jpg"
jpeg_tiff "$OUT/tiff-jpeg-arith-2048-rgb-tiled-256.tif" 2048 2048 256 "$WORK/tile-ac512-arith.jpg"
jpeg_tiff "$OUT/tiff-jpeg-arith-4690-rgb-tiled-256-progressive.tif" 4690 4690 256 \
  "$WORK/tile-ac512-arith-progressive.jpg"

# A gray TIFF whose directory gives its sides twice, 12000 first and 64
# after, out of order: a reader keeping the last value sees a small
# picture, one keeping the first a large one. Its one strip is 64 rows of
# 64 bytes, deflated.
python3 - "$OUT/tiff-sides-given-twice.tif" <<'EOF'
import struct
import sys
import zlib

data = zlib.compress(b"\x80" * 64 * 64, 9)
entries = [(256, 4, 1, 12000), (257, 4, 1, 12000), (258, 3, 1, 8), (259, 3, 1, 8), (262, 3, 1, 1),
           (273, 4, 1, 8), (277, 3, 1, 1), (278, 4, 1, 64), (279, 4, 1, len(data)), (256, 4, 1, 64),
           (257, 4, 1, 64)]
size = len(data) + (len(data) & 1)
with open(sys.argv[1], "wb") as out:
    out.write(b"II*\x00" + struct.pack("<I", 8 + size) + data + b"\x00" * (size - len(data)))
    out.write(struct.pack("<H", len(entries)))
    for tag, kind, count, value in entries:
        out.write(struct.pack("<HHII", tag, kind, count, value) if kind == 4 else
                  struct.pack("<HHIHH", tag, kind, count, value, 0))
    out.write(b"\x00" * 4)
EOF

ls -l "$OUT"
