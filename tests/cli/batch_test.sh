#!/usr/bin/env bash
# zelo batch: outputs named by the pattern, made only when missing or older,
# failures collected, nothing half-written, Ctrl-C, bad usage.
# usage: batch_test.sh ZELO
set -u
zelo=$(realpath "$1")
ZELO_TEST_NAME=batch
source "$(dirname "$0")/expect.sh"

size_of() { identify -format '%wx%h' "$1" 2>/dev/null; }
mtime() { stat -c %Y.%y "$1"; }

mkdir -p "$dir/in/sub" "$dir/clips"
for i in 1 2 3 4 5; do
  convert -size $((200 + 20 * i))x100 "gradient:red-blue" "$dir/in/p$i.jpg"
done
convert -size 90x60 "plasma:" "$dir/in/sub/q.png"
cd "$dir" || exit 1

# Each placeholder, folders made as needed; the pictures are what zelo image makes.
expect 0 "6 files: 6 made" "$zelo" batch -o 'out/{dir}/{stem}-{ext}-{n:3}.png' in/*.jpg in/sub/q.png -- image --fit 100x
for i in 1 2 3 4 5; do
  f=out/in/p$i-jpg-00$i.png
  [ "$(size_of "$f")" = "100x$((10000 / (200 + 20 * i)))" ] || fail "$f: $(size_of "$f")"
done
[ "$(size_of out/in/sub/q-png-006.png)" = "100x66" ] || fail "q: $(size_of out/in/sub/q-png-006.png)"
"$zelo" image in/p3.jpg --fit 100x -o alone.png
[ "$(compare -metric AE out/in/p3-jpg-003.png alone.png null: 2>&1)" = 0 ] || fail "batch and zelo image differ"
expect 0 "" "$zelo" batch -o 'names/{name}.bmp' in/p1.jpg -- image
[ -f names/p1.jpg.bmp ] || fail "{name} is not the whole name"

# Only what is missing or older than its input is made again.
before=$(mtime out/in/p2-jpg-002.png)
sleep 1.1
expect 0 "6 files: 0 made, 6 up to date" "$zelo" batch -o 'out/{dir}/{stem}-{ext}-{n:3}.png' in/*.jpg in/sub/q.png -- image --fit 100x
touch in/p4.jpg
expect 0 "6 files: 1 made, 5 up to date" "$zelo" batch -o 'out/{dir}/{stem}-{ext}-{n:3}.png' in/*.jpg in/sub/q.png -- image --fit 100x
[ "$(mtime out/in/p2-jpg-002.png)" = "$before" ] || fail "an up-to-date output was made again"
expect 0 "6 files: 6 made" "$zelo" batch --force -o 'out/{dir}/{stem}-{ext}-{n:3}.png' in/*.jpg in/sub/q.png -- image --fit 100x
"$zelo" batch -o 'out/{stem}.png' in/p1.jpg -- image >/dev/null 2>&1
out=$("$zelo" batch --dry-run -o 'out/{stem}.png' in/p1.jpg in/p2.jpg -- image --fit 50x 2>&1)
grep -q "^in/p1.jpg -> out/p1.png (up to date)$" <<<"$out" || fail "--dry-run printed: $out"
grep -q "^zelo image --fit 50x -o out/p2.png in/p2.jpg$" <<<"$out" || fail "--dry-run printed: $out"
[ -f out/p2.png ] && fail "--dry-run made a file"

# A failure does not stop the others; it is listed at the end; exit 1.
printf 'not a picture' >in/broken.jpg
cp in/p1.jpg in/p6.jpg
out=$("$zelo" batch -j 2 -o 'mixed/{stem}.png' in/*.jpg -- image 2>&1)
[ $? = 1 ] || fail "a batch with a failure did not exit 1: $out"
grep -q "^zelo: failed: in/broken.jpg: Cannot open image file\\. " <<<"$out" || fail "failure not listed: $out"
grep -q "^zelo: 7 files: 6 made, 1 failed in " <<<"$out" || fail "summary: $out"
[ "$(ls mixed | wc -l)" = 6 ] || fail "mixed: $(ls mixed)"
ls -a mixed | grep -q zelo-batch && fail "a temporary file was left: $(ls -a mixed)"
# An existing output survives when its input now fails.
cp mixed/p6.png kept.png
sleep 1.1
printf 'broken now' >in/p6.jpg
expect 1 "failed: in/p6.jpg" "$zelo" batch -o 'mixed/{stem}.png' in/p6.jpg -- image
cmp -s mixed/p6.png kept.png || fail "the old output of a failed input was changed"

# zelo convert as the command: options before the input apply to it.
for i in 1 2 3; do
  ffmpeg -v error -y -f lavfi -i "testsrc=size=64x48:rate=10:duration=$i" -f lavfi -i "sine=f=440:d=$i" \
    -c:v mjpeg -c:a pcm_s16le "clips/c$i.avi"
done
expect 0 "3 files: 3 made" "$zelo" batch -o 'movies/{stem}.avi' clips/*.avi -- convert --start 5f -c FFV1 --no-audio
for i in 1 2 3; do
  n=$(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 "movies/c$i.avi")
  [ "$n" = $((10 * i - 5)) ] || fail "movies/c$i.avi has $n frames"
  [ -z "$(ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 "movies/c$i.avi")" ] ||
    fail "movies/c$i.avi has sound"
done
expect 0 "3 files: 3 made" "$zelo" batch -o 'sound/{stem}.wav' clips/*.avi -- convert
[ "$(soxi -s sound/c2.wav)" = 88200 ] || fail "sound/c2.wav: $(soxi -s sound/c2.wav) samples"
# A still output whose name holds a number is written under that name.
expect 0 "" "$zelo" batch -o 'stills/{stem}-{n}.png' clips/c1.avi -- convert --length 1f
[ "$(size_of stills/c1-1.png)" = 64x48 ] || fail "stills: $(ls stills)"

# Bad usage: exit 2 before anything runs, or at the first worker for a bad command.
expect 2 "in/p1.jpg and in/p1.jpg would both be written to same/p1.png" \
  "$zelo" batch -o 'same/{stem}.png' in/p1.jpg in/p1.jpg -- image
expect 2 "\{size\} is none of" "$zelo" batch -o '{size}.png' in/p1.jpg -- image
expect 2 "unclosed" "$zelo" batch -o '{stem.png' in/p1.jpg -- image
expect 2 "no command" "$zelo" batch -o 'x/{stem}.png' in/p1.jpg
expect 2 "is image or convert, not info" "$zelo" batch -o 'x/{stem}.png' in/p1.jpg -- info
expect 2 "leave -o out of the command" "$zelo" batch -o 'x/{stem}.png' in/p1.jpg -- image -o y.png
expect 2 "no writable format" "$zelo" batch -o 'x/{stem}.xyz' in/p1.jpg -- image
expect 2 "written over itself" "$zelo" batch -o 'in/{name}' in/p1.jpg -- image
expect 2 "the command after -- is wrong; see zelo help image" \
  "$zelo" batch -o 'bogus/{stem}.png' in/p1.jpg in/p2.jpg -- image --bogus
[ -z "$(ls bogus 2>/dev/null)" ] || fail "a bad command left files: $(ls bogus)"

# Progress on request; the summary names what was done.
out=$("$zelo" batch --progress --force -o 'prog/{stem}.png' in/p[1-5].jpg -- image 2>&1)
grep -q "5/5 done, 0 failed" <<<"$out" || fail "no progress line: $out"
grep -q "files/s" <<<"$out" || fail "no rate: $out"

# Ctrl-C: the workers stop, nothing half-written remains, exit 130.
for i in $(seq 1 40); do cp in/p5.jpg "in/many$i.jpg"; done
"$zelo" batch -j 2 -o 'stop/{stem}.tif' in/many*.jpg -- image --resample 3000x3000 --sharpen --soften \
  >stop.log 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  [ -n "$(ls stop 2>/dev/null)" ] && break
  sleep 0.1
done
kill -INT "$pid"
wait "$pid"
status=$?
[ "$status" = 130 ] || fail "interrupted batch exited $status: $(cat stop.log)"
grep -q "not done (interrupted)" stop.log || fail "no interrupted summary: $(cat stop.log)"
ls -a stop | grep -q zelo-batch && fail "a temporary file was left: $(ls -a stop)"
for f in stop/*.tif; do
  [ -e "$f" ] || continue
  [ "$(size_of "$f")" = 3000x3000 ] || fail "$f is damaged"
done
[ "$(ls stop | wc -l)" -lt 40 ] || fail "the batch did not stop"

[ "$failures" = 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "zelo batch: all passed"
