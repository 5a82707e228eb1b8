#!/bin/sh
# Renders an avatar package and lays its rest pose and visemes out, labelled,
# in one picture. Needs ImageMagick's convert and montage (package
# imagemagick) and the label font DejaVu Sans (fonts-dejavu-core); both are
# in VOX_TOOL_PACKAGES of scripts/setup.sh. FONT names another font file.
#   tools/render-avatar/contact-sheet.sh PACKAGE OUT.png [BUILD_DIR]
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${3:-$root/build}
# ImageMagick's default label font (Helvetica) is not on a Debian system.
font=${FONT:-/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf}
if [ ! -f "$font" ]; then
  echo "contact-sheet: no label font $font (install fonts-dejavu-core, or set FONT)" >&2
  exit 2
fi
frames=$(mktemp -d)
trap 'rm -rf "$frames"' EXIT
"$build/tools/render-avatar/render-avatar" "$1" "$frames" >/dev/null
i=0
for cell in "rest:rest" "viseme_1:1 in_shPH_A" "viseme_2:2 in_shPH_O" "viseme_3:3 in_shPH_E" \
            "viseme_4:4 in_shPH_U" "viseme_5:5 in_shPH_F" "viseme_6:6 in_shPH_M" \
            "viseme_7:7 in_shPH_S" "viseme_16:16 in_VAD"; do
  # The head of a 640 x 480 frame.
  convert "$frames/${cell%%:*}.png" -crop 300x340+170+8 +repage -set label "${cell#*:}" "$frames/cell_$i.png"
  i=$((i + 1))
done
montage "$frames"/cell_[0-8].png -tile 3x -geometry +4+4 -font "$font" -pointsize 20 -background white "$2"
