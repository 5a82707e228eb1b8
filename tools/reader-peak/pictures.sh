#!/usr/bin/env bash
# Writes pictures of every format variant the picture check counts and
# measures them with vox_reader_peak (see README.md).
#   tools/reader-peak/pictures.sh BUILD OUTDIR survey [SIDE]
#       every variant at SIDE x SIDE (default 1000): the reader's peak in
#       bytes a pixel
#   tools/reader-peak/pictures.sh BUILD OUTDIR edge [VARIANT...]
#       every variant (or those named) at the largest square side its count
#       in the table below admits, and one more: the first must be admitted
#       and decode (result 0, never 7 for memory), the second refused
# Needs convert (imagemagick) and python3.
set -euo pipefail
BUILD=${1:?usage: $0 BUILD OUTDIR survey|edge ...}
OUT=${2:?usage: $0 BUILD OUTDIR survey|edge ...}
MODE=${3:?usage: $0 BUILD OUTDIR survey|edge ...}
shift 3
TOOL=$BUILD/tools/reader-peak/vox_reader_peak
CONVERT=convert-im6.q16
command -v "$CONVERT" >/dev/null || CONVERT=convert
mkdir -p "$OUT"

# variant, the check's bytes a pixel, file name extension, what convert makes
# it from (SIDE stands for the side), type id for the decoder (0: detect),
# and what is done to it then: no-merged rewrites a PSD's resources to say it
# holds no merged picture, so that the library builds it from its layer.
# Some counts include the decoders' own buffers, which the library does not
# count against its limit (BMP and PCX rows, PNG interlacing, WebP output):
# the check is above the peak there, never below.
VARIANTS=(
  "psd-gray8|20|psd|-size SIDE gradient:black-white -colorspace Gray -depth 8 -compress RLE|0"
  "psd-gray16|20|psd|-size SIDE gradient:black-white -colorspace Gray -depth 16 -compress RLE|0"
  "psd-gray8-raw|20|psd|-size SIDE gradient:black-white -colorspace Gray -depth 8 -compress None|0"
  "psd-gray-alpha|20|psd|-size SIDE gradient:black-white -colorspace Gray -alpha set -channel A -evaluate set 50% +channel -depth 8 -compress RLE|0"
  "psd-bitmap|20|psd|-size SIDE pattern:gray50 -monochrome -compress RLE|0"
  "psd-rgb8|16|psd|-size SIDE gradient:red-blue -depth 8 -compress RLE|0"
  "psd-rgb16|16|psd|-size SIDE gradient:red-blue -depth 16 -compress RLE|0"
  "psd-rgba8|16|psd|-size SIDE gradient:red-blue -alpha set -channel A -evaluate set 50% +channel -depth 8 -compress RLE|0"
  "psd-cmyk8|18|psd|-size SIDE gradient:red-blue -colorspace CMYK -depth 8 -compress RLE|0"
  "psd-lab8|16|psd|-size SIDE gradient:red-blue -colorspace Lab -depth 8 -compress RLE|0"
  "psd-gray-layers|28|psd|-size SIDE gradient:black-white -colorspace Gray -depth 8 -compress RLE|0|no-merged"
  "psd-rgb-layers|24|psd|-size SIDE gradient:red-blue -depth 8 -compress RLE|0|no-merged"
  "psd-cmyk-layers|30|psd|-size SIDE gradient:red-blue -colorspace CMYK -depth 8 -compress RLE|0|no-merged"
  "png-rgb8|8|png|-size SIDE gradient:red-blue -depth 8 PNG24:|0"
  "png-rgb16|8|png|-size SIDE gradient:red-blue -depth 16 PNG48:|0"
  "png-rgba16|8|png|-size SIDE gradient:red-blue -alpha set -channel A -evaluate set 50% +channel -depth 16 PNG64:|0"
  "png-gray8|10|png|-size SIDE gradient:black-white -colorspace Gray -depth 8 -define png:color-type=0|0"
  "png-gray16|8|png|-size SIDE gradient:black-white -colorspace Gray -depth 16 -define png:color-type=0|0"
  "png-gray1|10|png|-size SIDE pattern:gray50 -colorspace Gray -depth 1 -define png:color-type=0 -define png:bit-depth=1|0"
  "png-gray-alpha8|8|png|-size SIDE gradient:black-white -colorspace Gray -alpha set -channel A -evaluate set 50% +channel -depth 8 -define png:color-type=4|0"
  "png-gray-alpha16|8|png|-size SIDE gradient:black-white -colorspace Gray -alpha set -channel A -evaluate set 50% +channel -depth 16 -define png:color-type=4|0"
  "png-palette|10|png|-size SIDE gradient:red-blue -depth 8 PNG8:|0"
  "png-palette-trns|18|png|-size SIDE gradient:red-blue -depth 8 -alpha set -channel A -fx 'i%2' +channel PNG8:|0"
  "png-rgb8-interlaced|11|png|-size SIDE gradient:red-blue -depth 8 -interlace PNG PNG24:|0"
  "png-rgb16-interlaced|14|png|-size SIDE gradient:red-blue -depth 16 -interlace PNG PNG48:|0"
  "png-rgba16-interlaced|16|png|-size SIDE gradient:red-blue -alpha set -channel A -evaluate set 50% +channel -depth 16 -interlace PNG PNG64:|0"
  "png-gray16-interlaced|10|png|-size SIDE gradient:black-white -colorspace Gray -depth 16 -interlace PNG -define png:color-type=0|0"
  "png-palette-interlaced|11|png|-size SIDE gradient:red-blue -depth 8 -interlace PNG PNG8:|0"
  "gif|10|gif|-size SIDE gradient:red-blue -depth 8|0"
  "gif-interlaced|10|gif|-size SIDE gradient:red-blue -depth 8 -interlace GIF|0"
  "bmp-24|11|bmp|-size SIDE gradient:red-blue -depth 8 -type TrueColor|0"
  "bmp-32|12|bmp|-size SIDE gradient:red-blue -alpha set -channel A -evaluate set 50% +channel -depth 8 -define bmp:format=bmp4|0"
  "bmp-8|11|bmp|-size SIDE gradient:red-blue -depth 8 -type Palette|0"
  "bmp-1|11|bmp|-size SIDE pattern:gray50 -monochrome|0"
  "tga-24|8|tga|-size SIDE gradient:red-blue -depth 8 -type TrueColor|6"
  "tga-24-rle|8|tga|-size SIDE gradient:red-blue -depth 8 -type TrueColor -compress RLE|6"
  "tga-8-mapped|10|tga|-size SIDE gradient:red-blue -depth 8 -type Palette|6"
  "tga-gray|8|tga|-size SIDE gradient:black-white -colorspace Gray -depth 8 -type Grayscale|6"
  "pcx-24|24|pcx|-size SIDE gradient:red-blue -depth 8 -type TrueColor|0"
  "pcx-8|20|pcx|-size SIDE gradient:red-blue -depth 8 -type Palette|0"
  "pcx-1|19|pcx|-size SIDE pattern:gray50 -monochrome|0"
  "pnm-p6|8|ppm|-size SIDE gradient:red-blue -depth 8|0"
  "pnm-p6-16|8|ppm|-size SIDE gradient:red-blue -depth 16|0"
  "pnm-p5|16|pgm|-size SIDE gradient:black-white -depth 8|0"
  "pnm-p5-16|16|pgm|-size SIDE gradient:black-white -depth 16|0"
  "pnm-p4|16|pbm|-size SIDE pattern:gray50|0"
  "webp-lossy|12|webp|-size SIDE gradient:red-blue -quality 80|0"
  "webp-lossless|12|webp|-size SIDE gradient:red-blue -define webp:lossless=true|0"
  "webp-alpha|13|webp|-size SIDE gradient:red-blue -alpha set -channel A -evaluate set 50% +channel -quality 80|0"
)

# make VARIANT-FIELDS SIDE FILE
make_picture() {
  local fields=$1 side=$2 file=$3
  local recipe post
  IFS='|' read -r _ _ _ recipe _ post <<<"$fields"
  recipe=${recipe//SIDE/${side}x${side}}
  local prefix=""
  # A coder prefix (PNG24: and the like) goes before the file name.
  if [[ $recipe =~ ^(.*)\ ([A-Z0-9]+:)$ ]]; then
    recipe=${BASH_REMATCH[1]}
    prefix=${BASH_REMATCH[2]}
  fi
  eval "$CONVERT $recipe -strip $prefix$file"
  if [ "$post" = no-merged ]; then
    python3 - "$file" <<'PY'
import struct, sys
b = open(sys.argv[1], 'rb').read()
at = 30 + struct.unpack('>I', b[26:30])[0]
length = struct.unpack('>I', b[at:at + 4])[0]
version = b'8BIM' + struct.pack('>H', 0x0421) + b'\0\0' + struct.pack('>I', 6) + b'\0\0\0\1\0\0'
open(sys.argv[1], 'wb').write(b[:at] + struct.pack('>I', len(version)) + version + b[at + 4 + length:])
PY
  fi
}

# The largest square side a count of B bytes a pixel admits below 256 MiB.
edge_side() { python3 -c "import math,sys; b=int(sys.argv[1]); print(math.isqrt(((256<<20)-1)//b))" "$1"; }

selected() {
  [ ${#NAMES[@]} -eq 0 ] && return 0
  local n
  for n in "${NAMES[@]}"; do [ "$n" = "$1" ] && return 0; done
  return 1
}

case $MODE in
  survey)
    SIDE=${1:-1000}
    for v in "${VARIANTS[@]}"; do
      IFS='|' read -r name count ext _ type _ <<<"$v"
      file=$OUT/$name-$SIDE.$ext
      make_picture "$v" "$SIDE" "$file"
      printf '%-24s count %2s  ' "$name" "$count"
      "$TOOL" "$file" "$type" | sed 's/.* check /check /'
    done
    ;;
  edge)
    NAMES=("$@")
    for v in "${VARIANTS[@]}"; do
      IFS='|' read -r name count ext _ type _ <<<"$v"
      selected "$name" || continue
      side=$(edge_side "$count")
      for s in "$side" $((side + 1)); do
        file=$OUT/$name-edge-$s.$ext
        make_picture "$v" "$s" "$file"
        printf '%-24s count %2s side %5s  ' "$name" "$count" "$s"
        "$TOOL" --answer "$file" "$type"
      done
    done
    ;;
  *) echo "unknown mode $MODE" >&2; exit 2 ;;
esac
