#!/usr/bin/env bash
# Regenerates the committed theme assets: the display font and its licence, the small icons of
# the file transfer window (drawn from lucide's SVGs in a light stroke on a transparent ground)
# and the program icon (two stacked screens, drawn here by hand). The results are committed, so
# building never needs this script; run it only to change an asset.
#
# Needs: npm, and rsvg-convert (Debian package librsvg2-bin).
# Usage: tools/render_icons.sh [scratch folder]   (default: /tmp/npm-assets; never inside the repo)
set -euo pipefail

CAL_SANS_VERSION=2.0.6
LUCIDE_VERSION=1.87.0
ICON_STROKE="#c8cdd8"   # the theme's text colour, so icons read on the dark ground
ICON_PIXELS=64          # rendered large; the program resamples to the size it shows
APP_ICON_PIXELS=256

# Program icon name -> lucide icon it is drawn from.
ICON_MAP=(
  "up:arrow-up"
  "delete:trash-2"
  "rename:pencil"
  "new_folder:folder-plus"
  "push:upload"
  "pull:download"
  "stop:circle-stop"
  "sdcard:memory-stick"
  "folder:folder"
  "file:file"
  "image:file-image"
  "loading:loader-circle"
  "warning:triangle-alert"
  "pdf:file-type"
  "archive:file-archive"
  "video:file-video"
  "audio:file-audio"
  "package:package"
  "text:file-text"
  "chevron_down:chevron-down"   # the theme's option menus
  "check:check"                 # the theme's check boxes
)

repo=$(cd "$(dirname "$0")/.." && pwd)
scratch=${1:-/tmp/npm-assets}
case "$(realpath -m "$scratch")/" in
  "$repo"/*) echo "scratch folder must lie outside the repository" >&2; exit 1 ;;
esac
for tool in npm rsvg-convert; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

mkdir -p "$scratch"
if [ ! -f "$scratch/package.json" ]; then
  (cd "$scratch" && npm init -y >/dev/null)
fi
(cd "$scratch" && npm install --no-audit --no-fund --silent \
  "cal-sans@$CAL_SANS_VERSION" "lucide-static@$LUCIDE_VERSION")
modules="$scratch/node_modules"

assets="$repo/assets"
mkdir -p "$assets/fonts" "$assets/icons"

# Font: the variable build registers as the family "Cal Sans".
cp "$modules/cal-sans/fonts/calsans-var-full/CalSansVF.ttf" "$assets/fonts/CalSans-Regular.ttf"
cp "$modules/cal-sans/OFL.txt" "$assets/fonts/OFL.txt"

# Icons.
cp "$modules/lucide-static/LICENSE" "$assets/icons/LICENSE"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for entry in "${ICON_MAP[@]}"; do
  name=${entry%%:*}
  source_name=${entry#*:}
  svg="$modules/lucide-static/icons/$source_name.svg"
  [ -f "$svg" ] || { echo "lucide has no icon '$source_name'" >&2; exit 1; }
  sed "s/currentColor/$ICON_STROKE/g" "$svg" >"$work/$name.svg"
  rsvg-convert -w "$ICON_PIXELS" -h "$ICON_PIXELS" -f png -o "$assets/icons/$name.png" "$work/$name.svg"
done

# Program icon: a dual-screen handheld, the wide top screen over the smaller bottom one.
cat >"$work/icon.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <defs>
    <linearGradient id="top" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#6A4BF4"/>
      <stop offset="1" stop-color="#A241ED"/>
    </linearGradient>
    <linearGradient id="bottom" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#4000D4"/>
      <stop offset="1" stop-color="#936aad"/>
    </linearGradient>
  </defs>
  <rect x="14" y="12" width="228" height="134" rx="22" fill="#1e2128" stroke="#c8cdd8" stroke-width="6"/>
  <rect x="30" y="27" width="196" height="104" rx="10" fill="url(#top)"/>
  <rect x="104" y="146" width="48" height="10" fill="#2d3139"/>
  <rect x="38" y="156" width="180" height="92" rx="20" fill="#1e2128" stroke="#c8cdd8" stroke-width="6"/>
  <rect x="62" y="170" width="132" height="64" rx="8" fill="url(#bottom)"/>
</svg>
SVG
rsvg-convert -w "$APP_ICON_PIXELS" -h "$APP_ICON_PIXELS" -f png -o "$assets/icon.png" "$work/icon.svg"

echo "assets written under $assets"
