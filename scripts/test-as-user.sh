#!/usr/bin/env bash
# Runs the plain suite of build/ again as a throwaway user who is not root
# (made for this run, without sudo), so a test that passes only for root
# fails here. Run as root, after the suite has run once as root. The user
# owns build/ for the run (the tests write there: the OpenCL runtime's
# cache, ctest's records), has a home of its own, and reads the sources;
# at the end the user's processes are ended, build/ goes back to its owner,
# what the user left in the temporary folders goes, and the user and its
# home are removed; each of these runs even when another fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
if [ "$(id -u)" -ne 0 ]; then
  echo "test-as-user.sh: run as root (it makes a user)" >&2
  exit 2
fi

owner="$(stat -c %u:%g "$build")"
user="mvtest$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')"
if getent passwd "$user" >/dev/null; then
  echo "test-as-user.sh: a user $user exists already" >&2
  exit 1
fi
uid=""
home=""
# Folders above the tree that other users may not pass through (a checkout
# under /root, say) are opened to them for the run and closed again after.
opened=()

# Every step runs whatever the others did: a step that fails is named and
# fails the run, and the rest still run. The user did not exist before this
# run, so a user of this name is this run's, made or half made.
cleanup() {
  local status=$? failed=0 entry
  set +e +o pipefail
  # A second Ctrl-C does not cut the clean-up short.
  trap '' HUP INT TERM
  if getent passwd "$user" >/dev/null; then
    # Its processes first (zombies hold nothing): a test's leftover child
    # still renaming files in build/ would fail the chown, and userdel
    # --force leaves them running.
    local tries=0
    while ps -o stat= -u "$user" | grep -vq '^Z'; do
      if [ "$tries" -ge 100 ]; then
        echo "test-as-user.sh: processes of $user still running after 10 s" >&2
        failed=1
        break
      fi
      pkill -KILL -u "$user"
      sleep 0.1
      tries=$((tries + 1))
    done
  fi
  chown -R "$owner" "$build" || { echo "test-as-user.sh: build/ not given back to $owner" >&2; failed=1; }
  # What the user left in the shared temporary folders would go to the next
  # user given its number.
  if [ -n "$uid" ]; then
    find /tmp /var/tmp /dev/shm -xdev -mindepth 1 -uid "$uid" -delete 2>/dev/null
    find /tmp /var/tmp /dev/shm -xdev -mindepth 1 -uid "$uid" 2>/dev/null | grep -q . &&
      { echo "test-as-user.sh: files of $user left in the temporary folders" >&2; failed=1; }
  fi
  if getent passwd "$user" >/dev/null; then
    userdel --force --remove "$user" 2>/dev/null
    getent passwd "$user" >/dev/null && { echo "test-as-user.sh: user $user not removed" >&2; failed=1; }
  fi
  if [ -n "$home" ] && [ -e "$home" ]; then
    rm -rf --one-file-system "$home" || { echo "test-as-user.sh: $home not removed" >&2; failed=1; }
  fi
  for entry in "${opened[@]}"; do
    chmod "${entry%%:*}" "${entry#*:}" || { echo "test-as-user.sh: ${entry#*:} left open" >&2; failed=1; }
  done
  [ "$failed" -eq 0 ] || [ "$status" -ne 0 ] || status=1
  exit "$status"
}
trap cleanup EXIT
for signal in HUP INT TERM; do
  trap "exit $((128 + $(kill -l "$signal")))" "$signal"
done
useradd --create-home --shell /bin/sh "$user"
uid="$(id -u "$user")"
home="$(getent passwd "$user" | cut -d: -f6)"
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
