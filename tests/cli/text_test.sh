#!/usr/bin/env bash
# zelo convert --text: the caption's options, and the caption itself on every
# frame compared with ImageMagick's monochrome label of the same face.
# usage: text_test.sh ZELO MAKE_SCENE
set -u
zelo=$1
make_scene=$2
for tool in convert compare fc-match; do
  command -v $tool >/dev/null || { echo "$tool missing: skipped"; exit 0; }
done
ZELO_TEST_NAME=cli-text
source "$(dirname "$0")/expect.sh"

"$make_scene" "$dir" 3 2 >/dev/null || { echo "make_scene failed" >&2; exit 1; }
first=$dir/scene0001.bmp

expect 0 "--text TEXT" "$zelo" convert --help
expect 2 "bad font: Arial,big" "$zelo" convert --text x --font Arial,big -o "$dir/x.bmp" "$first"
expect 2 "bad font" "$zelo" convert --text x --font Arial,12,q -o "$dir/x.bmp" "$first"
expect 2 "bad text position: 5" "$zelo" convert --text x --text-at 5 -o "$dir/x.bmp" "$first"
expect 2 "bad text colours: nocolour" "$zelo" convert --text x --text-color nocolour -o "$dir/x.bmp" "$first"
expect 2 "bad text shadow: blur,1,1" "$zelo" convert --text x --text-shadow blur,1,1 -o "$dir/x.bmp" "$first"
expect 2 "--text: .*missing" "$zelo" convert -o "$dir/x.bmp" "$first" --text

# The same frames without and with a caption; the pixels that differ must be
# exactly the label's glyphs, each frame with its own number.
expect 0 "" "$zelo" convert --quiet --sequence -o "$dir/plain0001.bmp" "$first"
expect 0 "" "$zelo" convert --quiet --sequence -o "$dir/cap0001.bmp" "$first" \
  --text "Hello %n" --font Arial,12 --text-at 10,8 --text-color ff00fe
font=$(fc-match -f '%{file}' Arial)
label_origin=""
for i in 1 2 3; do
  n=$(printf %04d $i)
  [ -f "$dir/cap$n.bmp" ] || { fail "cap$n.bmp not written"; continue; }
  convert "$dir/plain$n.bmp" "$dir/cap$n.bmp" -compose difference -composite -colorspace gray \
    -threshold 0 -negate -trim "$dir/mask$n.png"
  convert -font "$font" -pointsize 12 -density 96 +antialias -background white -fill black \
    label:"Hello $((i - 1))" -trim "$dir/label$n.png"
  label_origin=$(convert "$dir/label$n.png" -format '%X %Y' info:)
  read -r lx ly <<<"$(tr -d '+' <<<"$label_origin")"
  got=$(convert "$dir/mask$n.png" -format '%w %h %X %Y' info:)
  want=$(convert "$dir/label$n.png" -format '%w %h' info:)" +$((10 + lx)) +$((8 + ly))"
  [ "$got" = "$want" ] || fail "frame $i: caption at $got, label at $want"
  convert "$dir/mask$n.png" +repage "$dir/m.png"
  convert "$dir/label$n.png" +repage "$dir/l.png"
  ae=$(compare -metric AE "$dir/m.png" "$dir/l.png" null: 2>&1)
  [ "$ae" = "0" ] || fail "frame $i: $ae pixels differ from the label"
  # The trimmed box of the changes is the label's: nothing else changed.
  echo "frame $i: caption $got, $ae pixels differ from ImageMagick's label"
done
cmp -s "$dir/cap0001.bmp" "$dir/cap0002.bmp" && fail "frames 1 and 2 carry the same caption"

if [ $failures -eq 0 ]; then echo "cli text: all passed"; else echo "cli text: $failures failed"; fi
[ $failures -eq 0 ]
