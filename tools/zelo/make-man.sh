#!/usr/bin/env bash
# Makes the manual page of zelo from its help: the overview, then a section
# per command with that command's help.
set -euo pipefail
help2man=$1 zelo=$2 out=$3
include=$(mktemp)
trap 'rm -f "$include"' EXIT
{
  echo "[COMMANDS]"
  for cmd in convert info formats codecs image list quick batch; do
    echo ".SS zelo $cmd"
    echo ".nf"
    "$zelo" help "$cmd" | sed 's/\\/\\e/g; s/^\./\\\&./'
    echo ".fi"
  done
  echo "[SEE ALSO]"
  echo "ffmpeg(1), ffprobe(1), sox(1), convert(1)"
} >"$include"
# The library may not be installed yet: run the program from the build tree.
"$help2man" --no-info --no-discard-stderr --name "convert and describe pictures, movies and sound" \
  --include "$include" --output "$out" "$zelo"
