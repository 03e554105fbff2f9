#!/usr/bin/env bash
# The zelo program on everyday jobs, judged by independent tools: default
# and highest qualities (ffmpeg's psnr filter), options that must change the
# output (tiffinfo, file sizes, ffprobe's bit rate) or be refused, outputs
# that survive failed and interrupted runs (permissions, symbolic links,
# numbered sequences), messages that name the file and the reason, MPEG-2
# inputs, and the manual page.
# usage: everyday_test.sh ZELO MANPAGE
set -u
zelo=$(realpath "$1")
manpage=${2:-}
for tool in ffmpeg ffprobe python3 tiffinfo identify compare; do
  command -v $tool >/dev/null || { echo "skipped: $tool missing"; exit 77; }
done
ZELO_TEST_NAME=everyday
. "$(dirname "$0")/expect.sh"

photos=${ZELO_SHARED_CORPUS:-$(dirname "$0")/../../../shared/corpus}/../data/photos
photo=$photos/astronaut.png
if [ ! -f "$photo" ]; then
  # Without the shared photographs: a pattern with detail and colour.
  photo=$dir/pattern.png
  ffmpeg -nostdin -v error -f lavfi -i "mandelbrot=s=512x512:end_pts=1" -frames:v 1 "$photo"
fi

# psnr A B: ffmpeg's PSNR of A's first picture against B's, in RGB (dB).
psnr() {
  ffmpeg -nostdin -v error -y -i "$1" -frames:v 1 -pix_fmt rgb24 "$dir/psnr-a.png" &&
    ffmpeg -nostdin -v error -y -i "$2" -frames:v 1 -pix_fmt rgb24 "$dir/psnr-b.png" &&
    ffmpeg -nostdin -v info -i "$dir/psnr-a.png" -i "$dir/psnr-b.png" -lavfi "[0:v][1:v]psnr" -f null - 2>&1 |
    sed -n 's/.*average:\([0-9.inf]*\).*/\1/p' | tail -1
}
at_least() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a == "inf" || a + 0 >= b) }'; }
probe() { ffprobe -v error -select_streams "$1" -show_entries "$2" -of default=nw=1:nk=1 "$3"; }
size_of() { stat -c %s "$1"; }

# --- 1. default and highest quality --------------------------------------------------
# Without -q a codec runs at the quality zelo codecs gives as its default.
expect 0 "MJPG .*-q 0\.\.100 \(default 85\)" "$zelo" codecs avi
expect 0 "FMP4 .*-q 0\.\.100 \(default 75\)" "$zelo" codecs avi
for c in "MJPG 85" "FMP4 75" "cvid 75"; do
  set -- $c
  "$zelo" convert --quiet -c "$1" -o "$dir/default-$1.avi" "$photo" "$photo" || fail "convert -c $1"
  "$zelo" convert --quiet -c "$1" -q "$2" -o "$dir/q$2-$1.avi" "$photo" "$photo" || fail "convert -c $1 -q $2"
  cmp -s "$dir/default-$1.avi" "$dir/q$2-$1.avi" || fail "$1 without -q is not $1 at -q $2"
done
"$zelo" convert --quiet -o "$dir/default.avi" "$photo" || fail "convert default"
[ "$(probe v:0 stream=codec_name "$dir/default.avi")" = mjpeg ] || fail "the default AVI codec is not Motion JPEG"
# Quality climbs over the encoder's whole range: PSNR floors on a photograph,
# each step at least as good as the one below, files that ffmpeg decodes.
last=0
for c in "0 25" "25 26" "50 28" "85 32" "89 33" "90 35" "95 36" "100 40"; do
  set -- $c
  out=$dir/mjpg-q$1.avi
  "$zelo" convert --quiet -q "$1" -o "$out" "$photo" || fail "convert -q $1"
  ffmpeg -nostdin -v error -i "$out" -f null - || fail "ffmpeg cannot decode $out"
  p=$(psnr "$out" "$photo")
  at_least "$p" "$2" || fail "Motion JPEG at -q $1: $p dB, want at least $2"
  at_least "$p" "$last" || fail "Motion JPEG at -q $1: $p dB, below the quality under it ($last dB)"
  last=$p
done
for c in "85 yuvj420p" "89 yuvj420p" "90 yuvj444p" "100 yuvj444p"; do
  set -- $c
  [ "$(probe v:0 stream=pix_fmt "$dir/mjpg-q$1.avi")" = $2 ] || fail "-q $1: $(probe v:0 stream=pix_fmt "$dir/mjpg-q$1.avi"), want $2"
done
# zelo quick writes what zelo convert writes.
mkdir "$dir/quick"
cp "$photo" "$dir/quick/a.png"
cp "$photo" "$dir/quick/b.png"
expect 0 "wrote .*quick.avi" "$zelo" quick -o "$dir/quick.avi" --pictures "$dir/quick/*.png"
[ "$(probe v:0 stream=codec_name "$dir/quick.avi")" = mjpeg ] || fail "zelo quick does not write Motion JPEG"
[ "$(probe v:0 stream=nb_frames "$dir/quick.avi")" = 2 ] || fail "zelo quick: not 2 frames"
p=$(psnr "$dir/quick.avi" "$photo")
at_least "$p" 32 || fail "zelo quick: $p dB"

# --- 4. every option changes the output, or is refused ---------------------------------
small=$dir/small.png
convert "$photo" -resize 160x160 "$small"
# TIFF compression as tiffinfo reads it; the pixels stay the source's.
for c in "none None" "lzw LZW" "5 LZW" "deflate Deflate" "packbits PackBits" "jpeg JPEG"; do
  set -- $c
  "$zelo" convert --quiet -c "$1" -o "$dir/c-$1.tif" "$small" || fail "convert -c $1 into TIFF"
  tiffinfo "$dir/c-$1.tif" 2>/dev/null | grep -q "Compression Scheme: $2" ||
    fail "-c $1: tiffinfo says $(tiffinfo "$dir/c-$1.tif" 2>&1 | grep Compression)"
  [ "$1" = jpeg ] || [ "$(compare -metric AE "$small" "$dir/c-$1.tif" null: 2>&1)" = 0 ] || fail "-c $1 changed pixels"
done
"$zelo" image "$small" --codec lzw -o "$dir/i-lzw.tif" && tiffinfo "$dir/i-lzw.tif" 2>/dev/null | grep -q "Compression Scheme: LZW" ||
  fail "zelo image --codec lzw"
# PNG levels: the same pixels, smaller files from level 0 to 9.
for l in 0 1 6 9; do
  "$zelo" convert --quiet -c $l -o "$dir/level$l.png" "$photo" || fail "convert -c $l into PNG"
  [ "$(compare -metric AE "$photo" "$dir/level$l.png" null: 2>&1)" = 0 ] || fail "PNG level $l changed pixels"
done
[ "$(size_of "$dir/level0.png")" -gt "$(size_of "$dir/level1.png")" ] &&
  [ "$(size_of "$dir/level1.png")" -gt "$(size_of "$dir/level9.png")" ] &&
  [ "$(size_of "$dir/level6.png")" -ge "$(size_of "$dir/level9.png")" ] ||
  fail "PNG sizes by level: $(size_of "$dir/level0.png") $(size_of "$dir/level1.png") $(size_of "$dir/level6.png") $(size_of "$dir/level9.png")"
"$zelo" image "$photo" --codec 0 -o "$dir/i-level0.png" && cmp -s "$dir/i-level0.png" "$dir/level0.png" ||
  fail "zelo image --codec 0 is not PNG level 0"
# JPEG quality, as ImageMagick estimates it.
for q in 30 95; do
  "$zelo" image "$small" --quality $q -o "$dir/q$q.jpg" || fail "image --quality $q"
  [ "$(identify -format %Q "$dir/q$q.jpg")" = $q ] || fail "JPEG --quality $q: ImageMagick reads $(identify -format %Q "$dir/q$q.jpg")"
done
# Ogg Vorbis: the bit rate grows with -q; the default is -q 40.
ffmpeg -nostdin -v error -f lavfi -i "anoisesrc=d=8:a=0.2:r=44100" -f lavfi -i "sine=f=440:d=8:r=44100" \
  -filter_complex amix -ac 2 "$dir/noise.wav"
rates=""
for q in 0 40 100; do
  "$zelo" convert --quiet -q $q -o "$dir/q$q.ogg" "$dir/noise.wav" || fail "convert -q $q into Ogg"
  rates="$rates $(ffprobe -v error -show_entries format=bit_rate -of csv=p=0 "$dir/q$q.ogg")"
done
"$zelo" convert --quiet -o "$dir/qdefault.ogg" "$dir/noise.wav" || fail "convert into Ogg"
default=$(ffprobe -v error -show_entries format=bit_rate -of csv=p=0 "$dir/qdefault.ogg")
read -r r0 r40 r100 <<<"$rates"
[ "$r0" -lt "$r40" ] && [ "$r40" -lt "$r100" ] || fail "Ogg bit rates at -q 0, 40, 100: $rates"
[ "$default" = "$r40" ] || fail "the Ogg default ($default bit/s) is not -q 40 ($r40 bit/s)"
# Options a writer would ignore are refused with a message (exit 2).
refusals=(
  "-q 50 -o x.tif|--quality: TIFF outputs take no quality"
  "-q 50 -o x.png|--quality: PNG outputs take no quality"
  "-q 50 -o x.wav|--quality: WAV outputs take no quality"
  "-k 5 -o x.jpg|--key-frames: JPEG outputs take no key frame rate"
  "-k 5 -o x.avi|--key-frames: the AVI compressor MJPG codes every frame as a key frame"
  "-c HFYU -q 50 -o x.avi|--quality: the AVI compressor HFYU takes no quality"
  "-c cvid --data-rate 100 -o x.avi|--data-rate: the AVI compressor cvid takes no data rate"
  "--data-rate 100 -o x.jex|--data-rate: JEX outputs take no data rate"
  "-c 10 -o x.png|unknown codec 10 .*accepted: a compression level, 0 .fastest. to 9 .smallest."
  "-c 0 -o x.jpg|unknown codec 0 .*no codec choice"
  "--tag INAM=x -o x.jex|--tag: only AVI outputs hold information chunks"
)
for c in "${refusals[@]}"; do
  args=${c%%|*} want=${c#*|}
  args=${args/-o x./-o $dir/x.}
  # shellcheck disable=SC2086
  expect 2 "$want" "$zelo" convert $args "$small"
done
expect 2 "--quality: PNG outputs take no quality" "$zelo" image "$small" --quality 50 -o "$dir/x.png"
ls "$dir"/x.* >/dev/null 2>&1 && fail "a refused option wrote $(ls "$dir"/x.*)"
# Options that are taken change the file.
for k in 2 4; do
  "$zelo" convert --quiet -k $k -c FMP4 -o "$dir/k$k.avi" "$photo" "$photo" "$photo" "$photo" || fail "-k $k"
  keys=$(ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 "$dir/k$k.avi" | grep -c K)
  [ "$keys" = $((4 / k)) ] || fail "FMP4 -k $k: $keys key frames in 4"
done

# --- 3. outputs survive failures and interruptions ------------------------------------
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=s=320x240:r=25:d=2" -f lavfi -i "sine=f=440:d=2" \
  -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le "$dir/movie.avi"
convert "$photo" -resize 320x240! "$dir/big.bmp"
# A writer stopped by a full disk (a file size limit of 24 KB): the output of
# each kind keeps the file that was there, byte for byte and with its mode.
for c in "out.png $photo" "out.jpg $photo" "out.tif $photo" "out.bmp $photo" "out.tga $photo" \
  "out.avi $photo $photo $photo" "out.jex $photo" "out.wav $dir/movie.avi" "out.ogg $dir/noise.wav" \
  "out.mpg $dir/movie.avi" "out0001.png $photo $photo"; do
  set -- $c
  out=$1
  shift
  printf 'precious %s\n' "$out" >"$dir/$out"
  chmod 640 "$dir/$out"
  (ulimit -f 24; trap '' XFSZ; exec "$zelo" convert --quiet -o "$dir/$out" "$@") >/dev/null 2>&1
  status=$?
  [ "$status" = 1 ] || fail "convert into $out with a full disk exited $status"
  [ "$(cat "$dir/$out")" = "precious $out" ] || fail "a failed convert destroyed $out"
  [ "$(stat -c %a "$dir/$out")" = 640 ] || fail "a failed convert changed the mode of $out"
done
printf 'precious\n' >"$dir/still.png"
(ulimit -f 24; trap '' XFSZ; exec "$zelo" image "$photo" -o "$dir/still.png") >/dev/null 2>&1
[ $? = 1 ] || fail "zelo image with a full disk did not fail"
[ "$(cat "$dir/still.png")" = precious ] || fail "a failed zelo image destroyed still.png"
printf 'precious\n' >"$dir/quick.jex"
(ulimit -f 24; trap '' XFSZ; exec "$zelo" quick -o "$dir/quick.jex" --pictures "$dir/quick/*.png") >/dev/null 2>&1
[ $? = 1 ] || fail "zelo quick with a full disk did not fail"
[ "$(cat "$dir/quick.jex")" = precious ] || fail "a failed zelo quick destroyed quick.jex"
# A source that cannot be read stops the run: the still output stays.
head -c 3000 "$dir/big.bmp" >"$dir/cut.bmp"
expect 1 "cannot read .*cut.bmp" "$zelo" convert -o "$dir/still.png" "$dir/big.bmp" "$dir/cut.bmp"
[ "$(cat "$dir/still.png")" = precious ] || fail "a failed convert destroyed still.png"
# Replacing keeps the permission bits; a symbolic link keeps pointing at its
# target, which takes the new picture.
for cmd in convert image; do
  printf 'old\n' >"$dir/mode-$cmd.png"
  chmod 604 "$dir/mode-$cmd.png"
  printf 'old\n' >"$dir/target-$cmd.png"
  ln -s "target-$cmd.png" "$dir/link-$cmd.png"
  if [ $cmd = convert ]; then
    "$zelo" convert --quiet -o "$dir/mode-$cmd.png" "$small" && "$zelo" convert --quiet -o "$dir/link-$cmd.png" "$small"
  else
    "$zelo" image "$small" -o "$dir/mode-$cmd.png" && "$zelo" image "$small" -o "$dir/link-$cmd.png"
  fi || fail "zelo $cmd replacing"
  [ "$(stat -c %a "$dir/mode-$cmd.png")" = 604 ] || fail "zelo $cmd: mode $(stat -c %a "$dir/mode-$cmd.png"), want 604"
  [ "$(compare -metric AE "$small" "$dir/mode-$cmd.png" null: 2>&1)" = 0 ] || fail "zelo $cmd did not replace mode-$cmd.png"
  [ -L "$dir/link-$cmd.png" ] || fail "zelo $cmd replaced the link link-$cmd.png"
  [ "$(compare -metric AE "$small" "$dir/target-$cmd.png" null: 2>&1)" = 0 ] || fail "zelo $cmd: the link's target is not the new picture"
done
# A numbered sequence: a failed run leaves every old picture; a shorter run
# replaces its own numbers and says that the later old ones are still there.
for i in 1 2 3 4 5; do printf 'old %d\n' $i >"$dir/seq000$i.png"; done
expect 1 "cannot read .*cut.bmp" "$zelo" convert -o "$dir/seq0001.png" "$small" "$small" "$dir/cut.bmp"
for i in 1 2 3 4 5; do [ "$(cat "$dir/seq000$i.png")" = "old $i" ] || fail "a failed run replaced seq000$i.png"; done
expect 0 "seq0004.png .. .*seq0005.png from before this run follow" \
  "$zelo" convert -o "$dir/seq0001.png" "$small" "$small" "$small"
for i in 1 2 3; do [ "$(compare -metric AE "$small" "$dir/seq000$i.png" null: 2>&1)" = 0 ] || fail "seq000$i.png not written"; done
[ "$(cat "$dir/seq0004.png")" = "old 4" ] || fail "seq0004.png was changed"
# Ctrl-C: what was written goes beside the output, which stays as it was.
printf 'precious\n' >"$dir/long.jex"
inputs=()
for i in $(seq 1 400); do inputs+=("$dir/big.bmp"); done
"$zelo" convert --quiet -c best -o "$dir/long.jex" "${inputs[@]}" 2>"$dir/long.err" &
pid=$!
for _ in $(seq 1 100); do
  ls -a "$dir" | grep -q '^\.zelo-long\.jex' && [ -n "$(find "$dir" -path '*/.zelo-long.jex*/long.jex' -size +10k)" ] && break
  sleep 0.1
done
kill -INT $pid
wait $pid
status=$?
[ "$status" = 130 ] || fail "interrupted convert exited $status, want 130"
grep -q "interrupted; what was written is in .*long.part.jex" "$dir/long.err" || fail "interrupt message: $(cat "$dir/long.err")"
[ "$(cat "$dir/long.jex")" = precious ] || fail "Ctrl-C destroyed long.jex"
"$zelo" info "$dir/long.part.jex" | grep -Eq "^frames: [1-9]" || fail "long.part.jex holds no frames"
# ... and of a numbered sequence, in a folder beside it.
"$zelo" convert --quiet -o "$dir/seq0001.png" "${inputs[@]}" 2>"$dir/seq.err" &
pid=$!
for _ in $(seq 1 100); do
  [ "$(find "$dir" -path '*/.zelo-seq0001.png*/seq*.png' | wc -l)" -ge 3 ] && break
  sleep 0.1
done
kill -INT $pid
wait $pid
status=$?
[ "$status" = 130 ] || fail "interrupted sequence exited $status, want 130"
grep -q "interrupted; what was written is in .*seq0001.png.part" "$dir/seq.err" || fail "interrupt message: $(cat "$dir/seq.err")"
[ "$(ls "$dir/seq0001.png.part" | wc -l)" -ge 3 ] || fail "seq0001.png.part holds $(ls "$dir/seq0001.png.part" 2>&1)"
[ "$(cat "$dir/seq0004.png")" = "old 4" ] || fail "Ctrl-C changed seq0004.png"
ls -a "$dir" | grep -q '^\.zelo-' && fail "a private folder was left: $(ls -a "$dir" | grep '^\.zelo-')"

# --- 7. messages that name the file and say what is wrong --------------------------------
head -c 40 "$dir/default.avi" >"$dir/d40.avi"
echo "a shopping list" >"$dir/renamed.avi"
# an MP4 file named .avi is read by its content
ffmpeg -nostdin -v error -f lavfi -i "testsrc=s=64x48:d=1" -c:v mpeg4 -f mp4 "$dir/mp4named.avi"
ffmpeg -nostdin -v error -f lavfi -i "sine=d=2" "$dir/tone.mp3"
head -c 100 "$dir/tone.mp3" >"$dir/cut.mp3"
convert "$photo" "$dir/whole.jpg"
head -c 3000 "$dir/whole.jpg" >"$dir/cut.jpg"
messages=(
  "info $dir/missing.bmp|missing.bmp: does not exist$"
  "convert -o $dir/m.jex $dir/missing.bmp|missing.bmp: does not exist$"
  "image $dir/missing.bmp -o $dir/m.png|missing.bmp: does not exist$"
  "info $dir/d40.avi|d40.avi: AVI subsystem malfunction: 2147762278 \(the AVI file is damaged or cut short\)"
  "convert -o $dir/m.jex $dir/renamed.avi|renamed.avi: AVI subsystem malfunction: 2147762278 \(not an AVI file\)"
  "info $dir/cut.mp3|No pictures and no sound found in .*cut.mp3 .*damaged, cut short or empty"
  "image $dir/cut.jpg -o $dir/m.png|cut.jpg: Cannot open image file\. \(Premature end of JPEG file\)"
  "convert -o $dir/m.png $dir/cut.jpg|cannot read .*cut.jpg: Cannot open image file\. \(Premature end of JPEG file\)"
  "convert -o $dir/ok.avi --audio-out $dir/nodir/s.wav --audio $dir/tone.mp3 $dir/movie.avi|^zelo: cannot create .*nodir/s.wav: No such file or directory$"
)
for c in "${messages[@]}"; do
  args=${c%%|*} want=${c#*|}
  # shellcheck disable=SC2086
  expect 1 "$want" "$zelo" $args
done
[ -e "$dir/ok.avi" ] && fail "a failed run with --audio-out wrote ok.avi"
expect 0 "wrote" "$zelo" convert -o "$dir/from-mp4.jex" "$dir/mp4named.avi"
expect 0 "^frames: 25$" "$zelo" info "$dir/from-mp4.jex"

# --- 10. MPEG-2 inputs, whatever the output ------------------------------------------------
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=s=352x288:r=25:d=2" -f lavfi -i "sine=f=440:d=2" \
  -c:v mpeg2video -q:v 2 -c:a mp2 -f vob "$dir/dvd.mpg"
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=s=352x288:r=25:d=2" -c:v mpeg2video -q:v 2 "$dir/video.m2v"
expect 0 "wrote" "$zelo" convert -o "$dir/out-m2v.jex" "$dir/video.m2v"
expect 0 "^frames: 50$" "$zelo" info "$dir/out-m2v.jex"
# Pictures the same as ffmpeg decodes them (uncompressed outputs).
for c in "dvd.mpg out-dvd.avi" "video.m2v out-m2v0001.png"; do
  set -- $c
  "$zelo" convert --quiet -c DIB -o "$dir/$2" "$dir/$1" 2>/dev/null ||
    "$zelo" convert --quiet -o "$dir/$2" "$dir/$1" || { fail "convert $1 into $2"; continue; }
  p=$(psnr "$dir/$2" "$dir/$1")
  at_least "$p" 45 || fail "$1 into $2: first picture $p dB from ffmpeg's decode"
done
[ "$(probe v:0 stream=nb_frames "$dir/out-dvd.avi")" = 50 ] || fail "dvd.mpg into AVI: not 50 frames"
[ "$(probe a:0 stream=codec_name "$dir/out-dvd.avi")" = pcm_s16le ] || fail "dvd.mpg into AVI: no sound"
# ... and written for a .m2v output or -c mpeg2.
for c in "out.m2v" "out2.mpg -c mpeg2" "out1.mpg"; do
  set -- $c
  want=mpeg2video
  [ $1 = out1.mpg ] && want=mpeg1video
  "$zelo" convert --quiet -o "$dir/$1" "${@:2}" "$dir/movie.avi" || fail "convert into $1"
  [ "$(probe v:0 stream=codec_name "$dir/$1")" = $want ] || fail "$1: $(probe v:0 stream=codec_name "$dir/$1"), want $want"
done
expect 0 "^  mpeg2 2 +MPEG-2 format" "$zelo" codecs mpeg
expect 0 "^  lzw 5 +Variable-Length-Code LZW" "$zelo" codecs tiff

# --- 11. the manual page ----------------------------------------------------------------------
if [ -n "$manpage" ] && [ -f "$manpage" ] && command -v man >/dev/null; then
  page=$(MANWIDTH=80 man -l "$manpage" 2>/dev/null | col -b)
  for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS "EXIT STATUS" ENVIRONMENT EXAMPLES "SEE ALSO"; do
    grep -q "^$section" <<<"$page" || fail "the manual page has no $section section"
  done
  for cmd in convert image info formats codecs list quick; do
    grep -q "^   zelo $cmd" <<<"$page" || fail "the manual page has no zelo $cmd"
  done
  grep -q -- "--key-frames" <<<"$page" || fail "the manual page lacks convert's --key-frames"
  grep -Eq "/work/|/build/|libzelo\.so|built with he" "$manpage" && fail "the manual page names machine paths: $(grep -En '/work/|/build/|libzelo|built with' "$manpage")"
  grep -q "Excludes:" <<<"$page" && fail "the manual page keeps CLI11's Excludes:"
fi

[ "$failures" = 0 ] || { echo "everyday: $failures failed"; exit 1; }
echo "everyday: all passed"
