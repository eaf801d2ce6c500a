#!/usr/bin/env bash
# Draws the application's icons and writes every size and format the build
# and the web UI use. The outputs are committed; run this again only when the
# artwork changes.
#
#   icons/32x32.png, 128x128.png, 128x128@2x.png  app icon (window and bundle)
#   icons/icon.icns, icons/icon.ico                 app icon for packaging
#   static/favicon.png, static/icons/icon.png web UI icon (same bytes)
#   static/icons/icon.ico                        web UI icon, six PNG sizes
#   static/tray/template.png, color.png          menu-bar images
#
# Needs ImageMagick (/usr/bin/convert) and node.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
convert=/usr/bin/convert
orange='#ff6d2f'
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Shapes are drawn in a 1000 x 1000 box, eight times larger than the output,
# and reduced with a box filter, so every pixel's alpha is its exact coverage.
supersample=8

# The mark: an opening and a closing bracket, the bottom of the first joined to
# the top of the second by one diagonal stroke, all with round ends.
mark='polyline 330,300 160,500 330,700 670,300 840,500 670,700'

# render SIZE OUT MVG...: draws the MVG primitives and writes an 8-bit RGBA PNG.
render() {
  local size="$1" out="$2"
  shift 2
  local big=$((size * supersample))
  local scale
  scale="$(awk -v b="$big" 'BEGIN { printf "%.6f", b / 1000 }')"
  mkdir -p "$(dirname "$out")"
  "$convert" -size "${big}x${big}" xc:none \
    -draw "scale $scale,$scale $*" \
    -scale "${size}x${size}" \
    -strip -define png:exclude-chunks=date,time \
    "PNG32:$out"
}

app_icon() {
  render "$1" "$2" \
    "fill $orange stroke none roundrectangle 0,0 1000,1000 180,180" \
    "fill none stroke white stroke-width 92 stroke-linecap round stroke-linejoin round $mark"
}

web_icon() {
  render "$1" "$2" \
    "fill $orange stroke none circle 500,500 500,0" \
    "fill none stroke white stroke-width 120 stroke-linecap round line 290,300 710,300 line 500,300 500,730"
}

tray_template() {
  render "$1" "$2" \
    "fill none stroke black stroke-width 120 stroke-linecap round stroke-linejoin round $mark"
}

# pack ico OUT PNG...: an ICO file holding the PNG files as they are, in order.
# pack icns OUT TYPE=PNG...: an ICNS file with one PNG element per pair.
pack() {
  node --input-type=module - "$@" <<'EOF'
import { readFileSync, writeFileSync } from 'node:fs';

const [kind, out, ...inputs] = process.argv.slice(2);

function pngSize(png) {
  if (png.toString('latin1', 1, 4) !== 'PNG') throw new Error('not a PNG file');
  return { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
}

if (kind === 'ico') {
  const images = inputs.map((file) => readFileSync(file));
  const header = Buffer.alloc(6 + 16 * images.length);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(images.length, 4);
  let offset = header.length;
  images.forEach((png, i) => {
    const { width, height } = pngSize(png);
    const entry = 6 + 16 * i;
    header.writeUInt8(width >= 256 ? 0 : width, entry);
    header.writeUInt8(height >= 256 ? 0 : height, entry + 1);
    header.writeUInt8(0, entry + 2);
    header.writeUInt8(0, entry + 3);
    header.writeUInt16LE(1, entry + 4);
    header.writeUInt16LE(32, entry + 6);
    header.writeUInt32LE(png.length, entry + 8);
    header.writeUInt32LE(offset, entry + 12);
    offset += png.length;
  });
  writeFileSync(out, Buffer.concat([header, ...images]));
} else if (kind === 'icns') {
  const chunks = inputs.map((pair) => {
    const [type, file] = pair.split('=');
    const png = readFileSync(file);
    const head = Buffer.alloc(8);
    head.write(type, 0, 'latin1');
    head.writeUInt32BE(8 + png.length, 4);
    return Buffer.concat([head, png]);
  });
  const body = Buffer.concat(chunks);
  const head = Buffer.alloc(8);
  head.write('icns', 0, 'latin1');
  head.writeUInt32BE(8 + body.length, 4);
  writeFileSync(out, Buffer.concat([head, body]));
} else {
  throw new Error(`unknown kind ${kind}`);
}
EOF
}

# Application icon.
for size in 16 24 32 48 64 128 256 512 1024; do
  app_icon "$size" "$work/app-$size.png"
done
mkdir -p "$root/icons"
cp "$work/app-32.png" "$root/icons/32x32.png"
cp "$work/app-128.png" "$root/icons/128x128.png"
cp "$work/app-256.png" "$root/icons/128x128@2x.png"
pack ico "$root/icons/icon.ico" \
  "$work"/app-{32,16,24,48,64,256}.png
pack icns "$root/icons/icon.icns" \
  "icp4=$work/app-16.png" "icp5=$work/app-32.png" \
  "ic07=$work/app-128.png" "ic08=$work/app-256.png" "ic09=$work/app-512.png" \
  "ic10=$work/app-1024.png" "ic11=$work/app-32.png" "ic12=$work/app-64.png" \
  "ic13=$work/app-256.png" "ic14=$work/app-512.png"

# Web UI icon.
for size in 16 24 32 48 64 256 512; do
  web_icon "$size" "$work/web-$size.png"
done
mkdir -p "$root/static/icons" "$root/static/tray"
cp "$work/web-512.png" "$root/static/favicon.png"
cp "$work/web-512.png" "$root/static/icons/icon.png"
pack ico "$root/static/icons/icon.ico" \
  "$work"/web-{32,16,24,48,64,256}.png

# Menu-bar images.
tray_template 64 "$root/static/tray/template.png"
app_icon 64 "$root/static/tray/color.png"
