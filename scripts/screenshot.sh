#!/usr/bin/env bash
# Makes the README's screenshot: Marolventa Pellaro's editor over the sample
# portrait, drawn in an Xvfb server of its own and read back from the
# window's frame.
#   scripts/screenshot.sh [OUT.png]   (default docs/editor.png)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/sample_portrait.sh"
out="${1:-$root/docs/editor.png}"

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
photo="$(sample_portrait "$root")"
mkdir -p "$(dirname "$out")"

# A private home, so the screenshot shows the editor's defaults.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.config/Marolventa"
tool="$root/build/tools/screenshot/Marolventa Pellaro.plugin/Contents/Linux/editor-screenshot"
HOME="$home" env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME \
  xvfb-run --auto-servernum --server-args="-screen 0 1280x900x24 -nolisten tcp" "$tool" "$photo" "$out"
