#!/usr/bin/env bash
# Writes the same pictures and sound into every writable format, with each
# codec choice and the depths that matter, using the zelo program given, and
# prints one checksum line per output. Run it with two builds and compare the
# listings (diff) to see that a change of the code left every output as it
# was:
#   tools/write-every-format.sh build/tools/zelo/zelo /tmp/after > after.txt
# A zelo program outside its build folder needs its libzelo.so beside it (or
# LD_LIBRARY_PATH). Inputs are made with ffmpeg from a photograph of
# ../shared/data/photos (or a test pattern when it is absent).
set -euo pipefail
zelo=$(realpath "$1")
out=${2:-${TMPDIR:-/tmp}/zelo-every-format}
photos=${ZELO_PHOTOS:-$(dirname "$0")/../../shared/data/photos}
[ -d "$photos" ] || photos=/work/shared/data/photos
export LD_LIBRARY_PATH="$(dirname "$zelo"):$(dirname "$zelo")/../..${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
rm -rf "$out"
mkdir -p "$out/in" "$out/out"
cd "$out"

# Inputs: a still of odd size, twelve frames of a moving crop at 25 per
# second, and 1.5 seconds of stereo sound.
photo=$(ls "$photos"/*.png 2>/dev/null | head -1 || true)
if [ -n "$photo" ]; then
  ff_src=(-loop 1 -i "$photo")
else
  ff_src=(-f lavfi -i testsrc2=size=640x480)
fi
ffmpeg -v error "${ff_src[@]}" -frames:v 1 -vf "scale=161:97" in/still.png
ffmpeg -v error "${ff_src[@]}" -frames:v 12 -vf "crop=320:240:'20*n':'10*n',scale=161:121" in/frame%04d.png
ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=1.5" \
  -f lavfi -i "sine=frequency=660:sample_rate=44100:duration=1.5" \
  -filter_complex amerge=inputs=2 -c:a pcm_s16le in/tone.wav

n=0
run() {  # run NAME ARGS...: one conversion; its files are listed afterwards
  local name=$1
  shift
  n=$((n + 1))
  if ! "$zelo" convert --quiet --threads 2 "$@" >"out/$name.log" 2>&1; then
    echo "$name: failed ($(tail -1 "out/$name.log"))"
  fi
}
seq=(--sequence in/frame0001.png)

# Still pictures, each depth the format keeps apart.
for ext in bmp tga pcx sgi ras ppm tif png jpg xpm; do
  for depth in 8 15 16 24 32; do
    run "still-$ext-$depth" -o "out/still-$ext-$depth.$ext" -d "$depth" in/still.png
  done
done
# Their codec choices.
for c in 0 1; do
  run "codec-tga-$c" -o "out/codec-tga-$c.tga" -c "$c" in/still.png
  run "codec-sgi-$c" -o "out/codec-sgi-$c.sgi" -c "$c" in/still.png
  run "codec-ras-$c" -o "out/codec-ras-$c.ras" -c "$c" in/still.png
  run "codec-pnm-$c" -o "out/codec-pnm-$c.ppm" -c "$c" in/still.png
done
for c in 1 7 32773 32946; do run "codec-tif-$c" -o "out/codec-tif-$c.tif" -c "$c" in/still.png; done
for q in 10 50 100; do run "codec-jpg-$q" -o "out/codec-jpg-$q.jpg" -q "$q" in/still.png; done
# Numbered sequences of still pictures.
run "seq-bmp" -o out/seq-bmp0001.bmp "${seq[@]}"
run "seq-png" -o out/seq-png.png -r 25 "${seq[@]}"

# Movies: pictures alone, then with sound.
for c in 0 1; do
  run "jex-$c" -o "out/jex-$c.jex" -c "$c" -k 5 "${seq[@]}"
  run "jex-$c-sound" -o "out/jex-$c-sound.jex" -c "$c" "${seq[@]}" --audio in/tone.wav
  run "jex-$c-d16" -o "out/jex-$c-d16.jex" -c "$c" -d 16 "${seq[@]}"
  run "jex-$c-d8" -o "out/jex-$c-d8.jex" -c "$c" -d 8 "${seq[@]}"
done
for c in cvid MJPG HFYU FFVH FFV1 ULRG FMP4 ZMBV MPNG DIB; do
  run "avi-$c" -o "out/avi-$c.avi" -c "$c" "${seq[@]}" --audio in/tone.wav
done
run "avi-MJPG-q40" -o out/avi-MJPG-q40.avi -c MJPG -q 40 "${seq[@]}"
run "avi-cvid-rate" -o out/avi-cvid-rate.avi -c cvid --data-rate 40 -k 4 "${seq[@]}"
run "avi-DIB-d8" -o out/avi-DIB-d8.avi -c DIB -d 8 "${seq[@]}"
run "avi-DIB-d15" -o out/avi-DIB-d15.avi -c DIB -d 15 "${seq[@]}"
run "avi-tag" -o out/avi-tag.avi -c DIB --tag ICMT=every "${seq[@]}"
run "flc" -o out/flc.flc "${seq[@]}"
run "flc-dither" -o out/flc-dither.flc --dither "${seq[@]}"
run "mpg" -o out/mpg.mpg "${seq[@]}"
run "mpg-sound" -o out/mpg-sound.mpg "${seq[@]}" --audio in/tone.wav
run "mpg-rate" -o out/mpg-rate.mpg --data-rate 100 -r 24 "${seq[@]}"
run "m2v" -o out/m2v.m2v -c 2 "${seq[@]}"
# Sound.
run "wav" -o out/wav.wav in/tone.wav
run "wav-8" -o out/wav-8.wav --audio-format 22050,1,8 in/tone.wav
run "ogg" -o out/ogg.ogg in/tone.wav
run "mp2" -o out/mp2.mp2 in/tone.wav
run "avi-split" -o out/avi-split.avi -c DIB --audio-out out/avi-split.wav "${seq[@]}" --audio in/tone.wav

# One picture through zelo image.
for ext in bmp tga png jpg; do
  "$zelo" image in/still.png -o "out/image-$ext.$ext" --resize 97x61 >"out/image-$ext.log" 2>&1 ||
    echo "image-$ext: failed ($(tail -1 "out/image-$ext.log"))"
done

# Ogg streams carry the time as their serial number (and in each page's
# checksum): both are blanked before the checksum is taken.
unserial() {
  python3 - "$1" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = 0
while at + 27 <= len(data) and data[at:at + 4] == b"OggS":
    data[at + 14:at + 18] = bytes(4)
    data[at + 22:at + 26] = bytes(4)
    at += 27 + data[at + 26] + sum(data[at + 27:at + 27 + data[at + 26]])
sys.stdout.buffer.write(data)
PY
}
cd out
for f in $(find . -type f ! -name '*.log' | sort); do
  case $f in
    *.ogg) sum=$(unserial "$f" | md5sum) ;;
    *) sum=$(md5sum <"$f") ;;
  esac
  # Temporary names carry the process id.
  echo "${sum%% *}  $(echo "$f" | sed 's/\.zelo-[0-9]*-/.zelo-PID-/')"
done
echo "$n conversions"
