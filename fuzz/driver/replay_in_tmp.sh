#!/bin/sh
# Replays a corpus and fails when the replay leaves anything in the
# temporary folder. Where user namespaces are allowed, the replay gets a
# /tmp of its own (so files written to /tmp by name count too); elsewhere
# TMPDIR points at an empty folder.
# Usage: replay_in_tmp.sh FOLDER REPLAY-PROGRAM CORPUS...
set -u
tmp=$1
shift
check='left=$(ls -A "${TMPDIR:-/tmp}")
if [ -n "$left" ]; then
  echo "left in the temporary folder:" $left >&2
  exit 1
fi'
if unshare --user --map-root-user --mount true 2>/dev/null; then
  exec env -u TMPDIR unshare --user --map-root-user --mount \
    sh -c 'mount -t tmpfs tmpfs /tmp || exit 1; "$@" || exit $?; '"$check" sh "$@"
fi
rm -rf "$tmp" && mkdir -p "$tmp" || exit 1
export TMPDIR="$tmp"
"$@" || exit $?
eval "$check"
rmdir "$tmp"
