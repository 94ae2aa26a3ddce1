#!/usr/bin/env bash
# Installs what is missing, builds the stand-in host and the product's
# bundle, and retouches a photo with one of the products through the
# stand-in host: directly, or with --editor in the product's editor window
# (needs a display; Apply writes the result).
#   scripts/run.sh [--editor] [--product pellaro|ornilla] [--out FILE] [PHOTO]
# Without PHOTO it uses the astronaut portrait from Debian's python3-skimage
# package (downloaded once into build/sample-cache/, not installed).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/sample_portrait.sh"

product="pellaro"
out=""
photo=""
editor=0
while [ $# -gt 0 ]; do
  case "$1" in
    --editor) editor=1; shift ;;
    --product|--out)
      [ $# -ge 2 ] || { echo "run.sh: $1 needs a value" >&2; exit 2; }
      if [ "$1" = --product ]; then product="$2"; else out="$2"; fi
      shift 2 ;;
    -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    *) photo="$1"; shift ;;
  esac
done
case "$product" in
  pellaro) bundle="Marolventa Pellaro.plugin"; name="Pellaro" ;;
  ornilla) bundle="Marolventa Ornilla.plugin"; name="Ornilla" ;;
  *) echo "run.sh: --product must be pellaro or ornilla" >&2; exit 2 ;;
esac

if [ "$editor" -eq 1 ] && [ -z "${DISPLAY:-}" ]; then
  echo "run.sh: --editor needs a display, and DISPLAY is not set." >&2
  echo "run.sh: run it in a desktop session, or leave out --editor to retouch the photo directly." >&2
  exit 2
fi

# The obvious faults of the photo and --out are found before anything is
# built; photohost checks them fully again.
if [ -n "$photo" ]; then
  if [ ! -e "$photo" ]; then
    echo "run.sh: no such photo: $photo" >&2
    exit 2
  elif [ ! -f "$photo" ]; then
    echo "run.sh: the photo is not a regular file: $photo" >&2
    exit 2
  elif [ ! -r "$photo" ]; then
    echo "run.sh: the photo cannot be read: $photo" >&2
    exit 2
  fi
fi
if [ -n "$out" ] && [ ! -d "$(dirname -- "$out")" ]; then
  echo "run.sh: no folder $(dirname -- "$out") for --out $out" >&2
  exit 2
fi

"$root/scripts/install-deps.sh"
if [ -z "$photo" ]; then
  photo="$(sample_portrait "$root")"
fi

# Only what the run needs: the stand-in host and the product's bundle. Of
# the build's lines only those of work done are shown: none when nothing
# changed.
if ! "$root/scripts/build.sh" --target photohost --target "plugin_$product" 2>&1 |
     { grep --line-buffered -v -e '\] Built target ' -e '^Consolidate compiler generated dependencies of target ' || true; }; then
  echo "run.sh: the build failed" >&2
  exit 1
fi

# The settings folder the installer makes on the target platform.
mkdir -p "${XDG_CONFIG_HOME:-$HOME/.config}/Marolventa"

if [ -z "$out" ]; then
  stem="$(basename "$photo")"
  stem="${stem%.*}"
  mkdir -p "$root/build/results"
  out="$root/build/results/${stem}_${product}.png"
fi

plugin="$root/build/bundles/$bundle"
if [ "$editor" -eq 0 ]; then
  echo "Retouching $photo with Marolventa $name"
  "$root/build/bin/photohost" --plugin "$plugin" --in "$photo" --out "$out"
  echo "Result written to $out"
  exit 0
fi

echo "Opening Marolventa $name's editor over $photo (Apply writes the result, Cancel writes nothing)"
if "$root/build/bin/photohost" --plugin "$plugin" --in "$photo" --out "$out" \
     --sequence parameters,prepare,start,finish; then
  echo "Result written to $out"
else
  echo "run.sh: the editor was cancelled or the run failed; nothing written" >&2
  exit 1
fi
