#!/usr/bin/env bash
# zelo convert and zelo info on damaged copies of movies and sound: each
# file cut at 60 % and with 40 % to 60 % overwritten by zeros. A reader
# that delivers less than the file promises says so ("zelo: warning: FILE:
# data end early at frame 150 of 250") and the run goes on with what the
# file holds: the output has exactly the frames or seconds the warning
# names, and ffmpeg decodes about as much of the damaged file. --strict
# turns the warning into a failure that leaves an existing output alone.
# An intact file gives no warning. Files a reader cannot use at all fail
# with a message naming them.
# usage: damaged_test.sh ZELO
set -u
zelo=$(realpath "$1")
for tool in ffmpeg ffprobe python3; do
  command -v $tool >/dev/null || { echo "skipped: $tool missing"; exit 77; }
done
ZELO_TEST_NAME=damaged
source "$(dirname "$0")/expect.sh"
cd "$dir" || exit 1

ff() { ffmpeg -v error -y "$@" || fail "ffmpeg $*"; }
src="-f lavfi -i testsrc=size=96x64:rate=25:d=8"
tone="-f lavfi -i sine=frequency=440:sample_rate=22050:d=8"
ff $src $tone -c:v mjpeg -q:v 5 -c:a pcm_s16le mjpeg.avi
ff $src -c:v huffyuv huffyuv.avi
ff $src -c:v rawvideo -pix_fmt bgr24 raw.avi
ff $src -c:v ffv1 ffv1.avi
ff $src -c:v msvideo1 msvc.avi
ff $tone -c:a pcm_s16le pcm.wav
ff $tone -c:a adpcm_ms adpcm.wav
ff $tone -c:a adpcm_ima_wav ima.wav
ff $src $tone -c:v mpeg1video -c:a mp2 -f mpeg program.mpg
ff $src -c:v mpeg1video -f mpeg1video elementary.m1v
ff -f lavfi -i sine=frequency=440:sample_rate=44100:d=8 -c:a libmp3lame -b:a 128k sound.mp3
ff -f lavfi -i sine=frequency=440:sample_rate=44100:d=8 -c:a mp2 sound.mp2
ff -f lavfi -i sine=frequency=440:sample_rate=44100:d=8 -c:a libvorbis sound.ogg
ff -f lavfi -i testsrc=size=96x64:rate=10:d=8 anim.gif
"$zelo" convert --quiet -o anim.flc raw.avi || fail "making anim.flc"
"$zelo" convert --quiet -o movie.jex mjpeg.avi || fail "making movie.jex"

size() { stat -c %s "$1"; }
cut_copy() { head -c $(($(size "$1") * 6 / 10)) "$1" >"$2"; }
zero_copy() {
  cp "$1" "$2"
  local n; n=$(size "$1")
  dd if=/dev/zero of="$2" bs=1 seek=$((n * 4 / 10)) count=$((n / 5)) conv=notrunc status=none
}
frames() { ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$1" 2>/dev/null; }
seconds() { # of the decoded sound
  ffmpeg -v quiet -i "$1" -vn -f s16le -ac 1 -ar 8000 - 2>/dev/null | wc -c | awk '{printf "%.3f", $1 / 16000}'
}
near() { python3 -c "import sys; sys.exit(0 if abs(float('$1') - float('$2')) <= $3 else 1)"; }

# FILE  DAMAGE  OUTPUT  WARNING (a pattern; "" for none)  WHAT THE WARNING COUNTS (frames or seconds)
# The numbers in a warning are what the reader found; the check compares them
# with the output and with ffmpeg's decode of the damaged file.
cases=(
  "mjpeg.avi     cut   avi  data end early at frame ([0-9]+) of 200$                     frames"
  "mjpeg.avi     zero  avi  damaged data: ([0-9]+) of 200 frames found$                   frames"
  "huffyuv.avi   cut   avi  data end early at frame ([0-9]+) of 200$                     frames"
  "huffyuv.avi   zero  avi  damaged data: ([0-9]+) of 200 frames found$                   frames"
  "raw.avi       cut   avi  data end early at frame ([0-9]+) of 200$                     frames"
  "raw.avi       zero  avi  damaged data: ([0-9]+) of 200 frames found$                   frames"
  "ffv1.avi      cut   avi  data end early at frame ([0-9]+) of 200$                     frames"
  "ffv1.avi      zero  avi  damaged data: ([0-9]+) of 200 frames found$                   frames"
  "msvc.avi      cut   avi  data end early at frame ([0-9]+) of 200$                     frames"
  "msvc.avi      zero  avi  damaged data: ([0-9]+) of 200 frames found$                   frames"
  "pcm.wav       cut   wav  data end early at ([0-9.]+) s of 8.00 s$                      seconds"
  "adpcm.wav     cut   wav  data end early at ([0-9.]+) s of 8.0[0-9] s$                  seconds"
  "ima.wav       cut   wav  data end early at ([0-9.]+) s of 8.0[0-9] s$                  seconds"
  "program.mpg   cut   avi  data end early at frame ([0-9]+)$                             frames"
  "program.mpg   zero  avi  damaged data at frame [0-9]+ \(1 frame decoded with gaps\)$  frames"
  "elementary.m1v cut  avi  data end early at frame ([0-9]+)$                             frames"
  "elementary.m1v zero avi  damaged data at frame [0-9]+ \(1 frame decoded with gaps\)$  frames"
  "sound.mp3     cut   wav  data end early at ([0-9.]+) s of 8.0[0-9] s$                  seconds"
  "sound.mp3     zero  wav  damaged data: ([0-9.]+) s of 8.0[0-9] s found$                seconds"
  "sound.mp2     cut   wav  data end early at ([0-9.]+) s$                                seconds"
  "sound.mp2     zero  wav  damaged data: some sound is lost \(([0-9.]+) s found\)$      seconds"
  "sound.ogg     cut   wav  data end early at ([0-9.]+) s$                                seconds"
  "sound.ogg     zero  wav  damaged data after [0-9.]+ s; some sound is lost$             seconds"
  "anim.gif      cut   avi  data end early in frame ([0-9]+)$                             frames"
  "anim.gif      zero  avi  damaged data after frame ([0-9]+); the rest of the file is not read$ frames"
  "anim.flc      cut   avi  data end early at frame ([0-9]+) of 200$                     frames"
  "anim.flc      zero  avi  damaged data after frame ([0-9]+) of 200; the rest of the file is not read$ frames"
)
for row in "${cases[@]}"; do
  read -r file damage out rest <<<"$row"
  what=${rest##* }
  pattern=${rest% *}
  pattern=${pattern%"${pattern##*[! ]}"}
  name="$damage-$file"
  "${damage}_copy" "$file" "$name"
  # zelo info tells the damage too, and exits 0
  expect 0 "warning: $name: $pattern" "$zelo" info "$name"
  log=$("$zelo" convert --quiet -o "out-$name.$out" "$name" 2>&1)
  status=$?
  if [ $status != 0 ] || ! grep -Eq -- "^zelo: warning: $name: $pattern" <<<"$log"; then
    fail "convert $name exited $status, want 0 and /$pattern/: $log"
    continue
  fi
  [ "$(grep -c warning <<<"$log")" = 1 ] || fail "convert $name: one warning wanted: $log"
  named=""
  case $pattern in *"(["*) named=$(sed -En "s/.*warning: $name: $pattern/\1/p" <<<"$log" | head -1) ;; esac
  if [ "$what" = frames ]; then
    got=$(frames "out-$name.$out")
    theirs=$(frames "$name")
    [ -z "$named" ] || [ "$got" = "$named" ] || fail "$name: the warning names $named frames, the output has $got"
    # ffmpeg keeps a last picture cut short (and GIF and MPEG decoders differ by one at the cut)
    near "$got" "$theirs" 1 || fail "$name: the output has $got frames, ffmpeg decodes $theirs"
  else
    got=$(seconds "out-$name.$out")
    theirs=$(seconds "$name")
    [ -z "$named" ] || near "$got" "$named" 0.02 || fail "$name: the warning names $named s, the output holds $got s"
    near "$got" "$theirs" 0.1 || fail "$name: the output holds $got s, ffmpeg decodes $theirs s"
  fi
  # --strict: a failure naming the file, and an existing output as it was
  echo keep >"strict.$out"
  expect 1 "cannot read $name: ${pattern%\$} \(stopping\)" "$zelo" convert --quiet --strict -o "strict.$out" "$name"
  [ "$(cat "strict.$out")" = keep ] || fail "--strict on $name changed the existing output"
done

# Intact files: no warning, and the whole file converted.
for row in "mjpeg.avi avi" "pcm.wav wav" "program.mpg avi" "elementary.m1v avi" "sound.mp3 wav" "sound.mp2 wav" \
  "sound.ogg wav" "anim.gif avi" "anim.flc avi" "ima.wav wav"; do
  read -r file out <<<"$row"
  log=$("$zelo" convert --quiet -o "whole-$file.$out" "$file" 2>&1) || fail "convert $file: $log"
  [ -z "$log" ] || fail "convert $file (intact) said: $log"
  log=$("$zelo" info "$file" 2>&1 >/dev/null)
  [ -z "$log" ] || fail "info $file (intact) said: $log"
done

# A movie whose pictures and sound are both cut warns once, and the sound
# goes as far as the file holds.
log=$("$zelo" convert --quiet -o both.avi cut-mjpeg.avi 2>&1)
[ "$(grep -c warning <<<"$log")" = 1 ] || fail "cut-mjpeg.avi with sound: one warning wanted: $log"

# A JEX file cut short or zeroed cannot be read: a failure naming the file.
for damage in cut zero; do
  "${damage}_copy" movie.jex "$damage-movie.jex"
  echo keep >jex.avi
  expect 1 "$damage-movie.jex: " "$zelo" convert --quiet -o jex.avi "$damage-movie.jex"
  [ "$(cat jex.avi)" = keep ] || fail "a failed run over $damage-movie.jex changed the existing output"
done

[ $failures = 0 ] || { echo "$failures failures"; exit 1; }
echo "all damaged-file checks passed"
