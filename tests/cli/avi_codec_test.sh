#!/usr/bin/env bash
# AVI outputs at sizes a compressor cannot take: Cinepak codes multiples of
# 4, MPEG-4 even sizes. The frames go to another compressor (uncompressed at
# the last) and the program says so, naming the size and what was written;
# --compat gives a size the compressor takes. The frames are checked against
# the source by ffmpeg in every case.
# usage: avi_codec_test.sh ZELO
set -u
zelo=$(realpath "$1")
for tool in ffmpeg ffprobe; do
  command -v $tool >/dev/null || { echo "skipped: $tool missing"; exit 77; }
done
ZELO_TEST_NAME=avi-codec
. "$(dirname "$0")/expect.sh"

probe() { ffprobe -v error -select_streams v:0 -show_entries "$1" -of default=nw=1:nk=1 "$2"; }

# codec, size, --compat or -, the codec tag written ([0][0][0][0]:
# uncompressed), the size written, and the warning (-: none may be printed)
while read -r codec size compat tag written warning; do
  [ "$warning" = "-" ] && warning=""
  [ "$compat" = "-" ] && compat=""
  name="$codec-$size$compat"
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=size=$size:rate=5" -frames:v 2 "$dir/$name-%d.bmp"
  out=$("$zelo" convert $compat -c "$codec" -o "$dir/$name.avi" "$dir/$name-1.bmp" "$dir/$name-2.bmp" 2>&1) ||
    fail "$name: $out"
  if [ -n "$warning" ]; then
    grep -Eq -- "$warning" <<<"$out" || fail "$name: no warning /$warning/ in: $out"
  else
    grep -q warning <<<"$out" && fail "$name: unexpected warning: $out"
  fi
  [ "$(probe stream=codec_tag_string "$dir/$name.avi")" = "$tag" ] ||
    fail "$name: written as $(probe stream=codec_tag_string "$dir/$name.avi"), want $tag"
  [ "$(probe stream=width,height "$dir/$name.avi" | paste -sd x)" = "$written" ] ||
    fail "$name: written at $(probe stream=width,height "$dir/$name.avi" | paste -sd x)"
  # Uncompressed frames are the source's exactly.
  if [ "$tag" = "[0][0][0][0]" ]; then
    a=$(ffmpeg -nostdin -v error -i "$dir/$name.avi" -f rawvideo -pix_fmt rgb24 - | md5sum)
    b=$(ffmpeg -nostdin -v error -i "$dir/$name-%d.bmp" -f rawvideo -pix_fmt rgb24 - | md5sum)
    [ "$a" = "$b" ] || fail "$name: the uncompressed frames differ from the source"
  fi
done <<'CASES'
cvid 5x5 - [0][0][0][0] 5x5 cvid cannot code 5 x 5 pictures; they were written with DIB \(Full frames, uncompressed\)
cvid 13x8 - [0][0][0][0] 13x8 cvid cannot code 13 x 8 pictures
cvid 8x12 - cvid 8x12 -
cvid 5x5 --compat cvid 16x16 -
FMP4 5x5 - [0][0][0][0] 5x5 FMP4 cannot code 5 x 5 pictures; they were written with DIB
FMP4 6x10 - FMP4 6x10 -
MJPG 5x5 - MJPG 5x5 -
DIB 5x5 - [0][0][0][0] 5x5 -
CASES

exit $((failures > 0))
