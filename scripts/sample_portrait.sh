# Sourced by run.sh and screenshot.sh: sample_portrait ROOT prints the path of
# the astronaut portrait from Debian's python3-skimage package, downloaded
# once into ROOT/build/sample-cache/ and unpacked there (not installed).
sample_portrait() {
  local root="$1"
  local cache="$root/build/sample-cache"
  local png="$cache/astronaut.png"
  local sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  if [ ! -f "$png" ]; then
    mkdir -p "$cache"
    local work
    work="$(mktemp -d)"
    # apt verifies the package against the signed archive lists.
    if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$work"; fi
    if ! (cd "$work" && apt-get download -qq python3-skimage) >/dev/null 2>&1; then
      $sudo_cmd apt-get -o DPkg::Lock::Timeout=900 update -qq >&2
      (cd "$work" && apt-get download -qq python3-skimage) >&2
    fi
    dpkg -x "$work"/python3-skimage_*.deb "$work/unpacked"
    local found
    found="$(find "$work/unpacked" -path '*/skimage/data/astronaut.png' | head -n 1)"
    if [ -z "$found" ]; then
      echo "the package holds no astronaut.png" >&2
      rm -rf "$work"
      return 1
    fi
    cp "$found" "$png.part" && mv "$png.part" "$png"
    rm -rf "$work"
  fi
  echo "$png"
}
