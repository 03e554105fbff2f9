#!/usr/bin/env bash
# Photographs and large pictures through the zelo program, judged by other
# programs: pictures beyond 4096 pixels through every still format, JEX, AVI
# and FLIC (decoded by ffmpeg, whose limits reach beyond ImageMagick's 16000
# pixels), refusals that name the format's limit, EXIF orientation against
# ImageMagick's -auto-orient, --fit and --pad, transparency kept in PNG and
# TIFF, and the sample width of 24 and 32-bit sound (sox).
#
# usage: photo_test.sh ZELO
# ZELO_HEAVY=1 also sends a 6000 x 4000 picture through every format and
# every AVI compressor (minutes; run by hand, not by ctest).
set -u
zelo=$(realpath "$1")
for tool in ffmpeg ffprobe python3 convert compare identify sox soxi; do
  command -v $tool >/dev/null || { echo "skipped: $tool missing"; exit 77; }
done
ZELO_TEST_NAME=photo
. "$(dirname "$0")/expect.sh"
heavy=${ZELO_HEAVY:-0}

size_of() { identify -format '%wx%h' "$1" 2>/dev/null; }
probe_size() { ffprobe -v error ${2:+-f $2} -show_entries stream=width,height -of csv=p=0:s=x "$1" 2>/dev/null | head -1; }

# ffmpeg's decoding of a picture or a movie's first frame as 24-bit RGB bytes.
rgb_of() { ffmpeg -nostdin -v error -y ${3:+-f $3} -i "$1" -frames:v 1 -f rawvideo -pix_fmt rgb24 "$2"; }

# psnr A B: ffmpeg's PSNR of two RGB byte files of one W x H size ("inf" when equal).
psnr() {
  ffmpeg -nostdin -v info -f rawvideo -pix_fmt rgb24 -s "$3" -i "$1" -f rawvideo -pix_fmt rgb24 -s "$3" -i "$2" \
    -lavfi psnr -f null - 2>&1 | sed -n 's/.*average:\([^ ]*\).*/\1/p' | tail -1
}

at_least() { awk -v p="$1" -v want="$2" 'BEGIN { exit !(p == "inf" || p + 0 >= want) }'; }

# --- pictures beyond 4096 pixels ----------------------------------------------------
# A wide strip of 16384 x 64 for every format; a photograph's 6000 x 4000 for
# the formats people write photographs in (every format with ZELO_HEAVY=1).
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=s=16384x64" -frames:v 1 "$dir/strip.bmp" &&
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=s=6000x4000" -frames:v 1 "$dir/photo.bmp" ||
  { echo "cannot make the test pictures"; exit 1; }

# through NAME SIZE EXT MIN_PSNR [ZELO OPTIONS...]: written by zelo image (or
# zelo convert for movies), read back by ffmpeg, compared with the source.
through() {
  local name=$1 size=$2 ext=$3 floor=$4
  shift 4
  local src=$dir/$name.bmp out=$dir/$name-out.$ext demux=""
  [ "$ext" = flc ] && demux=flic  # ffmpeg guesses FLIC only up to 4096 pixels
  case $ext in
    avi | jex | flc) expect 0 "" "$zelo" convert --quiet "$@" -o "$out" "$src" ;;
    *) expect 0 "" "$zelo" image "$src" "$@" -o "$out" ;;
  esac
  [ -s "$out" ] || { fail "$name.$ext $*: nothing written"; return; }
  if [ "$ext" = jex ]; then
    # No other program reads JEX; the library's independent reader in the
    # format tests checks the layout. Here: the pictures come back.
    expect 0 "" "$zelo" image "$out" -o "$dir/$name-jex.bmp"
    out=$dir/$name-jex.bmp
  fi
  [ "$(probe_size "$out" $demux)" = "$size" ] || fail "$name.$ext $*: $(probe_size "$out" $demux), want $size"
  rgb_of "$src" "$dir/src.rgb"
  rgb_of "$out" "$dir/out.rgb" $demux || { fail "$name.$ext $*: ffmpeg cannot read it"; return; }
  local p
  p=$(psnr "$dir/src.rgb" "$dir/out.rgb" "$size")
  at_least "$p" "$floor" || fail "$name.$ext $*: PSNR $p dB against the source, want at least $floor"
  rm -f "$dir/src.rgb" "$dir/out.rgb" "$dir/$name-out.$ext"
}

# Lossless formats come back exactly; JPEG and Motion JPEG above a floor;
# FLIC holds 256 colours.
while read -r ext floor options; do
  through strip 16384x64 "$ext" "$floor" $options
  if [ "$heavy" = 1 ] || [ "$ext" = png ] || [ "$ext" = jpg ] || [ "$ext" = tif ]; then
    through photo 6000x4000 "$ext" "$floor" $options
  fi
done <<'EOF'
png inf
jpg 35
tif inf
bmp inf
tga inf
pcx inf
sgi inf
ras inf
ppm inf
xpm inf
jex inf
avi inf -c DIB
avi 30 -c MJPG -q 85
avi inf -c FFV1
flc 20
EOF
# The readers: the strip written by ffmpeg in each format it writes (GIF and
# AVI included), read by zelo, is what ffmpeg decodes from the same file
# (JPEG within the two decoders' rounding).
while read -r ext floor options; do
  ffmpeg -nostdin -v error -y -i "$dir/strip.bmp" $options "$dir/ff-strip.$ext" ||
    { fail "ffmpeg cannot write the $ext strip"; continue; }
  expect 0 "" "$zelo" image "$dir/ff-strip.$ext" -o "$dir/read.png"
  rgb_of "$dir/ff-strip.$ext" "$dir/want.rgb"
  rgb_of "$dir/read.png" "$dir/got.rgb"
  p=$(psnr "$dir/want.rgb" "$dir/got.rgb" 16384x64)
  at_least "$p" "$floor" || fail "reading ffmpeg's 16384 x 64 $ext: PSNR $p dB, want at least $floor"
done <<'EOF'
png inf
tif inf
tga inf
pcx inf
sgi inf
ras inf -c:v sunrast -f image2
ppm inf
bmp inf
jpg 50
gif inf
avi inf -c:v ffv1
EOF
if [ "$heavy" = 1 ]; then
  for codec in HFYU FFVH ULRG ZMBV MPNG FMP4 cvid; do
    floor=inf
    case $codec in FMP4 | cvid) floor=25 ;; esac
    through photo 6000x4000 avi $floor -c $codec
  done
fi

# Refusals name the size and the format's limit; the library's own limit of
# 4096 is lifted by the program.
ffmpeg -nostdin -v error -y -f lavfi -i "color=c=gray:s=65502x4" -frames:v 1 "$dir/long.bmp"
ffmpeg -nostdin -v error -y -f lavfi -i "color=c=gray:s=9000x16" -frames:v 1 "$dir/wide.bmp"
while IFS='|' read -r input output options pattern; do
  expect 1 "$pattern" "$zelo" convert --quiet $options -o "$dir/$output" "$dir/$input"
  [ ! -e "$dir/$output" ] || fail "$output: a refused picture left a file"
done <<'EOF'
long.bmp|long.jpg||long.jpg: .*65502 x 4 is larger than JPEG's limit of 65500 x 65500 pixels
wide.bmp|wide.mpg||wide.mpg: .*9000 x 16 is larger than MPEG-1's limit of 4080 x 4080 pixels
long.bmp|long.avi|-c MJPG|long.avi: .*65502 x 4 is larger than AVI's limit of 32768 x 32768 pixels
EOF
# A compressor that cannot take the size (MPEG-4 codes 8190 pixels at most)
# leaves the pictures to another one; they are all there.
expect 0 "" "$zelo" convert --quiet -c FMP4 -o "$dir/wide.avi" "$dir/wide.bmp"
[ "$(probe_size "$dir/wide.avi")" = 9000x16 ] || fail "wide.avi: $(probe_size "$dir/wide.avi")"
expect 0 "" "$zelo" convert --quiet -s 5000x40 -o "$dir/sized.png" "$dir/strip.bmp"
[ "$(probe_size "$dir/sized.png")" = 5000x40 ] || fail "-s 5000x40 gave $(probe_size "$dir/sized.png")"
expect 2 "--size: bad value 70000x40" "$zelo" convert -s 70000x40 -o "$dir/x.png" "$dir/strip.bmp"

# --- EXIF orientation ----------------------------------------------------------------
# The same photograph stored in each of the eight orientations (an Exif APP1
# segment put in front of the picture), turned upright as ImageMagick's
# -auto-orient turns it.
photo=/work/shared/data/photos/chelsea.png
[ -f "$photo" ] || photo=$(dirname "$0")/../../../shared/data/photos/chelsea.png
if [ -f "$photo" ]; then
  convert "$photo" -resize 90x60! -quality 95 "$dir/cat.jpg"
else
  convert -size 90x60 plasma:fractal -seed 3 -quality 95 "$dir/cat.jpg"
fi
with_orientation() {
  python3 - "$1" "$2" "$3" <<'EOF'
import struct, sys
src, dst, o = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = open(src, "rb").read()
assert data[:2] == b"\xff\xd8"
ifd = struct.pack(">H", 1) + struct.pack(">HHIHH", 0x0112, 3, 1, o, 0) + struct.pack(">I", 0)
app1 = b"Exif\x00\x00" + b"MM\x00\x2a" + struct.pack(">I", 8) + ifd
open(dst, "wb").write(data[:2] + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + data[2:])
EOF
}
for o in 1 2 3 4 5 6 7 8; do
  jpg=$dir/o$o.jpg
  with_orientation "$dir/cat.jpg" "$jpg" $o
  convert "$jpg" -auto-orient "$dir/ref$o.png"
  want=$(size_of "$dir/ref$o.png")
  expect 0 "" "$zelo" image "$jpg" -o "$dir/img$o.png"
  expect 0 "" "$zelo" convert --quiet "$jpg" -o "$dir/conv$o.png"
  for got in "$dir/img$o.png" "$dir/conv$o.png"; do
    [ "$(size_of "$got")" = "$want" ] || fail "orientation $o: $(basename "$got") is $(size_of "$got"), want $want"
    ae=$(compare -metric AE "$dir/ref$o.png" "$got" null: 2>&1)
    [ "$ae" = 0 ] || fail "orientation $o: $(basename "$got") differs from -auto-orient in $ae pixels"
  done
done
# --no-auto-orient keeps the stored picture.
expect 0 "" "$zelo" image "$dir/o6.jpg" --no-auto-orient -o "$dir/kept.png"
convert "$dir/o6.jpg" "$dir/stored.png"
[ "$(compare -metric AE "$dir/stored.png" "$dir/kept.png" null: 2>&1)" = 0 ] || fail "--no-auto-orient turned the picture"
expect 0 "" "$zelo" convert --quiet --no-auto-orient "$dir/o8.jpg" -o "$dir/kept8.png"
[ "$(size_of "$dir/kept8.png")" = 90x60 ] || fail "convert --no-auto-orient: $(size_of "$dir/kept8.png")"

# --- --fit and --pad --------------------------------------------------------------------
# Pictures of three sizes and shapes into one movie: each keeps its aspect
# ratio on a white canvas, as ImageMagick's -resize and -extent place it.
convert -size 200x100 plasma:fractal -seed 1 "$dir/wide.png"
convert -size 60x120 plasma:fractal -seed 2 "$dir/tall.png"
convert -size 40x40 plasma:fractal -seed 4 "$dir/small.png"
expect 0 "" "$zelo" convert --quiet -c FFV1 -r 1 --fit 160x120 --pad white \
  "$dir/wide.png" "$dir/tall.png" "$dir/small.png" "$dir/o6.jpg" -o "$dir/fit.avi"
[ "$(probe_size "$dir/fit.avi")" = 160x120 ] || fail "--fit movie: $(probe_size "$dir/fit.avi")"
n=0
for src in wide.png tall.png small.png ref6.png; do
  ffmpeg -nostdin -v error -y -i "$dir/fit.avi" -vf "select=eq(n\,$n)" -frames:v 1 "$dir/frame$n.png"
  convert "$dir/$src" -resize 160x120 -background white -gravity center -extent 160x120 "$dir/want$n.png"
  p=$(compare -metric PSNR "$dir/want$n.png" "$dir/frame$n.png" null: 2>&1)
  at_least "$p" 28 || fail "--fit frame $n ($src): PSNR $p dB against ImageMagick's placing"
  [ "$(convert "$dir/frame$n.png" -format '%[pixel:p{0,0}]' info:)" = "srgb(255,255,255)" ] ||
    [ "$(convert "$dir/frame$n.png" -format '%[pixel:p{0,0}]' info:)" = white ] || fail "--fit frame $n: corner not white"
  n=$((n + 1))
done
# One side free: the other follows the first picture, in both commands;
# '>' leaves smaller pictures their size.
expect 0 "" "$zelo" convert --quiet -c DIB --fit 100x "$dir/wide.png" "$dir/tall.png" -o "$dir/fitw.avi"
[ "$(probe_size "$dir/fitw.avi")" = 100x50 ] || fail "--fit 100x: $(probe_size "$dir/fitw.avi"), want 100x50"
while read -r box want; do
  expect 0 "" "$zelo" image "$dir/wide.png" --fit "$box" -o "$dir/fit.png"
  [ "$(size_of "$dir/fit.png")" = "$want" ] || fail "image --fit $box: $(size_of "$dir/fit.png"), want $want"
done <<'EOF'
100x 100x50
x30 60x30
400x> 200x100
50x50 50x25
EOF
expect 0 "" "$zelo" image "$dir/wide.png" --fit 50x50 --pad '#ff0000' -o "$dir/padded.png"
[ "$(size_of "$dir/padded.png")" = 50x50 ] || fail "image --fit --pad: $(size_of "$dir/padded.png")"
[ "$(convert "$dir/padded.png" -format '%[pixel:p{0,0}]' info:)" = "srgb(255,0,0)" ] ||
  [ "$(convert "$dir/padded.png" -format '%[pixel:p{0,0}]' info:)" = red ] || fail "image --pad colour"
expect 2 "--size excludes --fit" "$zelo" convert --fit 10x10 -s 20x20 -o "$dir/x.avi" "$dir/wide.png"
expect 2 "--fit: bad value x" "$zelo" convert --fit x -o "$dir/x.avi" "$dir/wide.png"
expect 2 "--pad: bad value mauve" "$zelo" convert --fit 10x10 --pad mauve -o "$dir/x.avi" "$dir/wide.png"

# --- transparency ---------------------------------------------------------------------
# A PNG with an alpha channel keeps it through zelo image and zelo convert
# into PNG and TIFF; an opaque picture stays RGB.
convert -size 64x48 gradient:red-blue \( -size 64x48 gradient:white-black \) -alpha off \
  -compose copy_opacity -composite -depth 8 "PNG32:$dir/rgba.png"
for ext in png tif; do
  expect 0 "" "$zelo" image "$dir/rgba.png" -o "$dir/alpha-image.$ext"
  expect 0 "" "$zelo" convert --quiet "$dir/rgba.png" -o "$dir/alpha-convert.$ext"
  for got in "$dir/alpha-image.$ext" "$dir/alpha-convert.$ext"; do
    [ "$(identify -format '%[channels]' "$got")" = srgba ] || fail "$(basename "$got"): no alpha channel"
    [ "$(compare -metric AE "$dir/rgba.png" "$got" null: 2>&1)" = 0 ] || fail "$(basename "$got"): pixels or opacity differ"
  done
  expect 0 "" "$zelo" convert --quiet "$dir/wide.png" -o "$dir/opaque.$ext"
  [ "$(identify -format '%[channels]' "$dir/opaque.$ext")" = srgb ] || fail "opaque.$ext: $(identify -format '%[channels]' "$dir/opaque.$ext")"
done
tiffinfo "$dir/alpha-image.tif" 2>/dev/null | grep -q "unassoc-alpha" || fail "TIFF alpha is not marked unassociated"

# --- sample width -----------------------------------------------------------------------
# 24 and 32-bit sound (sox writes them WAVE-extensible) keeps its width into
# WAV and AVI, sample for sample; a 16-bit output says it narrows.
for bits in 24 32; do
  sox -n -r 44100 -c 2 -b $bits "$dir/t$bits.wav" synth 0.5 sine 440 sine 660 vol 0.7
  expect 0 "" "$zelo" convert --quiet "$dir/t$bits.wav" -o "$dir/o$bits.wav"
  [ "$(soxi -b "$dir/o$bits.wav")" = $bits ] || fail "$bits-bit WAV came out $(soxi -b "$dir/o$bits.wav")-bit"
  [ "$(sox "$dir/t$bits.wav" -t s$bits - | md5sum)" = "$(sox "$dir/o$bits.wav" -t s$bits - | md5sum)" ] ||
    fail "$bits-bit WAV: samples differ"
done
expect 0 "" "$zelo" convert --quiet "$dir/t24.wav" "$dir/wide.png" -o "$dir/s24.avi"
[ "$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 "$dir/s24.avi")" = pcm_s24le ] ||
  fail "24-bit sound in AVI: $(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 "$dir/s24.avi")"
expect 0 "note: .*t24.wav: 24-bit sound is written at 16 bits \(.*s24.jex stores 8 or 16-bit sound\)" \
  "$zelo" convert "$dir/t24.wav" "$dir/wide.png" -o "$dir/s24.jex"
expect 0 "" "$zelo" convert --quiet --audio-format 22050,1,24 "$dir/t24.wav" -o "$dir/r24.wav"
[ "$(soxi -b "$dir/r24.wav") $(soxi -r "$dir/r24.wav") $(soxi -c "$dir/r24.wav")" = "24 22050 1" ] ||
  fail "--audio-format 22050,1,24: $(soxi -b "$dir/r24.wav") bits $(soxi -r "$dir/r24.wav") Hz"

[ "$failures" = 0 ] || { echo "$failures failures"; exit 1; }
echo "all photo and large-picture cases passed"
