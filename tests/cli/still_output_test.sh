#!/usr/bin/env bash
# zelo convert of an animation into one still picture: the picture is the
# last frame (as ffmpeg decodes it), every run, on every thread count, and no
# temporary file stays beside it. A name that holds a number is a numbered
# sequence instead, one file per frame.
# usage: still_output_test.sh ZELO [RUNS]
set -u
zelo=$(realpath "$1")
runs=${2:-200}
command -v ffmpeg >/dev/null || { echo "skipped: ffmpeg missing"; exit 77; }
ZELO_TEST_NAME=still
. "$(dirname "$0")/expect.sh"

# four frames that differ everywhere (the counter of testsrc moves)
ffmpeg -v error -f lavfi -i testsrc=size=48x36:rate=10:d=0.4 "$dir/anim.gif"
raw() { ffmpeg -v error -i "$1" ${2:+-vf "$2"} -frames:v 1 -f rawvideo -pix_fmt rgb24 -; }
raw "$dir/anim.gif" "select=eq(n\,3)" >"$dir/last.rgb"
raw "$dir/anim.gif" "select=eq(n\,0)" >"$dir/first.rgb"
cmp -s "$dir/last.rgb" "$dir/first.rgb" && fail "fixture: first and last frame are alike"

# Inside the folder, so that the output name holds no digit wherever the
# test runs.
mkdir "$dir/work"
cd "$dir/work" || exit 1
leftovers() { find . -mindepth 1 ! -name out.bmp | sort | tr '\n' ' '; }
for threads in 1 2 8; do
  rm -f out.bmp reference.bmp
  "$zelo" convert --quiet --threads "$threads" -o out.bmp ../anim.gif || fail "--threads $threads: convert failed"
  raw out.bmp | cmp -s - ../last.rgb || fail "--threads $threads: out.bmp is not the last frame"
  [ -z "$(leftovers)" ] || fail "--threads $threads: left behind: $(leftovers)"
  mv out.bmp ../reference.bmp
  bad=0
  for ((i = 1; i < runs; ++i)); do
    "$zelo" convert --quiet --threads "$threads" -o out.bmp ../anim.gif || { fail "--threads $threads run $i: convert failed"; bad=1; }
    cmp -s out.bmp ../reference.bmp || { fail "--threads $threads run $i: another picture"; bad=1; }
    [ -z "$(leftovers)" ] || { fail "--threads $threads run $i: left behind: $(leftovers)"; rm -f .zelo-*; bad=1; }
    rm -f out.bmp
    [ $bad = 0 ] || break
  done
done

# the same with the name in a folder, with and without digits in its path
for sub in plain folder7; do
  mkdir -p "$dir/$sub"
  "$zelo" convert --quiet -o "$dir/$sub/out.bmp" "$dir/anim.gif" || fail "$sub/out.bmp: convert failed"
  raw "$dir/$sub/out.bmp" | cmp -s - "$dir/last.rgb" || fail "$sub/out.bmp is not the last frame"
  [ "$(ls -A "$dir/$sub")" = "out.bmp" ] || fail "$sub: $(ls -A "$dir/$sub" | tr '\n' ' ')"
done

# a numbered name: one file per frame from that number on, nothing else
mkdir "$dir/numbered"
"$zelo" convert --quiet -o "$dir/numbered/shot7.bmp" "$dir/anim.gif" || fail "shot7.bmp: convert failed"
[ "$(ls -A "$dir/numbered" | tr '\n' ' ')" = "shot10.bmp shot7.bmp shot8.bmp shot9.bmp " ] ||
  fail "numbered: $(ls -A "$dir/numbered" | tr '\n' ' ')"
raw "$dir/numbered/shot7.bmp" | cmp -s - "$dir/first.rgb" || fail "shot7.bmp is not the first frame"
raw "$dir/numbered/shot10.bmp" | cmp -s - "$dir/last.rgb" || fail "shot10.bmp is not the last frame"

[ "$failures" = 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "still output: $runs runs on 1, 2 and 8 threads, last frame each time"
