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

# a FLIC file written by GIMP (line deltas one pixel past some lines' ends):
# converted with a warning, every frame as ffmpeg shows it
gimp=$(dirname "$0")/../data/flic/gimp-37x23.fli
"$zelo" convert --quiet -o "$dir/gimp.avi" -c FFV1 "$gimp" 2>"$dir/gimp.err" || fail "convert gimp.fli: $(cat "$dir/gimp.err")"
grep -q "warning: .*gimp-37x23.fli: Image data corrupted." "$dir/gimp.err" || fail "gimp.fli warning: $(cat "$dir/gimp.err")"
{ cat "$gimp"; printf '\0'; } >"$dir/gimp-padded.fli"  # ffmpeg needs the pad byte GIMP counts
a=$(ffmpeg -v error -i "$dir/gimp.avi" -f rawvideo -pix_fmt rgb24 - | md5sum)
b=$(ffmpeg -v error -i "$dir/gimp-padded.fli" -frames:v 4 -f rawvideo -pix_fmt rgb24 - | md5sum)
[ "$a" = "$b" ] || fail "gimp.fli frames differ from ffmpeg's"

# Ogg Vorbis 5.1 to WAV: each channel holds its own tone in the WAVE order,
# sample for sample as ffmpeg decodes the Ogg file
ffmpeg -v error -f lavfi -i sine=f=300:d=1 -f lavfi -i sine=f=450:d=1 -f lavfi -i sine=f=600:d=1 \
  -f lavfi -i sine=f=90:d=1 -f lavfi -i sine=f=900:d=1 -f lavfi -i sine=f=1050:d=1 \
  -filter_complex "join=inputs=6:channel_layout=5.1:map=0.0-FL|1.0-FR|2.0-FC|3.0-LFE|4.0-BL|5.0-BR" \
  -c:a libvorbis "$dir/surround.ogg"
"$zelo" convert --quiet -o "$dir/surround.wav" "$dir/surround.ogg" || fail "convert surround.ogg"
ffmpeg -v error -i "$dir/surround.ogg" -f s16le "$dir/ref.raw"
ffmpeg -v error -i "$dir/surround.wav" -f s16le "$dir/ours.raw"
python3 - "$dir/ref.raw" "$dir/ours.raw" <<'PY' || fail "surround.wav channels"
import array, sys
ref, ours = (array.array('h', open(f, 'rb').read()) for f in sys.argv[1:3])
n = min(len(ref), len(ours)) // 6 * 6
worst = [max(abs(ref[i] - ours[i]) for i in range(c, n, 6)) for c in range(6)]
assert n > 6 * 40000 and max(worst) <= 2, worst
PY

if [ $failures -eq 0 ]; then echo ok; fi
[ $failures -eq 0 ]
