#!/usr/bin/env bash
# Runs the plain suite of build/ again as a throwaway user who is not root
# (made for this run, without sudo), so a test that passes only for root
# fails here. Run as root, after the suite has run once as root. The user
# owns build/ for the run (the tests write there: the OpenCL runtime's
# cache, ctest's records), has a home of its own, and reads the sources;
# at the end build/ goes back to its owner and the user and its home are
# removed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
if [ "$(id -u)" -ne 0 ]; then
  echo "test-as-user.sh: run as root (it makes a user)" >&2
  exit 2
fi

user="mvtest$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')"
owner="$(stat -c %u:%g "$build")"
useradd --create-home --shell /bin/sh "$user"
# Folders above the tree that other users may not pass through (a checkout
# under /root, say) are opened to them for the run and closed again after.
opened=()
cleanup() {
  chown -R "$owner" "$build"
  userdel --force --remove "$user" 2>/dev/null || true
  local entry
  for entry in "${opened[@]}"; do chmod "${entry%%:*}" "${entry#*:}"; done
}
trap cleanup EXIT
chown -R "$user:" "$build"
dir="$root"
while [ "$dir" != "/" ]; do
  dir="$(dirname "$dir")"
  mode="$(stat -c %a "$dir")"
  if [ $(( 0$mode & 1 )) -eq 0 ]; then
    opened+=("$mode:$dir")
    chmod o+x "$dir"
  fi
done
home="$(getent passwd "$user" | cut -d: -f6)"

as_user() {
  # The caller's folders under root's home are no place for this user's files.
  runuser -u "$user" -- env -u XDG_CACHE_HOME -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_RUNTIME_DIR \
    HOME="$home" USER="$user" LOGNAME="$user" "$@"
}
if ! as_user test -r "$root/CMakeLists.txt" -a -x "$build"; then
  echo "test-as-user.sh: $user cannot read the sources in $root" >&2
  exit 1
fi

echo "--- the suite again as $user, who is not root"
started=$SECONDS
(cd "$build" && as_user ctest --output-on-failure -j "$(nproc)" --timeout 300)
echo "--- as $user: $((SECONDS - started)) s"
