#!/usr/bin/env bash
# zelo with today's movie and sound files, as a user runs it on files ffmpeg
# makes: a movie to an animated GIF (judged against ffmpeg's palettegen and
# paletteuse), an Opus song to FLAC, numbered PNG frames to a browser MP4,
# a movie to Matroska (lossless: every frame and sample as ffmpeg decodes
# the source), to WebM and its sound to MP3, a phone's portrait movie, zelo
# info against ffprobe, and damaged or mistaken inputs refused naming the
# file without touching an existing output.
# usage: media_test.sh ZELO
set -u
zelo=$1
for tool in ffmpeg ffprobe python3; do
  command -v $tool >/dev/null || { echo "skipped: $tool missing"; exit 77; }
done
for enc in libx264 libvpx-vp9 libopus libmp3lame; do
  ffmpeg -hide_banner -encoders 2>/dev/null | grep -q " $enc " || { echo "skipped: ffmpeg lacks $enc"; exit 77; }
done
ZELO_TEST_NAME=media
. "$(dirname "$0")/expect.sh"

probe() { ffprobe -v error -select_streams "$1" -show_entries "$2" -of default=nw=1:nk=1 "$3"; }
make() { ffmpeg -nostdin -v error -y "$@" </dev/null; }
# at_least A B: A >= B as numbers
at_least() { python3 -c "import sys; sys.exit(0 if float('${1:-0}' or 0) >= float('$2') else 1)"; }
# psnr A B [FILTER]: the average PSNR of A's pictures against B's (both as RGB)
psnr() {
  ffmpeg -hide_banner -nostdin -i "$1" -i "$2" -lavfi "[0:v]format=rgb24${3:-}[a];[1:v]format=rgb24[b];[a][b]psnr" \
    -f null - 2>&1 | sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p'
}
rgb() { ffmpeg -v error -i "$1" -f rawvideo -pix_fmt rgb24 - | md5sum; }
pcm() { ffmpeg -v error -i "$1" -map 0:a -f s16le - | md5sum; }

make -f lavfi -i "mandelbrot=s=160x120:r=10" -f lavfi -i "sine=f=440:r=44100" -t 1.6 -c:v libx264 -pix_fmt yuv420p \
  -bf 2 -c:a aac -ac 2 "$dir/movie.mp4"
make -f lavfi -i "sine=f=523:r=48000:d=1.5" -c:a libopus "$dir/song.opus"

# zelo formats lists the new formats with their extensions
formats=$("$zelo" formats)
for row in "^20 +mp4 +yes +yes +\.mp4 " "^21 +mkv +yes +yes +\.mkv " "^22 +webm +yes +yes +\.webm " \
  "^27 +opus +yes +no " "^31 +mp3 +no +yes +\.mp3 " "^32 +animgif +no +yes +\.gif "; do
  grep -Eq "$row" <<<"$formats" || fail "zelo formats has no line /$row/: $formats"
done

# zelo info: the facts ffprobe gives
info=$("$zelo" info "$dir/movie.mp4")
for line in "frames: 16" "width: 160" "height: 120" "frame rate: 10.000" "sample rate: 44100" "channels: 2" \
  "video compression: $(probe v:0 stream=codec_long_name "$dir/movie.mp4") (h264)" \
  "audio compression: $(probe a:0 stream=codec_long_name "$dir/movie.mp4") (aac)"; do
  grep -qxF "$line" <<<"$info" || fail "zelo info movie.mp4 lacks '$line': $info"
done
[ "$(probe v:0 stream=nb_frames "$dir/movie.mp4")" = 16 ] || fail "ffprobe counts other frames"
info=$("$zelo" info "$dir/song.opus")
grep -qx "sample frames: 72000" <<<"$info" && grep -qx "sample rate: 48000" <<<"$info" ||
  fail "zelo info song.opus: $info"

# a movie to an animated GIF: as good as ffmpeg's palettegen/paletteuse
# (PSNR no more than 1 dB below) at no more than 1.2 times its size
expect 0 "wrote .*clip.gif" "$zelo" convert -o "$dir/clip.gif" "$dir/movie.mp4"
make -i "$dir/movie.mp4" -vf "split[a][b];[a]palettegen[p];[b][p]paletteuse" "$dir/ffmpeg.gif"
[ "$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$dir/clip.gif")" = 16 ] ||
  fail "clip.gif frames"
ours=$(psnr "$dir/clip.gif" "$dir/movie.mp4") theirs=$(psnr "$dir/ffmpeg.gif" "$dir/movie.mp4")
at_least "$ours" "$(python3 -c "print(float('${theirs:-99}') - 1)")" || fail "clip.gif PSNR $ours, ffmpeg's $theirs"
size=$(stat -c %s "$dir/clip.gif") limit=$(($(stat -c %s "$dir/ffmpeg.gif") * 12 / 10))
[ "$size" -le "$limit" ] || fail "clip.gif is $size bytes, more than $limit"
grep -q NETSCAPE2.0 "$dir/clip.gif" || fail "clip.gif does not loop"
# 8 bits with dithering from the program's options
expect 0 "" "$zelo" convert --quiet --depth 8 --dither -o "$dir/dither.gif" "$dir/movie.mp4"
at_least "$(psnr "$dir/dither.gif" "$dir/movie.mp4")" 25 || fail "dither.gif PSNR"
cmp -s "$dir/dither.gif" "$dir/clip.gif" && fail "--depth 8 --dither changed nothing"

# an Opus song to FLAC: the samples ffmpeg decodes from the song
expect 0 "wrote .*song.flac" "$zelo" convert -o "$dir/song.flac" "$dir/song.opus"
[ "$(probe a:0 stream=codec_name "$dir/song.flac")" = flac ] || fail "song.flac codec"
[ "$(pcm "$dir/song.flac")" = "$(pcm "$dir/song.opus")" ] || fail "song.flac differs from ffmpeg's decode of song.opus"
# an Ogg file holding Opus is read as Opus whatever its name
cp "$dir/song.opus" "$dir/song.ogg"
"$zelo" info "$dir/song.ogg" | grep -qx "format: Opus, Opus sound" || fail "song.ogg: $("$zelo" info "$dir/song.ogg")"
# files whose name says another format, or none, are read as what their
# content is: each container ffmpeg writes, named .avi, .dat and with no
# extension, gives the format line and the frames or samples of its own name
mkdir -p "$dir/named"
make -f lavfi -i testsrc2=s=48x32:r=10:d=0.5 -f lavfi -i sine=r=44100:d=0.5 -c:v libx264 -c:a aac "$dir/named/m.mp4"
make -i "$dir/named/m.mp4" -c:v ffv1 -c:a flac "$dir/named/m.mkv"
make -i "$dir/named/m.mp4" -c:v libvpx-vp9 -c:a libopus "$dir/named/m.webm"
make -i "$dir/named/m.mp4" -c copy "$dir/named/m.ts"
make -i "$dir/named/m.mp4" -c:v flv -c:a libmp3lame "$dir/named/m.flv"
make -i "$dir/named/m.mp4" -c:v wmv2 -c:a wmav2 "$dir/named/m.wmv"
make -i "$dir/named/m.mp4" -vn -c:a flac "$dir/named/s.flac"
make -i "$dir/named/m.mp4" -vn -c:a aac "$dir/named/s.m4a"
make -i "$dir/named/m.mp4" -vn -c:a pcm_s16be "$dir/named/s.aiff"
for f in m.mp4 m.mkv m.webm m.ts m.flv m.wmv s.flac s.m4a s.aiff song.opus; do
  src=$dir/named/$f
  [ -f "$src" ] || src=$dir/$f
  want=$("$zelo" info "$src" | sed -n '2p;3p')
  case $want in format:*) ;; *) fail "$f: $want"; continue ;; esac
  for other in "$dir/named/x-$f.avi" "$dir/named/x-$f.dat" "$dir/named/x-${f%%.*}-${f##*.}"; do
    cp "$src" "$other"
    got=$("$zelo" info "$other" 2>&1 | sed -n '2p;3p')
    [ "$got" = "$want" ] || fail "$(basename "$other"): '$got', as $f '$want'"
  done
done
# and to MP3
expect 0 "" "$zelo" convert --quiet -o "$dir/song.mp3" "$dir/song.opus"
[ "$(probe a:0 stream=codec_name "$dir/song.mp3")" = mp3 ] || fail "song.mp3 codec"
d=$(probe a:0 stream=duration "$dir/song.mp3")
python3 -c "import sys; sys.exit(0 if abs(float('${d:-0}') - 1.5) < 0.06 else 1)" || fail "song.mp3 duration $d"

# numbered frames of an odd size to MP4: H.264 yuv420p, the index first,
# padded to even (the last column and row repeated), as good as ffmpeg's
mkdir "$dir/frames"
make -f lavfi -i mandelbrot=s=130x94:r=25 -t 0.6 -vf scale=65:47 "$dir/frames/frame%04d.png"
expect 0 "" "$zelo" convert --quiet -r 25 -o "$dir/web.mp4" "$dir/frames/frame0001.png" --sequence
[ "$(ffprobe -v error -show_entries stream=codec_name,pix_fmt,width,height,nb_frames -of csv=p=0 "$dir/web.mp4")" = \
  "h264,66,48,yuv420p,15" ] || fail "web.mp4: $(ffprobe -v error -show_streams "$dir/web.mp4")"
python3 - "$dir/web.mp4" <<'PY' || fail "web.mp4 has its index after the data"
import sys
b = open(sys.argv[1], 'rb').read()
sys.exit(0 if 0 <= b.find(b'moov') < b.find(b'mdat') else 1)
PY
make -framerate 25 -i "$dir/frames/frame%04d.png" -vf "pad=66:48" -c:v libx264 -pix_fmt yuv420p "$dir/ffmpeg.mp4"
ours=$(psnr "$dir/web.mp4" "$dir/frames/frame%04d.png" ",crop=65:47:0:0")
theirs=$(psnr "$dir/ffmpeg.mp4" "$dir/frames/frame%04d.png" ",crop=65:47:0:0")
at_least "$ours" "$(python3 -c "print(float('${theirs:-99}') - 1)")" || fail "web.mp4 PSNR $ours, ffmpeg's $theirs"
# at quality 100 (lossless H.264, larger) the padding's brightness is the
# last column's and row's exactly
expect 0 "" "$zelo" convert --quiet -y -q 100 -r 25 -o "$dir/best.mp4" "$dir/frames/frame0001.png" --sequence
[ "$(stat -c %s "$dir/best.mp4")" -gt "$(($(stat -c %s "$dir/web.mp4") * 2))" ] || fail "-q 100 is not larger"
for cut in 1:48:64:0/1:48:65:0 66:1:0:46/66:1:0:47; do
  [ "$(ffmpeg -v error -i "$dir/best.mp4" -vf "format=gray,crop=${cut%/*}" -f rawvideo - | md5sum)" = \
    "$(ffmpeg -v error -i "$dir/best.mp4" -vf "format=gray,crop=${cut#*/}" -f rawvideo - | md5sum)" ] ||
    fail "best.mp4's padding ${cut#*/} is not a copy of ${cut%/*}"
done

# a movie to Matroska: FFV1 and FLAC, every frame and sample as ffmpeg decodes the source
expect 0 "" "$zelo" convert --quiet -o "$dir/clip.mkv" "$dir/movie.mp4"
[ "$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$dir/clip.mkv" | tr '\n' ' ')" = "ffv1 flac " ] ||
  fail "clip.mkv streams"
[ "$(rgb "$dir/clip.mkv")" = "$(rgb "$dir/movie.mp4")" ] || fail "clip.mkv pictures differ from ffmpeg's decode"
# the sound ends where the MP4's edit list ends it (1.6 s; ffmpeg 5.1
# decodes the encoder's padding after it as well)
bytes=$(ffmpeg -v error -i "$dir/clip.mkv" -map 0:a -f s16le - | wc -c)
[ "$bytes" = $((70560 * 4)) ] || fail "clip.mkv holds $bytes bytes of sound"
[ "$(pcm "$dir/clip.mkv")" = "$(ffmpeg -v error -i "$dir/movie.mp4" -map 0:a -f s16le - | head -c "$bytes" | md5sum)" ] ||
  fail "clip.mkv sound differs from ffmpeg's decode"
# H.264 in Matroska by --codec, at a quality
expect 0 "" "$zelo" convert --quiet -c libx264 -q 90 -o "$dir/h264.mkv" "$dir/movie.mp4"
[ "$(probe v:0 stream=codec_name "$dir/h264.mkv")" = h264 ] || fail "h264.mkv codec"
at_least "$(psnr "$dir/h264.mkv" "$dir/movie.mp4")" 40 || fail "h264.mkv at -q 90 PSNR"
expect 2 "unknown codec prores" "$zelo" convert -c prores -o "$dir/bad.mkv" "$dir/movie.mp4"

# to WebM: VP9 and Opus a browser plays
expect 0 "" "$zelo" convert --quiet -o "$dir/clip.webm" "$dir/movie.mp4"
[ "$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$dir/clip.webm" | tr '\n' ' ')" = "vp9 opus " ] ||
  fail "clip.webm streams"
at_least "$(psnr "$dir/clip.webm" "$dir/movie.mp4")" 28 || fail "clip.webm PSNR"

# a phone's portrait movie (landscape pictures and a display matrix) comes upright
make -f lavfi -i testsrc2=s=64x48:r=10:d=0.5 -c:v libx264 "$dir/phone.mp4"
python3 - "$dir/phone.mp4" <<'PY'
import struct, sys
b = bytearray(open(sys.argv[1], 'rb').read())
at = b.find(b'tkhd')
m = at + (56 if b[at + 4] == 1 else 44)
one = 0x10000
b[m:m + 36] = struct.pack('>9i', 0, one, 0, -one, 0, 0, 48 * one, 0, 0x40000000)
open(sys.argv[1], 'wb').write(b)
PY
info=$("$zelo" info "$dir/phone.mp4")
grep -qx "width: 48" <<<"$info" && grep -qx "height: 64" <<<"$info" || fail "phone.mp4 not upright: $info"
expect 0 "" "$zelo" convert --quiet -o "$dir/phone.mkv" "$dir/phone.mp4"
[ "$(rgb "$dir/phone.mkv")" = "$(rgb "$dir/phone.mp4")" ] || fail "phone.mkv differs from ffmpeg's upright decode"

# damaged and mistaken inputs: a clear message naming the file, nothing written over
cp "$dir/clip.gif" "$dir/keep.gif"
python3 - "$dir/movie.mp4" "$dir/cut.mp4" <<'PY'
import sys
b = open(sys.argv[1], 'rb').read()
open(sys.argv[2], 'wb').write(b[:b.find(b'moov') - 4])
PY
echo "a shopping list" >"$dir/notes.mp4"
expect 1 "cut.mp4: .*[Mm]oov atom not found$" "$zelo" convert -y -o "$dir/keep.gif" "$dir/cut.mp4"
expect 1 "notes.mp4: .*[Nn]ot a movie or sound file$" "$zelo" convert -y -o "$dir/keep.gif" "$dir/notes.mp4"
cmp -s "$dir/keep.gif" "$dir/clip.gif" || fail "a failed conversion changed the existing output"
# a Matroska file with a damaged cluster is read as far as it goes, with a
# warning naming it
make -f lavfi -i testsrc2=s=64x48:r=25:d=2 -f lavfi -i sine=r=44100:d=2 -c:v libx264 -g 10 -c:a flac \
  -cluster_time_limit 200 "$dir/good.mkv"
python3 - "$dir/good.mkv" "$dir/damaged.mkv" <<'PY'
import sys
b = bytearray(open(sys.argv[1], 'rb').read())
at = 0
for i in range(3):
    at = b.find(b'\x1f\x43\xb6\x75', at + 1)
for i in range(at, min(len(b), at + 600)):
    b[i] = 0xA5 ^ ((i * 7) & 0xFF)
open(sys.argv[2], 'wb').write(b)
PY
expect 0 "warning: .*damaged.mkv: " "$zelo" convert -o "$dir/rescued.avi" -c FFV1 "$dir/damaged.mkv"
[ "$(probe v:0 stream=nb_frames "$dir/rescued.avi")" -gt 30 ] 2>/dev/null || fail "rescued.avi frames"

exit $((failures > 0))
