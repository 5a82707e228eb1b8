#!/usr/bin/env bash
# Writes 30 ordinary background pictures for measuring the picture decoder
# (bench_image_handle_file under /usr/bin/time -v, one process per file):
# the first 30 photographs of DATA/nonfaces (sorted by path), each filled
# and cropped to 1920 x 1080, in one of ten forms by turn: JPEG baseline
# and progressive, PNG, TIFF with LZW in strips and in 256 x 256 tiles,
# BMP, GIF, WebP, PSD and TGA.
#   tools/make-ordinary-backgrounds.sh DATA OUTDIR
# Needs convert (imagemagick); deterministic for a given version of it.
set -euo pipefail
DATA=${1:?usage: $0 DATA OUTDIR}
OUT=${2:?usage: $0 DATA OUTDIR}
mkdir -p "$OUT"
CONVERT=convert-im6.q16
command -v "$CONVERT" >/dev/null || CONVERT=convert
forms=("jpg::-quality 90" "jpg:progressive:-quality 90 -interlace Plane" "png::" "tif:lzw:-compress LZW"
  "tif:tiled:-compress LZW -define tiff:tile-geometry=256x256" "bmp::" "gif::" "webp::-quality 85" "psd::" "tga::")
i=0
while IFS= read -r photo; do
  form=${forms[$((i % ${#forms[@]}))]}
  ext=${form%%:*}
  rest=${form#*:}
  tag=${rest%%:*}
  options=${rest#*:}
  name=$(printf '%02d-%s%s.%s' "$i" "$(basename "${photo%.*}")" "${tag:+-$tag}" "$ext")
  # shellcheck disable=SC2086
  "$CONVERT" "$photo" -resize 1920x1080^ -gravity center -extent 1920x1080 $options "$OUT/$name"
  i=$((i + 1))
done < <(find "$DATA/nonfaces" -name '*.jpg' | LC_ALL=C sort | head -n 30)
ls -l "$OUT"
