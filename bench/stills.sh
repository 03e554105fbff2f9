#!/usr/bin/env bash
# A movie into a numbered sequence of PNG pictures: `zelo convert` against
# `ffmpeg -i movie -start_number 1 out%04d.png`, run in turn by farm-bench
# (A B A B ..., ratio taken pair by pair). The movie is 250 frames of
# 1280 x 720 panned over a shared photograph (enlarged), Motion JPEG in AVI,
# made once by ffmpeg in bench-data/. zelo runs with its default threads
# and with ZELO_THREADS=1; ffmpeg with its defaults. Afterwards the
# pictures are checked: 250 files each, zelo's of two threads byte for byte
# those of one, and zelo's against ffmpeg's (both decode the same JPEG
# frames, with different colour conversions) by PSNR; the sizes of both
# sets are printed.
#   bench/stills.sh [path/to/zelo] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
zelo=$(realpath "${1:-build/tools/zelo/zelo}")
runs=${2:-5}
photos=../shared/data/photos
[ -d "$photos" ] || photos=../../shared/data/photos
for tool in ffmpeg compare farm-bench "$zelo"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
movie=bench-data/pan1280x720.avi
if [ ! -f "$movie" ]; then
  echo "making $movie ..." >&2
  mkdir -p bench-data
  ffmpeg -loglevel error -y -loop 1 -i "$photos/hubble_deep_field.jpg" \
    -filter_complex "[0]scale=2560:2232,crop=1280:720:x='mod(n*5,1280)':y='mod(n*3,1500)'" \
    -frames:v 250 -r 25 -c:v mjpeg -q:v 3 -pix_fmt yuvj420p "$movie"
fi
movie=$(realpath "$movie")
out=$(mktemp -d "${TMPDIR:-/tmp}/zelo-stills-bench-XXXXXX")
trap 'rm -rf "$out"' EXIT

# The command that writes into folder $1 (emptied first).
zcmd() { echo "rm -rf $out/$1 && mkdir $out/$1 && exec $zelo convert --quiet $movie -o $out/$1/out0001.png"; }
f="rm -rf $out/f && mkdir $out/f && exec ffmpeg -loglevel error -i $movie -start_number 1 $out/f/out%04d.png"
echo "== zelo (threads: default, $(nproc) cores) against ffmpeg"
farm-bench -n "$runs" --timeout 1200 --vs "sh -c '$f'" -- sh -c "$(zcmd z)"
echo "== zelo with ZELO_THREADS=1 against ffmpeg"
ZELO_THREADS=1 farm-bench -n "$runs" --timeout 1200 --vs "sh -c '$f'" -- sh -c "$(zcmd z1)"

for d in z z1 f; do
  n=$(ls "$out/$d" | wc -l)
  [ "$n" = 250 ] || { echo "$d: $n pictures, not 250" >&2; exit 1; }
done
diff -r "$out/z" "$out/z1" >/dev/null && echo "zelo: the pictures of one thread and of the default are the same bytes" \
  || { echo "zelo: one thread and the default differ" >&2; exit 1; }
for k in 0001 0125 0250; do
  echo "out$k.png zelo against ffmpeg: $(compare -metric PSNR "$out/z/out$k.png" "$out/f/out$k.png" null: 2>&1 || true) dB"
done
echo "sizes: zelo $(du -sb "$out/z" | cut -f1) bytes, ffmpeg $(du -sb "$out/f" | cut -f1) bytes"
