#!/usr/bin/env bash
# zelo convert with FLIC and Ogg Vorbis: a movie with Ogg sound to FLIC (one
# palette, ffmpeg's frames close to the source) and to AVI (the sound exactly
# as sox decodes the Ogg file), a sound to Ogg, and zelo info of both.
# usage: flic_ogg_test.sh ZELO
set -u
zelo=$1
for tool in ffmpeg ffprobe sox python3; do
  command -v $tool >/dev/null || { echo "skipped: $tool missing"; exit 77; }
done
dir=$(mktemp -d /tmp/zelo-flicogg-XXXXXX)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
probe() { ffprobe -v error -select_streams "$1" -show_entries "$2" -of default=nw=1:nk=1 "$3"; }

ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=10:d=2 -c:v rawvideo -pix_fmt bgr24 "$dir/src.avi"
ffmpeg -v error -f lavfi -i testsrc=size=320x200:rate=14:d=1 -c:v rawvideo -pix_fmt bgr24 "$dir/src320.avi"
sox -D -n -r 44100 -c 2 "$dir/music.ogg" synth 2 sine 440 sine 660 gain -3
sox -D -n -r 22050 -c 1 "$dir/tone.wav" synth 1.5 sine 500

# a movie with Ogg sound: pictures to FLIC, the sound to its own Ogg file
"$zelo" convert --quiet -r 10 --audio "$dir/music.ogg" --audio-out "$dir/clip.ogg" -o "$dir/clip.flc" "$dir/src.avi" ||
  fail "convert to clip.flc"
[ "$(probe v:0 stream=r_frame_rate "$dir/clip.flc")" = "10/1" ] || fail "clip.flc rate: $(probe v:0 stream=r_frame_rate "$dir/clip.flc")"
"$zelo" info "$dir/clip.flc" | grep -qx "frames: 20" || fail "zelo info clip.flc: $("$zelo" info "$dir/clip.flc")"
psnr=$(ffmpeg -i "$dir/clip.flc" -i "$dir/src.avi" -lavfi "[0:v]trim=end_frame=20,format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr" \
  -f null - 2>&1 | sed -n 's/.*PSNR.* min:\([0-9.]*\).*/\1/p')
python3 -c "import sys; sys.exit(0 if float('$psnr' or 0) >= 35 else 1)" || fail "clip.flc frames vs source: min PSNR '$psnr'"
# one palette, in the first frame only
python3 - "$dir/clip.flc" <<'PY' || fail "clip.flc palettes"
import struct, sys
b = open(sys.argv[1], 'rb').read()
at, frames, palettes = 128, 0, []
while at + 16 <= len(b):
    size, kind, chunks = struct.unpack('<IHH', b[at:at + 8])
    c = at + 16
    for i in range(chunks):
        csize, ctype = struct.unpack('<IH', b[c:c + 6])
        if ctype in (4, 11): palettes.append(frames)
        c += csize
    frames += 1
    at += size
assert frames == 21 and palettes == [0], (frames, palettes)
PY
[ "$(probe a:0 stream=codec_name "$dir/clip.ogg")" = vorbis ] || fail "clip.ogg codec"
[ "$(probe a:0 stream=sample_rate "$dir/clip.ogg")" = 44100 ] || fail "clip.ogg rate"

# 320 x 200 asked for as .flc is written as .fli at 14 frames per second
"$zelo" convert --quiet -r 14 -o "$dir/small.flc" "$dir/src320.avi" || fail "convert to small.flc"
[ -e "$dir/small.fli" ] && [ ! -e "$dir/small.flc" ] || fail "small.fli not written: $(ls "$dir")"
[ "$(probe v:0 stream=r_frame_rate "$dir/small.fli")" = "14/1" ] || fail "small.fli rate"

# a movie with Ogg sound to AVI: the sound exactly as sox decodes it
"$zelo" convert --quiet -r 10 --audio "$dir/music.ogg" -o "$dir/clip.avi" "$dir/src.avi" || fail "convert to clip.avi"
a=$(ffmpeg -v error -i "$dir/clip.avi" -map 0:a -f s16le - | md5sum)
b=$(sox "$dir/music.ogg" -t s16 -e signed -b 16 - | md5sum)
[ "$a" = "$b" ] || fail "clip.avi sound differs from the Ogg file's"

# a sound to Ogg, and its information
"$zelo" convert --quiet --audio "$dir/tone.wav" -o "$dir/tone.ogg" || fail "convert tone.wav to tone.ogg"
[ "$(probe a:0 stream=channels "$dir/tone.ogg")" = 1 ] || fail "tone.ogg channels"
d=$(probe a:0 stream=duration "$dir/tone.ogg")
python3 -c "import sys; sys.exit(0 if abs(float('$d' or 0) - 1.5) < 0.001 else 1)" || fail "tone.ogg duration $d"
"$zelo" info "$dir/tone.ogg" | grep -qx "audio compression: Ogg Vorbis audio codec" || fail "zelo info tone.ogg"
"$zelo" info "$dir/tone.ogg" | grep -qx "sample frames: 33075" || fail "zelo info tone.ogg frames: $("$zelo" info "$dir/tone.ogg")"

if [ $failures -eq 0 ]; then echo ok; fi
[ $failures -eq 0 ]
