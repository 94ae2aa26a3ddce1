#!/usr/bin/env bash
# Installs what is missing, builds, and retouches a photo with one of the
# products through the stand-in host (without the editor window).
#   scripts/run.sh [--product pellaro|ornilla] [--out FILE] [PHOTO]
# Without PHOTO it uses the astronaut portrait from Debian's python3-skimage
# package (downloaded once into build/sample-cache/, not installed).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

product="pellaro"
out=""
photo=""
while [ $# -gt 0 ]; do
  case "$1" in
    --product|--out)
      [ $# -ge 2 ] || { echo "run.sh: $1 needs a value" >&2; exit 2; }
      if [ "$1" = --product ]; then product="$2"; else out="$2"; fi
      shift 2 ;;
    -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    *) photo="$1"; shift ;;
  esac
done
case "$product" in
  pellaro) bundle="Marolventa Pellaro.plugin"; name="Pellaro" ;;
  ornilla) bundle="Marolventa Ornilla.plugin"; name="Ornilla" ;;
  *) echo "run.sh: --product must be pellaro or ornilla" >&2; exit 2 ;;
esac

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

# The settings folder the installer makes on the target platform.
mkdir -p "${XDG_CONFIG_HOME:-$HOME/.config}/Marolventa"

sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"

sample_portrait() {
  local cache="$root/build/sample-cache"
  local png="$cache/astronaut.png"
  if [ ! -f "$png" ]; then
    mkdir -p "$cache"
    local work
    work="$(mktemp -d)"
    # apt verifies the package against the signed archive lists.
    if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$work"; fi
    if ! (cd "$work" && apt-get download -qq python3-skimage) >/dev/null 2>&1; then
      $sudo_cmd apt-get update -qq >&2
      (cd "$work" && apt-get download -qq python3-skimage) >&2
    fi
    dpkg -x "$work"/python3-skimage_*.deb "$work/unpacked"
    local found
    found="$(find "$work/unpacked" -path '*/skimage/data/astronaut.png' | head -n 1)"
    if [ -z "$found" ]; then
      echo "run.sh: the package holds no astronaut.png" >&2
      rm -rf "$work"
      exit 1
    fi
    cp "$found" "$png.part" && mv "$png.part" "$png"
    rm -rf "$work"
  fi
  echo "$png"
}

if [ -z "$photo" ]; then
  photo="$(sample_portrait)"
fi
if [ ! -f "$photo" ]; then
  echo "run.sh: no such photo: $photo" >&2
  exit 2
fi
if [ -z "$out" ]; then
  stem="$(basename "$photo")"
  stem="${stem%.*}"
  mkdir -p "$root/build/results"
  out="$root/build/results/${stem}_${product}.png"
fi

echo "Retouching $photo with Marolventa $name"
"$root/build/bin/photohost" --plugin "$root/build/bundles/$bundle" --in "$photo" --out "$out"
echo "Result written to $out"
