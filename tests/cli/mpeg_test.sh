#!/usr/bin/env bash
# zelo convert with MPEG: numbered bitmaps and a WAV file to an MPEG-1
# program stream (25 fps kept, streams starting together, pictures close to
# the bitmaps, the tone heard), 22050 Hz sound asked for written at 32000 Hz
# and 15 fps at 23.976, sound alone to .mp2, the program stream to JEX
# (pictures exactly as ffmpeg decodes them, ffmpeg's sample count), and zelo
# info of the MPEG file.
# usage: mpeg_test.sh ZELO
set -u
zelo=$(realpath "$1")
for tool in ffmpeg ffprobe sox python3; do
  command -v $tool >/dev/null || { echo "skipped: $tool missing"; exit 77; }
done
ZELO_TEST_NAME=mpeg
source "$(dirname "$0")/expect.sh"
probe() { ffprobe -v error "${@:4}" -select_streams "$1" -show_entries "$2" -of default=nw=1:nk=1 "$3"; }
psnr() { # min PSNR of two videos, frame by frame
  ffmpeg -i "$1" -i "$2" -lavfi "[0:v]setpts=PTS-STARTPTS,format=rgb24[a];[1:v]setpts=PTS-STARTPTS,format=rgb24[b];[a][b]psnr" \
    -f null - 2>&1 |
    sed -n 's/.*PSNR.* min:\([0-9.a-z]*\).*/\1/p'
}
at_least() { python3 -c "import sys; v='$1'; sys.exit(0 if v and (v == 'inf' or float(v) >= $2) else 1)"; }

ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=25:d=2 "$dir/frame%04d.bmp"
sox -D -n -r 22050 -c 1 "$dir/a.wav" synth 2 sine 440 gain -3

cd "$dir" || exit 1
"$zelo" convert --quiet --sequence -r 25 --audio a.wav -o clip.mpg frame0001.bmp || fail "convert to clip.mpg"
[ "$(probe v:0 stream=codec_name clip.mpg)" = mpeg1video ] || fail "clip.mpg video: $(probe v:0 stream=codec_name clip.mpg)"
[ "$(probe v:0 stream=r_frame_rate clip.mpg)" = 25/1 ] || fail "clip.mpg rate: $(probe v:0 stream=r_frame_rate clip.mpg)"
[ "$(probe v:0 stream=nb_read_frames clip.mpg -count_frames)" = 50 ] || fail "clip.mpg frames: $(probe v:0 stream=nb_read_frames clip.mpg -count_frames)"
[ "$(probe a:0 stream=codec_name clip.mpg)" = mp2 ] || fail "clip.mpg audio: $(probe a:0 stream=codec_name clip.mpg)"
# the sound keeps the source's format, its 22050 Hz raised to the nearest MPEG rate
[ "$(probe a:0 stream=sample_rate clip.mpg)" = 32000 ] || fail "clip.mpg sound rate: $(probe a:0 stream=sample_rate clip.mpg)"
# both streams start together
v=$(probe v:0 stream=start_time clip.mpg); a=$(probe a:0 stream=start_time clip.mpg)
[ "$v" = "$a" ] || fail "clip.mpg video starts at $v, sound at $a"
p=$(psnr clip.mpg "frame%04d.bmp")
# measured at the default data rate: 35.7 dB on the first picture, above 38 on the rest
at_least "$p" 32 || fail "clip.mpg pictures vs the bitmaps: min PSNR '$p'"
ls mplex-* "${TMPDIR:-/tmp}"/mpv-*.\$\$\$ "${TMPDIR:-/tmp}"/mpa-*.\$\$\$ >/dev/null 2>&1 && fail "temporary files left"
# a 440 Hz tone of two seconds
ffmpeg -v error -i clip.mpg -map 0:a -ac 1 -f wav tone.wav
python3 - tone.wav <<'PY' || fail "clip.mpg sound is not the tone"
import sys, wave, struct, math
w = wave.open(sys.argv[1]); r = w.getframerate(); n = w.getnframes()
s = struct.unpack('<%dh' % n, w.readframes(n))
assert abs(n / r - 2.0) < 0.08, n / r
seg = s[r // 2: r // 2 + r // 2]
def amp(f):
    c = sum(v * math.cos(2 * math.pi * f * i / r) for i, v in enumerate(seg))
    q = sum(v * math.sin(2 * math.pi * f * i / r) for i, v in enumerate(seg))
    return math.hypot(c, q) * 2 / len(seg)
assert amp(440) > 5 * amp(600) and amp(440) > 8000, (amp(440), amp(600))
PY

# 22050 Hz sound asked for is written at 32000 Hz; 15 frames per second at 23.976
"$zelo" convert --quiet --sequence -r 15 --audio a.wav --audio-format 22050,1,16 -o low.mpg frame0001.bmp ||
  fail "convert to low.mpg"
[ "$(probe a:0 stream=sample_rate low.mpg)" = 32000 ] || fail "low.mpg sound rate: $(probe a:0 stream=sample_rate low.mpg)"
[ "$(probe a:0 stream=channels low.mpg)" = 1 ] || fail "low.mpg channels: $(probe a:0 stream=channels low.mpg)"
[ "$(probe v:0 stream=r_frame_rate low.mpg)" = 24000/1001 ] || fail "low.mpg rate: $(probe v:0 stream=r_frame_rate low.mpg)"
# sound alone as layer II
"$zelo" convert --quiet --audio a.wav -o tone.mp2 || fail "convert to tone.mp2"
[ "$(probe a:0 stream=codec_name tone.mp2)" = mp2 ] || fail "tone.mp2 codec: $(probe a:0 stream=codec_name tone.mp2)"

expect 0 "frames: 50" "$zelo" info clip.mpg
expect 0 "video compression: MPEG-1" "$zelo" info clip.mpg
expect 0 "Layer-II" "$zelo" info clip.mpg

# without -r the output keeps the movie's 25 frames per second, and its sound
"$zelo" convert --quiet -o out.jex clip.mpg || fail "convert clip.mpg to out.jex"
expect 0 "duration: (1\.9[5-9]|2\.0)" "$zelo" info out.jex
expect 0 "^frames: 50$" "$zelo" info out.jex
expect 0 "^sample rate: 32000$" "$zelo" info out.jex
# at the source's rate, with the file's own sound
"$zelo" convert --quiet -r 25 --audio clip.mpg -o av.jex clip.mpg || fail "convert clip.mpg to av.jex"
expect 0 "frames: 50" "$zelo" info av.jex
channels=$(probe a:0 stream=channels clip.mpg)
expect 0 "sample frames: $(($(ffmpeg -v error -i clip.mpg -map 0:a -f s16le - | wc -c) / (2 * channels)))\$" "$zelo" info av.jex
# JEX is lossless: its pictures, written as bitmaps, are ffmpeg's decode of clip.mpg
"$zelo" convert --quiet -r 25 -o back0001.bmp av.jex || fail "convert av.jex to bitmaps"
p=$(psnr "back%04d.bmp" clip.mpg)
at_least "$p" 60 || fail "av.jex pictures vs ffmpeg's decode of clip.mpg: min PSNR '$p'"

exit $((failures > 0))
