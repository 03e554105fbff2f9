#!/usr/bin/env bash
# zelo image: exit codes, messages, and the pictures it writes, judged by
# ImageMagick (and ffmpeg for movie frames).
# usage: image_cli_test.sh ZELO
set -u
zelo=$1
if ! command -v convert >/dev/null || ! command -v compare >/dev/null; then
  echo "ImageMagick not installed: skipped"
  exit 0
fi
ZELO_TEST_NAME=image-cli
source "$(dirname "$0")/expect.sh"

# same_pixels A B [FUZZ]: ImageMagick counts no differing pixel (within FUZZ).
same_pixels() {
  local ae
  ae=$(compare -metric AE ${3:+-fuzz $3} "$1" "$2" null: 2>&1)
  [ "$ae" = "0" ] || fail "$1 and $2 differ in $ae pixels"
}

# psnr_at_least A B DB: the two pictures are alike (PSNR in dB).
psnr_at_least() {
  local p
  p=$(compare -metric PSNR "$1" "$2" null: 2>&1)
  awk -v p="$p" -v want="$3" 'BEGIN { exit !(p == "inf" || p + 0 >= want) }' ||
    fail "$1 and $2: PSNR $p dB, want at least $3"
}

size_of() { identify -format '%wx%h' "$1" 2>/dev/null; }

# A natural picture when the shared photographs are there, else a pattern.
photo=/work/shared/data/photos/chelsea.png
[ -f "$photo" ] || photo=$(dirname "$0")/../../../shared/data/photos/chelsea.png
if [ -f "$photo" ]; then
  convert "$photo" -resize 160x107! "$dir/in.bmp"
else
  convert -size 160x107 plasma:fractal -seed 7 "$dir/in.bmp"
fi
in=$dir/in.bmp

# --- usage --------------------------------------------------------------------------
help=$("$zelo" image --help)
[ $? = 0 ] || fail "zelo image --help failed"
for op in --frame --bayer --gamma --brightness --contrast --white-balance --soften --sharpen \
  --edge --resize --resample --fit --border --average --info --output --depth --dither --codec \
  --quality; do
  grep -q -- "$op" <<<"$help" || fail "--help does not document $op"
done
expect 0 "image +change one picture" "$zelo" --help
expect 2 "INPUT is required" "$zelo" image -o "$dir/x.bmp"
expect 2 "no output \(-o FILE\)" "$zelo" image "$in"
expect 2 "unknown argument: --blur" "$zelo" image "$in" --blur -o "$dir/x.bmp"
expect 2 "--resample: .*missing" "$zelo" image "$in" -o "$dir/x.bmp" --resample
expect 2 "--resample: bad value 0x10" "$zelo" image "$in" --resample 0x10 -o "$dir/x.bmp"
expect 2 "--gamma: bad value 1,2" "$zelo" image "$in" --gamma 1,2 -o "$dir/x.bmp"
expect 2 "--brightness: bad value 101" "$zelo" image "$in" --brightness 101 -o "$dir/x.bmp"
expect 2 "--border: bad value 1,2,3" "$zelo" image "$in" --border 1,2,3 -o "$dir/x.bmp"
expect 2 "--border: bad value 1,1,1,1:mauve" "$zelo" image "$in" --border 1,1,1,1:mauve -o "$dir/x.bmp"
expect 2 "--depth: 12 not in" "$zelo" image "$in" --depth 12 -o "$dir/x.bmp"
expect 2 "--quality: Value 101 not in range" "$zelo" image "$in" --quality 101 -o "$dir/x.jpg"
expect 2 "--bayer: bad value 8x8" "$zelo" image "$in" --bayer 8x8 -o "$dir/x.bmp"
expect 2 "more than one input" "$zelo" image "$in" "$in" -o "$dir/x.bmp"
expect 2 "no still picture format writes this extension" "$zelo" image "$in" -o "$dir/x.wav"
expect 2 "unknown codec for tga; accepted: none, rle" "$zelo" image "$in" --codec lzw -o "$dir/x.tga"
expect 2 "--average: needs at least one file" "$zelo" image "$in" --average -o "$dir/x.bmp"
[ ! -e "$dir/x.bmp" ] || fail "a usage error wrote an output"

# --- the library's errors: its message, exit 1 ------------------------------------------
expect 1 "missing.bmp: does not exist$" "$zelo" image "$dir/missing.bmp" -o "$dir/x.bmp"
printf 'BM this is no bitmap' >"$dir/bad.bmp"
expect 1 "bad.bmp: " "$zelo" image "$dir/bad.bmp" -o "$dir/x.bmp"
expect 1 "missing.bmp: does not exist$" "$zelo" image "$in" --average "$dir/missing.bmp" -o "$dir/x.bmp"
convert -size 10x10 xc:red "$dir/small.bmp"
expect 1 "--average: General \"GEN\"|Out of range" "$zelo" image "$in" --average "$dir/small.bmp" -o "$dir/x.bmp"
expect 1 "" "$zelo" image "$in" --frame 1 -o "$dir/x.bmp"
[ ! -e "$dir/x.bmp" ] || fail "a failed run wrote an output"

# --- the chain of the manual, checked with ImageMagick ------------------------------------
expect 0 "" "$zelo" image "$in" --resample 120x80 --sharpen --border 8,8,8,8:white -o "$dir/chain.tga"
# ImageMagick 6.9 reads Targa upside down: ffmpeg decodes it for the check.
ffmpeg -v error -i "$dir/chain.tga" -y "$dir/chain.png" 2>/dev/null || convert "$dir/chain.tga" -flip "$dir/chain.png"
[ "$(size_of "$dir/chain.png")" = "136x96" ] || fail "chain: size $(size_of "$dir/chain.png"), want 136x96"
convert "$dir/chain.png" -crop 136x8+0+0 +repage "$dir/top.png"
convert -size 136x8 xc:white "$dir/white.png"
same_pixels "$dir/top.png" "$dir/white.png"
convert "$dir/chain.png" -crop 8x96+128+0 +repage "$dir/right.png"
convert -size 8x96 xc:white "$dir/white2.png"
same_pixels "$dir/right.png" "$dir/white2.png"
# The inside is the resampled, sharpened picture: close to ImageMagick's own.
convert "$dir/chain.png" -crop 120x80+8+8 +repage "$dir/inside.png"
convert "$in" -resize 120x80! -sharpen 0x1 "$dir/im_inside.png"
psnr_at_least "$dir/inside.png" "$dir/im_inside.png" 20
# Without sharpening the resampled picture is closer still.
expect 0 "" "$zelo" image "$in" --resample 80x60 -o "$dir/resampled.bmp"
convert "$in" -resize 80x60! "$dir/im_resampled.png"
psnr_at_least "$dir/resampled.bmp" "$dir/im_resampled.png" 27

# Order matters: a border before the resample is scaled with the picture.
expect 0 "" "$zelo" image "$in" --border 10,0,0,0:red --resample 85x50 -o "$dir/order.bmp"
[ "$(size_of "$dir/order.bmp")" = "85x50" ] || fail "border then resample: $(size_of "$dir/order.bmp")"

# Nearest-pixel doubling equals ImageMagick's -sample.
expect 0 "" "$zelo" image "$in" --resize 320x214 -o "$dir/double.bmp"
convert "$in" -sample 200% "$dir/im_double.png"
same_pixels "$dir/double.bmp" "$dir/im_double.png"

# Gamma per channel as ImageMagick's -gamma (within one level).
expect 0 "" "$zelo" image "$in" --gamma 2.2,0.7,1.4 -o "$dir/gamma.bmp"
convert "$in" -gamma 2.2,0.7,1.4 "$dir/im_gamma.png"
same_pixels "$dir/gamma.bmp" "$dir/im_gamma.png" 0.5%

# Border colours by name and by value; widths above 4096 are not accepted.
expect 0 "" "$zelo" image "$in" --border 1,2,3,4:#00ff00 -o "$dir/green.bmp"
[ "$(size_of "$dir/green.bmp")" = "164x113" ] || fail "border size $(size_of "$dir/green.bmp")"
[ "$(convert "$dir/green.bmp" -format '%[pixel:p{0,0}]' info:)" = "srgb(0,255,0)" ] ||
  [ "$(convert "$dir/green.bmp" -format '%[pixel:p{0,0}]' info:)" = "lime" ] || fail "border colour"
expect 2 "--border: bad value" "$zelo" image "$in" --border 5000,0,0,0 -o "$dir/x.bmp"

# --fit keeps the aspect ratio; with '>' a smaller picture is left alone.
expect 0 "" "$zelo" image "$in" --fit 100x100 -o "$dir/fit.bmp"
[ "$(size_of "$dir/fit.bmp")" = "100x66" ] || fail "fit: $(size_of "$dir/fit.bmp"), want 100x66"
expect 0 "" "$zelo" image "$in" --fit '1000x1000>' -o "$dir/fit2.bmp"
[ "$(size_of "$dir/fit2.bmp")" = "160x107" ] || fail "fit >: $(size_of "$dir/fit2.bmp")"
expect 0 "" "$zelo" image "$in" --fit 320x400 -o "$dir/fit3.bmp"
[ "$(size_of "$dir/fit3.bmp")" = "320x214" ] || fail "fit up: $(size_of "$dir/fit3.bmp")"
# One side alone bounds that side (as ImageMagick's 100x and x40 geometries).
expect 0 "" "$zelo" image "$in" --fit 100x -o "$dir/fit4.bmp"
[ "$(size_of "$dir/fit4.bmp")" = "100x66" ] || fail "fit 100x: $(size_of "$dir/fit4.bmp")"
expect 0 "" "$zelo" image "$in" --fit 'x40' -o "$dir/fit5.bmp"
[ "$(size_of "$dir/fit5.bmp")" = "59x40" ] || fail "fit x40: $(size_of "$dir/fit5.bmp")"
expect 0 "" "$zelo" image "$in" --fit '800x>' -o "$dir/fit6.bmp"
[ "$(size_of "$dir/fit6.bmp")" = "160x107" ] || fail "fit 800x>: $(size_of "$dir/fit6.bmp")"
expect 2 "--fit: bad value x" "$zelo" image "$in" --fit x -o "$dir/x.bmp"
expect 2 "--fit: bad value 0x10" "$zelo" image "$in" --fit 0x10 -o "$dir/x.bmp"

# --info reports the picture where it stands in the chain; no output needed.
info=$("$zelo" image "$in" --info --resize 80x40 --info 2>&1)
[ "$info" = "$in: 160x107 24-bit
$in: 80x40 24-bit" ] || fail "--info printed: $info"

# Depths: 8 bits gives a palette picture, 16 a 5-6-5 one.
expect 0 "" "$zelo" image "$in" --depth 8 --dither -o "$dir/d8.bmp"
[ "$(identify -format '%r' "$dir/d8.bmp")" = "PseudoClass sRGB " ] || [ "$(identify -format '%r' "$dir/d8.bmp")" = "PseudoClass sRGB" ] ||
  fail "depth 8: $(identify -format '%r' "$dir/d8.bmp")"
psnr_at_least "$dir/d8.bmp" "$in" 20
# A bitmap stores 16-bit pictures at 24 bits: the levels show the 5-6-5 step.
expect 0 "" "$zelo" image "$in" --depth 16 -o "$dir/d16.bmp"
off=$(convert "$dir/d16.bmp" -depth 8 rgb:- | od -An -tu1 -v | tr -s ' ' '\n' | grep -v '^$' |
  awk '(NR % 3 == 1 && $1 % 8) || (NR % 3 == 2 && $1 % 4) || (NR % 3 == 0 && $1 % 8) { n++ } END { print n + 0 }')
[ "$off" = 0 ] || fail "depth 16: $off levels off the 5-6-5 grid"
psnr_at_least "$dir/d16.bmp" "$in" 30

# Codec and quality through the save with settings.
expect 0 "" "$zelo" image "$in" --codec rle -o "$dir/rle.tga"
expect 0 "" "$zelo" image "$in" --codec none -o "$dir/raw.tga"
[ "$(od -An -tu1 -j2 -N1 "$dir/rle.tga" | tr -d ' ')" = 10 ] || fail "rle.tga is not run-length coded"
[ "$(od -An -tu1 -j2 -N1 "$dir/raw.tga" | tr -d ' ')" = 2 ] || fail "raw.tga is run-length coded"
same_pixels "$dir/rle.tga" "$dir/raw.tga"
# A PNG's codec is its compression level: the same pixels, level 0 stored.
expect 0 "" "$zelo" image "$in" --codec 0 -o "$dir/level0.png"
expect 0 "" "$zelo" image "$in" --codec 9 -o "$dir/level9.png"
same_pixels "$dir/level0.png" "$dir/level9.png"
same_pixels "$dir/level0.png" "$in"
[ "$(stat -c %s "$dir/level0.png")" -gt "$(stat -c %s "$dir/level9.png")" ] || fail "level 9 is not smaller than 0"
expect 2 "unknown codec for png; accepted: a compression level, 0 .fastest. to 9" \
  "$zelo" image "$in" --codec 10 -o "$dir/x.png"

# --average: the mean of the pictures (the library truncates: within one level).
convert "$in" -negate "$dir/neg.bmp"
expect 0 "" "$zelo" image "$in" --average "$dir/neg.bmp" -o "$dir/avg.bmp"
convert "$in" "$dir/neg.bmp" -evaluate-sequence mean "$dir/im_avg.png"
same_pixels "$dir/avg.bmp" "$dir/im_avg.png" 0.5%

# A frame of a movie.
if command -v ffmpeg >/dev/null; then
  ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=5 -frames:v 4 -c:v rawvideo -pix_fmt bgr24 -y "$dir/m.avi"
  expect 0 "" "$zelo" image "$dir/m.avi" --frame 2 -o "$dir/f2.bmp"
  ffmpeg -v error -i "$dir/m.avi" -vf 'select=eq(n\,2)' -frames:v 1 -y "$dir/ff2.png"
  same_pixels "$dir/f2.bmp" "$dir/ff2.png"
  expect 1 "" "$zelo" image "$dir/m.avi" --frame 4 -o "$dir/f4.bmp"
fi

# Raw Bayer input: mono gives grey levels, colour a 24-bit picture.
head -c 4096 /dev/urandom >"$dir/raw.bay.bin"
expect 0 "" "$zelo" image "$dir/raw.bay.bin" --bayer 64x64:0:mono -o "$dir/mono.bmp"
[ "$(identify -format '%wx%h %[type]' "$dir/mono.bmp")" = "64x64 Grayscale" ] ||
  fail "bayer mono: $(identify -format '%wx%h %[type]' "$dir/mono.bmp")"
expect 0 "" "$zelo" image "$dir/raw.bay.bin" --bayer 64x64:1 -o "$dir/colour.bmp"
[ "$(size_of "$dir/colour.bmp")" = "64x64" ] || fail "bayer colour size"
expect 1 "" "$zelo" image "$dir/raw.bay.bin" --bayer 128x128:0 -o "$dir/x.bmp"

# --text draws where it stands, exactly as zelo convert --text draws on a frame
convert -size 120x60 gradient:blue-yellow -type TrueColor "$dir/grad.bmp"
expect 0 "" "$zelo" image "$dir/grad.bmp" --resample 100x50 --text "Hi %n" --text-at 5,5 \
  --text-color white --font Arial,14,b -o "$dir/text-image.bmp"
expect 0 "" "$zelo" convert --quiet -s 100x50 --text "Hi 0" --text-at 5,5 --text-color white \
  --font Arial,14,b -o "$dir/text-convert.bmp" "$dir/grad.bmp"
expect 0 "" "$zelo" image "$dir/grad.bmp" --resample 100x50 -o "$dir/text-none.bmp"
[ "$(compare -metric AE "$dir/text-image.bmp" "$dir/text-convert.bmp" null: 2>&1)" = "0" ] ||
  fail "zelo image --text differs from zelo convert --text"
changed=$(compare -metric AE "$dir/text-image.bmp" "$dir/text-none.bmp" null: 2>&1)
[ "$changed" -gt 50 ] || fail "zelo image --text changed $changed pixels"
expect 2 "bad font" "$zelo" image "$dir/grad.bmp" --font ",x" --text hi -o "$dir/x.bmp"
# each --text draws its own text: a W under "Hi 0" still shows beside the second text's glyphs
expect 0 "" "$zelo" image "$dir/grad.bmp" --resample 100x50 --text "WWWWWW" --text "Hi %n" --text-at 5,5 \
  --text-color white --font Arial,14,b -o "$dir/text-two.bmp"
[ "$(compare -metric AE "$dir/text-two.bmp" "$dir/text-image.bmp" null: 2>&1)" != "0" ] ||
  fail "the first of two --text options was not drawn"

if [ "$failures" != 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "all passed"
