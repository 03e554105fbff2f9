#!/usr/bin/env bash
# The zelo program as people of the field use it: option forms and usage
# errors, --version and help, movie inputs keeping their sound and rate,
# trimming and order per input checked by frame content, and info --json
# read by Python.
# usage: program_test.sh ZELO
set -u
zelo=$(realpath "$1")
for tool in ffmpeg ffprobe python3; do
  command -v $tool >/dev/null || { echo "skipped: $tool missing"; exit 77; }
done
ZELO_TEST_NAME=program
. "$(dirname "$0")/expect.sh"

# A 25 fps movie of 40 frames whose grey level tells the frame number, with
# a 440 Hz tone of 1.6 s at 22050 Hz mono.
ffmpeg -nostdin -v error -y -f lavfi -i "nullsrc=s=64x48:r=25,format=gray,geq=lum='N*6'" \
  -f lavfi -i "sine=f=440:r=22050:d=1.6" -frames:v 40 -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le \
  "$dir/mv.avi" || { echo "cannot make the test movie"; exit 1; }

# The frame numbers of a movie's pictures, by their grey level.
frames_of() {
  ffmpeg -nostdin -v error -i "$1" -f rawvideo -pix_fmt gray - | python3 -c '
import sys
d = sys.stdin.buffer.read(); n = 64 * 48
print(" ".join(str(round(sum(d[i*n:(i+1)*n]) / n / 6)) for i in range(len(d) // n)))'
}

# The frequency (Hz, by zero crossings), level (peak) and length (s) of a
# file's first sound channel.
tone_of() {
  ffmpeg -nostdin -v error -i "$1" -f s16le -ac 1 -ar 22050 - | python3 -c '
import sys, array
a = array.array("h", sys.stdin.buffer.read())
up = sum(1 for i in range(1, len(a)) if a[i - 1] < 0 <= a[i])
print(round(up / (len(a) / 22050)), max(abs(x) for x in a) if a else 0, round(len(a) / 22050, 2))'
}

probe() { ffprobe -v error -select_streams "$1" -show_entries "$2" -of default=nw=1:nk=1 "$3"; }

# --- option forms and usage errors ---
expect 0 "^zelo 2\.3\.4" "$zelo" --version
expect 0 "libavcodec +[0-9]+\.[0-9]+" "$zelo" --version
expect 0 "Usage: zelo convert" "$zelo" help convert
expect 2 "no command nope" "$zelo" help nope
expect 0 "wrote" "$zelo" convert --quiet=false --codec=DIB --rate=10 --output="$dir/eq.avi" "$dir/mv.avi"
[ "$(probe v:0 stream=r_frame_rate "$dir/eq.avi")" = "10/1" ] || fail "--rate=10 gave $(probe v:0 stream=r_frame_rate "$dir/eq.avi")"
# grouped short options: -y with -r and its value, then -d
expect 0 "" "$zelo" convert --quiet -yr25 -d24 -cDIB -o "$dir/grouped.avi" "$dir/mv.avi"
[ "$(probe v:0 stream=r_frame_rate "$dir/grouped.avi")" = "25/1" ] || fail "-yr25"
# -- ends the options: a file whose name starts with a dash
cp "$dir/mv.avi" "$dir/-dash.avi"
(cd "$dir" && expect 0 "" "$zelo" convert --quiet -o dashed.avi -- -dash.avi)
[ -f "$dir/dashed.avi" ] || fail "-- before -dash.avi"
expect 2 "--depth: 12 not in \{8,15,16,24,32\}" "$zelo" convert -d 12 -o "$dir/x.avi" "$dir/mv.avi"
expect 2 "--on-error: maybe not in \{stop,keep,skip,continue\}" "$zelo" convert --on-error=maybe -o "$dir/x.avi" "$dir/mv.avi"
expect 2 "--start: bad value 1:75 \(seconds, hh:mm:ss.ms or a frame number" "$zelo" convert --start 1:75 -o "$dir/x.avi" "$dir/mv.avi"
expect 2 "--overwrite excludes --no-overwrite" "$zelo" convert -y -n -o "$dir/x.avi" "$dir/mv.avi"
expect 2 "unknown argument: --frobnicate" "$zelo" convert --frobnicate -o "$dir/x.avi" "$dir/mv.avi"
expect 2 "--no-audio and --audio" "$zelo" convert --no-audio --audio "$dir/mv.avi" -o "$dir/x.avi" "$dir/mv.avi"
expect 2 "trim an INPUT, and there is none" "$zelo" convert --reverse --audio "$dir/mv.avi" -o "$dir/x.wav"
[ ! -e "$dir/x.avi" ] || fail "a usage error wrote x.avi"
# --dialog without a display: an answer at once, nothing written
expect 1 "--dialog: No display" env -u DISPLAY "$zelo" convert --dialog -o "$dir/x.avi" "$dir/mv.avi"
[ ! -e "$dir/x.avi" ] || fail "--dialog without a display wrote x.avi"

# --- a movie input keeps its rate, frames and sound; AVI takes Motion JPEG ---
expect 0 "wrote" "$zelo" convert -o "$dir/same.avi" "$dir/mv.avi"
[ "$(probe v:0 stream=r_frame_rate "$dir/same.avi")" = "25/1" ] || fail "same.avi rate $(probe v:0 stream=r_frame_rate "$dir/same.avi")"
[ "$(probe v:0 stream=nb_frames "$dir/same.avi")" = 40 ] || fail "same.avi frames $(probe v:0 stream=nb_frames "$dir/same.avi")"
[ "$(probe v:0 stream=codec_name "$dir/same.avi")" = mjpeg ] || fail "same.avi codec $(probe v:0 stream=codec_name "$dir/same.avi")"
[ "$(probe a:0 stream=sample_rate,channels "$dir/same.avi" | tr '\n' ' ')" = "22050 1 " ] ||
  fail "same.avi sound format $(probe a:0 stream=sample_rate,channels "$dir/same.avi" | tr '\n' ' ')"
read -r _ _ source_seconds <<<"$(tone_of "$dir/mv.avi")"
read -r hz peak seconds <<<"$(tone_of "$dir/same.avi")"
[ "$hz" -ge 438 ] && [ "$hz" -le 442 ] && [ "$peak" -gt 4000 ] || fail "same.avi tone: $hz Hz, peak $peak"
python3 -c "import sys; sys.exit(0 if abs($seconds - $source_seconds) <= 0.03 else 1)" || fail "same.avi sound lasts $seconds s, not $source_seconds"
[ "$(frames_of "$dir/same.avi" | wc -w)" = 40 ] || fail "same.avi pictures"
# --no-audio drops it; --audio replaces it
expect 0 "" "$zelo" convert --quiet --no-audio -o "$dir/mute.avi" "$dir/mv.avi"
[ -z "$(probe a stream=index "$dir/mute.avi")" ] || fail "--no-audio kept a sound stream"
ffmpeg -nostdin -v error -y -f lavfi -i "sine=f=1000:r=44100:d=1.6" -ac 2 "$dir/khz.wav"
expect 0 "" "$zelo" convert --quiet --audio "$dir/khz.wav" -o "$dir/dub.avi" "$dir/mv.avi"
read -r hz peak seconds <<<"$(tone_of "$dir/dub.avi")"
[ "$hz" -ge 995 ] && [ "$hz" -le 1005 ] || fail "--audio: the output's tone is $hz Hz"
[ "$(probe a:0 stream=sample_rate,channels "$dir/dub.avi" | tr '\n' ' ')" = "44100 2 " ] || fail "dub.avi sound format"
# a sound output takes the movie's sound; an INPUT of sound only is a sound source
expect 0 "" "$zelo" convert --quiet -o "$dir/sound.wav" "$dir/mv.avi"
read -r hz peak seconds <<<"$(tone_of "$dir/sound.wav")"
[ "$hz" -ge 438 ] && [ "$hz" -le 442 ] && [ "$seconds" = "$source_seconds" ] || fail "sound.wav: $hz Hz, $seconds s"
expect 0 "" "$zelo" convert --quiet -o "$dir/khz.ogg" --length 0.5 "$dir/khz.wav"
read -r hz peak seconds <<<"$(tone_of "$dir/khz.ogg")"
[ "$hz" -ge 995 ] && [ "$hz" -le 1005 ] && [ "$seconds" = "0.5" ] || fail "khz.ogg: $hz Hz, $seconds s"
expect 2 "not played backwards" "$zelo" convert --reverse -o "$dir/x.ogg" "$dir/khz.wav"
expect 1 "takes sound only, and no input holds sound" "$zelo" convert -o "$dir/x.wav" "$dir/mute.avi"
# a still before the movie: its time is silent, the tone follows the movie's pictures
expect 0 "" "$zelo" image "$dir/mv.avi" --frame 39 -o "$dir/still.bmp"
mkdir "$dir/tmp"
TMPDIR=$dir/tmp expect 0 "" "$zelo" convert --quiet -c DIB -o "$dir/mixed.avi" "$dir/still.bmp" "$dir/mv.avi"
[ -z "$(ls -A "$dir/tmp")" ] || fail "the silent sound files were left behind: $(ls -A "$dir/tmp")"
[ "$(frames_of "$dir/mixed.avi" | cut -d' ' -f1-3)" = "39 0 1" ] || fail "mixed.avi frames $(frames_of "$dir/mixed.avi" | cut -d' ' -f1-3)"
read -r hz peak seconds <<<"$(tone_of "$dir/mixed.avi")"
python3 -c "import sys; sys.exit(0 if abs($seconds - 0.04 - $source_seconds) <= 0.03 else 1)" || fail "mixed.avi sound lasts $seconds s"

# --threads: the same file with one thread and with several
for out in t.jex t.avi; do
  expect 0 "" "$zelo" convert --quiet --threads 1 -o "$dir/1$out" "$dir/mv.avi"
  expect 0 "" "$zelo" convert --quiet --threads=3 -o "$dir/3$out" "$dir/mv.avi"
  cmp -s "$dir/1$out" "$dir/3$out" || fail "--threads 3 wrote another $out than --threads 1"
done
expect 2 "--threads: Value 0 not in range 1 to 64" "$zelo" convert --threads 0 -o "$dir/x.avi" "$dir/mv.avi"

# --- trimming and order, by frame content ---
mv=$dir/mv.avi
cases=(
  "--start 10f --length 5f $mv|10 11 12 13 14"
  "--start=0.4 --length=0.2 $mv|10 11 12 13 14"
  "--start 00:00:01.400 $mv|35 36 37 38 39"
  "$mv --length 3f --reverse|2 1 0"
  "--reverse --start 36f $mv|39 38 37 36"
  "--repeat 2 --start 38f $mv|38 39 38 39"
  "--length 2f $mv --start 20f --length 2f $mv|0 1 20 21"
)
for c in "${cases[@]}"; do
  args=${c%|*} want=${c#*|}
  rm -f "$dir/trim.avi"
  # shellcheck disable=SC2086
  expect 0 "" "$zelo" convert --quiet -c DIB -o "$dir/trim.avi" $args
  got=$(frames_of "$dir/trim.avi")
  [ "$got" = "$want" ] || fail "convert $args: frames '$got', want '$want'"
done
# the sound is trimmed with the pictures (0.2 s), silent when played backwards
expect 0 "" "$zelo" convert --quiet -o "$dir/cut.avi" --start 0.4 --length 0.2 "$dir/mv.avi"
read -r hz peak seconds <<<"$(tone_of "$dir/cut.avi")"
[ "$hz" -ge 430 ] && [ "$hz" -le 450 ] && [ "$seconds" = "0.2" ] || fail "cut.avi sound: $hz Hz, $seconds s"
expect 0 "" "$zelo" convert --quiet -o "$dir/back.avi" --reverse "$dir/mv.avi"
read -r hz peak seconds <<<"$(tone_of "$dir/back.avi")"
[ "$peak" -lt 2 ] && python3 -c "import sys; sys.exit(0 if abs($seconds - 1.6) <= 0.05 else 1)" ||
  fail "back.avi sound: peak $peak, $seconds s (the pictures last 1.6 s)"

# --- info --json: one array whatever the number of files ---
bad=$(printf '%s/caf\xe9 \001.avi' "$dir")
cp "$dir/mv.avi" "$bad"
"$zelo" convert --quiet --tag INAM=Title -c DIB -o "$dir/tagged.avi" "$dir/mv.avi" || fail "tagged.avi"
"$zelo" info --json "$dir/mv.avi" >"$dir/one.json" || fail "info --json one file"
"$zelo" info --json "$dir/tagged.avi" "$dir/nothere.avi" "$bad" "$dir/still.bmp" >"$dir/all.json" 2>"$dir/all.err"
[ $? = 1 ] || fail "info --json with a missing file did not exit 1"
python3 - "$dir" "$bad" <<'PY' || fail "info --json: $(cat "$dir/one.json" "$dir/all.json")"
import json, os, sys
folder, bad = sys.argv[1], os.fsencode(sys.argv[2])
one = json.load(open(folder + "/one.json", "rb"))
assert isinstance(one, list) and len(one) == 1, one
mv = one[0]
assert mv["format"] == "avi", mv
video, audio = mv["streams"]
assert video["kind"] == "video" and video["codec"] == "rawvideo" and video["frames"] == 40, video
assert video["frame_rate"] == 25 and video["width"] == 64 and video["height"] == 48, video
assert audio["kind"] == "audio" and audio["codec"] == "pcm_s16le" and audio["format_tag"] == 1, audio
assert audio["bits_per_sample"] == 16 and audio["decoded_bits_per_sample"] == 16, audio
assert audio["sample_rate"] == 22050 and audio["channels"] == 1 and audio["sample_frames"] > 30000, audio
every = json.load(open(folder + "/all.json", "rb"))
assert len(every) == 4, every
assert every[0]["tags"].get("INAM") == "Title", every[0]
assert "error" in every[1] and every[1]["file"].endswith("nothere.avi") and "streams" not in every[1], every[1]
assert os.fsencode(every[2]["file"]) == bad, every[2]["file"]
assert every[2]["streams"][0]["frames"] == 40, every[2]
assert every[3]["format"] == "bmp" and every[3]["streams"][0]["codec"] == "bmp", every[3]
PY
grep -q "nothere.avi" "$dir/all.err" || fail "info --json: the failing file's message is not on stderr"

[ "$failures" = 0 ] || { echo "program: $failures failed"; exit 1; }
echo "program: all passed"
